// Operating-system commands: what the host hears and what the program reads back.
#include <gtest/gtest.h>

#include "TerminalFixture.h"

using namespace Tessaly;
using namespace TessalyTesting;

namespace {

// Test double that logs host calls in the order the terminal makes them, either as strings in the
// inherited events list or as values in typed vectors. The trusted and clipboard fields work the
// other way: a test sets them before it feeds a sequence, and the terminal reads them through the
// overrides below.
class OscHost : public RecordingDelegate {
public:
    bool trusted = true;
    // An unset value is what the terminal gets when the host has nothing to hand over, which
    // differs from an empty clipboard.
    std::optional<std::vector<uint8_t>> clipboard;
    std::vector<std::vector<uint8_t>> copies;
    std::vector<std::string> content;
    struct Image {
        std::vector<uint8_t> data;
        ImageSizeRequest width = ImageSizeRequest::automatic(), height = ImageSizeRequest::automatic();
        bool preserve = false;
    };
    std::vector<Image> images;

    std::vector<ProgressReport> progress;
    void progressReport(Terminal&, const ProgressReport& r) override { progress.push_back(r); }
    bool isProcessTrusted(Terminal&) override { return trusted; }
    // Reads the value back from the terminal instead of taking it as an argument, so the terminal
    // must have stored the new directory before it calls the host. The document callback relies on
    // the same order.
    void hostCurrentDirectoryUpdated(Terminal& t) override { events.push_back("cwd:" + *t.hostCurrentDirectory()); }
    void hostCurrentDocumentUpdated(Terminal& t) override { events.push_back("doc:" + *t.hostCurrentDocument()); }
    std::optional<std::vector<uint8_t>> clipboardRead(Terminal&) override { return clipboard; }
    void clipboardCopy(Terminal&, const std::vector<uint8_t>& c) override { copies.push_back(c); }
    void notify(Terminal&, const std::string& title, const std::string& body) override {
        events.push_back("notify:" + title + "|" + body);
    }
    void iTermContent(Terminal&, std::span<const uint8_t> c) override { content.emplace_back(c.begin(), c.end()); }
    void createImage(Terminal&, const std::vector<uint8_t>& data, const ImageSizeRequest& w,
                     const ImageSizeRequest& h, bool preserve) override {
        images.push_back({data, w, h, preserve});
    }
};

struct Fixture : BasicFixture<OscHost> {
    // Drops whatever was recorded while the terminal was being built, so that a test can compare
    // the whole event list.
    explicit Fixture(TerminalOptions o = sized(20, 5)) : BasicFixture(std::move(o)) { host.events.clear(); }
};

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(OperatingSystemCommands, DirectoryAndDocumentNeedATrustedProcess) {
    Fixture f;
    // The first sequence ends with BEL and the second with ESC backslash; both endings must work.
    f.t.feed("\x1b]7;file://host/tmp/a b\x07\x1b]6;file:///x/doc.txt\x1b\\");
    EXPECT_EQ(f.host.events, (std::vector<std::string>{"cwd:file://host/tmp/a b", "doc:file:///x/doc.txt"}));
    f.host.trusted = false;
    // Trust is asked for per sequence: while the host refuses it, the directory stored earlier
    // stays in place.
    f.t.feed("\x1b]7;file://host/elsewhere\x07");
    EXPECT_EQ(*f.t.hostCurrentDirectory(), "file://host/tmp/a b");
    f.host.trusted = true;
    // The byte 0xff can't occur in UTF-8, so the value is refused although the process is trusted
    // again.
    f.t.feed("\x1b]7;\xff\x07");
    EXPECT_EQ(*f.t.hostCurrentDirectory(), "file://host/tmp/a b");
}

TEST(OperatingSystemCommands, HyperlinksMarkThePrintedCells) {
    Fixture f;
    // The link text fills columns 0 to 3, the sequence with both fields empty closes the link, and
    // the rest lands in columns 4 to 6. Column 3 must therefore share the atom of column 0, and
    // column 5 must have none.
    f.t.feed("\x1b]8;id=1;https://example.com\x07link\x1b]8;;\x07 no");
    const auto first = f.t.getCharData(0, 0)->payload;
    ASSERT_NE(first.code, 0);
    EXPECT_EQ(f.t.getCharData(3, 0)->payload, first);
    EXPECT_EQ(f.t.getCharData(5, 0)->payload.code, 0);
    EXPECT_EQ(std::any_cast<std::string>(*f.t.context().atoms().target(first)), "id=1;https://example.com");
    // An empty target with parameters still opens a link; its payload keeps the parameters and the
    // semicolon. The x falls in column 7, right after the seven characters printed above.
    f.t.feed("\x1b]8;id=a;\x07x");
    EXPECT_EQ(std::any_cast<std::string>(*f.t.payload(*f.t.getCharData(7, 0))), "id=a;");
}

TEST(OperatingSystemCommands, ColourQueriesReportTheColoursAtTheStartOfTheSequence) {
    Fixture f;
    f.t.setForegroundColor(Color::make(0x1111, 0x2222, 0x3333));
    f.t.setBackgroundColor(Color::make(0, 0, 0xffff));
    EXPECT_EQ(f.reply("\x1b]10;?\x07"), "\x1b]10;rgb:1111/2222/3333\x1b\\");
    // Each further parameter moves on to the next colour number, so the second question is
    // answered as 11, the background.
    EXPECT_EQ(f.reply("\x1b]10;?;?\x07"), "\x1b]10;rgb:1111/2222/3333\x1b\\\x1b]11;rgb:0000/0000/ffff\x1b\\");
    // Setting and asking can be mixed in one sequence: the first parameter changes the foreground
    // without a reply, and the second still counts as 11.
    EXPECT_EQ(f.reply("\x1b]10;#ff0000;?\x07"), "\x1b]11;rgb:0000/0000/ffff\x1b\\");
    EXPECT_EQ(f.t.foregroundColor()->formatAsXcolor(), "rgb:ffff/0000/0000");
    // No cursor colour has been set yet, so the answer is the foreground, which has just become
    // red.
    EXPECT_EQ(f.reply("\x1b]12;?\x07"), "\x1b]12;rgb:ffff/0000/0000\x1b\\");
    f.t.feed("\x1b]12;#00ff00\x07\x1b]10;not-a-colour\x07");
    EXPECT_EQ(f.t.cursorColor()->formatAsXcolor(), "rgb:0000/ffff/0000");
    EXPECT_EQ(f.t.foregroundColor()->formatAsXcolor(), "rgb:ffff/0000/0000");
    // Selects conformance level 2 with 8-bit controls, so the next reply opens with the single
    // byte 0x9d and closes with 0x9c.
    f.t.feed("\x1b[62;2\"p");
    // The literal is split after the first byte because a hex escape takes in all the hex digits
    // that follow it, here the digits of 11.
    EXPECT_EQ(f.reply("\x1b]11;?\x07"), "\x9d" "11;rgb:0000/0000/ffff\x9c");
}

TEST(OperatingSystemCommands, ClipboardWritesDecodeStrictlyAndReadsNeedPermission) {
    Fixture f;
    // Five writes give two copies. The empty payload counts as a valid copy of nothing, while a
    // space inside the data, a lone base64 digit and a missing semicolon each drop the sequence.
    f.t.feed("\x1b]52;p;aGVsbG8=\x07\x1b]52;c;\x07\x1b]52;c;aGVs bG8=\x07\x1b]52;c;a\x07\x1b]52;nosemicolon\x07");
    EXPECT_EQ(f.host.copies, (std::vector<std::vector<uint8_t>>{bytes("hello"), {}}));

    f.host.clipboard = bytes("secret");
    // The host has data to give, but the terminal's own permission flag is still off.
    EXPECT_EQ(f.reply("\x1b]52;c;?\x07"), "");
    f.t.allowClipboardRead = true;
    // A read that names no selection is answered as c; a named one, as in the next line, is echoed
    // back.
    EXPECT_EQ(f.reply("\x1b]52;;?\x07"), "\x1b]52;c;c2VjcmV0\x1b\\");
    EXPECT_EQ(f.reply("\x1b]52;p;?\x07"), "\x1b]52;p;c2VjcmV0\x1b\\");
    f.host.clipboard.reset();
    EXPECT_EQ(f.reply("\x1b]52;c;?\x07"), "");

    // The limit holds in both directions: five bytes are neither reported nor copied, while the
    // two bytes of the last write pass. That makes three copies in all, counting the two from the
    // start of the test.
    f.t.clipboardPayloadLimit = 4;
    f.host.clipboard = bytes("hello");
    EXPECT_EQ(f.reply("\x1b]52;c;?\x07"), "");
    f.t.feed("\x1b]52;c;aGVsbG8=\x07\x1b]52;c;aGk=\x07");
    EXPECT_EQ(f.host.copies.back(), bytes("hi"));
    EXPECT_EQ(f.host.copies.size(), 3u);
}

TEST(OperatingSystemCommands, PaletteResets) {
    Fixture f;
    // The list of three entries yields just two events, for 1 and 0, and the bare 104 yields one
    // for the whole palette.
    f.t.feed("\x1b]104;1;x;300\x07\x1b]104\x07");
    EXPECT_EQ(f.host.events, (std::vector<std::string>{"colorChanged:1", "colorChanged:0", "colorChanged:all"}));
}

TEST(OperatingSystemCommands, NotificationsNeedATitleAndBody) {
    Fixture f;
    // Only the first separator after the title splits, so the body keeps its own semicolon as in
    // a;b. A missing body or another subcommand gives no call, but a title and body that are
    // present and empty do.
    f.t.feed("\x1b]777;notify;T\x07\x1b]777;other;T;b\x07\x1b]777;notify;T;a;b\x07\x1b]777;notify;;\x07");
    EXPECT_EQ(f.host.events, (std::vector<std::string>{"notify:T|a;b", "notify:|"}));
}

TEST(OperatingSystemCommands, InlineFilesBecomeImagesAndTheRestIsPassedOn) {
    Fixture f;
    f.t.feed("\x1b]1337;File=inline=1;width=50%:aGk=\x07");
    // A width of 0 falls back to automatic, and so does the plain 200 in the next sequence. The
    // suffix picks the unit: percent, px for pixels, and none for cells.
    f.t.feed("\x1b]1337;File=inline=1;width=0;height=12px;preserveAspectRatio=0:aGk=\x07");
    f.t.feed("\x1b]1337;File=inline=1;width=200;height=+7:aGk=\x07");
    // A payload that isn't valid base64 is dropped altogether: it becomes no image and isn't
    // passed on as content either.
    f.t.feed("\x1b]1337;File=inline=1:a\x07");
    // Without inline=1 the whole text goes to the host untouched, as does a key other than File.
    // The last sequence asks for an inline image but has no colon and payload, so it leaves no
    // trace in either list.
    f.t.feed("\x1b]1337;File=name=x:aGk=\x07\x1b]1337;SetMark=1\x07\x1b]1337;File=inline=1\x07");
    ASSERT_EQ(f.host.images.size(), 3u);
    EXPECT_EQ(f.host.images[0].data, bytes("hi"));
    EXPECT_EQ(f.host.images[0].width, ImageSizeRequest::percent(50));
    EXPECT_EQ(f.host.images[0].height, ImageSizeRequest::automatic());
    EXPECT_TRUE(f.host.images[0].preserve);
    EXPECT_EQ(f.host.images[1].width, ImageSizeRequest::automatic());
    EXPECT_EQ(f.host.images[1].height, ImageSizeRequest::pixels(12));
    EXPECT_FALSE(f.host.images[1].preserve);
    EXPECT_EQ(f.host.images[2].width, ImageSizeRequest::automatic());
    EXPECT_EQ(f.host.images[2].height, ImageSizeRequest::cells(7));
    EXPECT_EQ(f.host.content, (std::vector<std::string>{"File=name=x:aGk=", "SetMark=1"}));
}

TEST(OperatingSystemCommands, ProgressReportsReachTheHostAndOtherNinesTheFallback) {
    Fixture f;
    std::vector<std::string> fallback;
    // Collects what the built-in handlers don't take, with the code in front. Of the two sequences
    // fed below, the one starting with 4 is a progress report and the other ends up here.
    f.t.parser().oscHandlerFallback = [&](int code, ByteSlice data) {
        fallback.push_back(std::to_string(code) + ":" + std::string(data.begin(), data.end()));
    };
    f.t.feed("\x1b]9;4;1;50\x07\x1b]9;hello\x07");
    ASSERT_EQ(f.host.progress.size(), 1u);
    EXPECT_EQ(f.host.progress[0], (ProgressReport{ProgressReportState::set, 50}));
    EXPECT_EQ(fallback, (std::vector<std::string>{"9:hello"}));
    // A registered handler takes the place of the built-in one for that code, which is why the
    // title below stays unset.
    f.t.registerOscHandler(0, [&](ByteSlice) { fallback.push_back("mine"); });
    f.t.feed("\x1b]0;title\x07");
    EXPECT_EQ(fallback.back(), "mine");
    EXPECT_NE(f.t.terminalTitle(), "title");
}

}  // namespace
