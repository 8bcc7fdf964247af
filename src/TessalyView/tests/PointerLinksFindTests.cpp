// Selection gestures and copy, links and their opening, text-hook probing
// and find, in virtual time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>

#include <filesystem>
#include <set>
#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "Tessaly/screen/SearchService.h"
#include "Tessaly/screen/SelectionService.h"
#include "TessalyView/TerminalFindBarView.h"
#include "TessalyView/TerminalTextHookState.h"
#include "TessalyView/TerminalView.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {

// Records the bytes the view sends and the links it asks to open. Both records accumulate over a
// test, so a step that compares the whole of sent must start from an empty string.
class Delegate : public TerminalViewDelegate {
public:
    std::string sent;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> opened;
    void sizeChanged(TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>&) override {}
    void send(TerminalView&, std::span<const uint8_t> data) override { sent.append(data.begin(), data.end()); }
    void scrolled(TerminalView&, double) override {}
    void rangeChanged(TerminalView&, int64_t, int64_t) override {}
    void requestOpenLink(TerminalView&, const std::string& link, const std::map<std::string, std::string>& params) override {
        opened.emplace_back(link, params);
    }
};

// A shown, active view of a given size in cells, driven by a clock that moves when the test
// advances it. Member order matters: the application must exist before the widget is built, and
// the executor must be built before the view that takes it and outlive it.
struct View {
    // The comma expression runs app() for its effect during member initialization, ahead of view.
    // Qt does not allow a widget to be created without a QApplication.
    bool appReady = (app(), true);
    VelmarPlatform::ManualExecutor executor;
    TerminalView view{executor};
    Delegate delegate;
    explicit View(int cols = 40, int rows = 10) {
        view.terminalDelegate = &delegate;
        const auto cell = *view.cellDimension();
        // The scroller's width is added to that of the cells, so that cols describes the text area
        // and not the whole widget.
        view.resize(static_cast<int>(cell.width() * cols + view.scrollerWidth()), static_cast<int>(cell.height() * rows));
        view.show();
        // The window has to count as active for the hover tests, one of which asserts it.
        // Processing events and then advancing the clock lets work queued by showing and resizing
        // finish before the test's own steps.
        QApplication::setActiveWindow(&view);
        view.activateWindow();
        QCoreApplication::processEvents();
        executor.advance(0.05);
    }
    // Returns the centre of the cell, so small rounding in the cell size cannot move the point
    // into a neighbour. Column 3, row 0 is 3.5 widths across and 0.5 heights down.
    QPointF qtPoint(int col, int row) const {
        const auto cell = *view.cellDimension();
        return QPointF((col + 0.5) * cell.width(), (row + 0.5) * cell.height());
    }
    // Follows Qt's convention: button names what changed, which is nothing for a move, and buttons
    // names what is held afterwards, which is nothing after a release. A MouseMove sent through
    // here therefore still has the button down and acts as a drag; hover() is the move without a
    // button.
    void mouse(QEvent::Type type, QPointF at, Qt::KeyboardModifiers mods = {}, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, at, view.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, buttons, mods);
        QCoreApplication::sendEvent(&view, &e);
    }
    void press(int col, int row, Qt::KeyboardModifiers mods = {}) { mouse(QEvent::MouseButtonPress, qtPoint(col, row), mods); }
    void release(int col, int row, Qt::KeyboardModifiers mods = {}) {
        mouse(QEvent::MouseButtonRelease, qtPoint(col, row), mods);
    }
    // No virtual time passes here, so calls in a row on one cell count as a double or triple
    // click. Tests advance the executor by a second between clicks that must stay separate.
    void click(int col, int row, Qt::KeyboardModifiers mods = {}) {
        press(col, row, mods);
        release(col, row, mods);
    }
    // Unlike a move sent through mouse(), this one has no button held, so it cannot extend a
    // selection.
    void hover(int col, int row, Qt::KeyboardModifiers mods) {
        QMouseEvent e(QEvent::MouseMove, qtPoint(col, row), view.mapToGlobal(qtPoint(col, row)), Qt::NoButton,
                      Qt::NoButton, mods);
        QCoreApplication::sendEvent(&view, &e);
    }
};

std::string numberedLines(int n, int needleEvery = 0) {
    std::string out;
    for (int i = 1; i <= n; ++i) {
        out += "line " + std::to_string(i);
        if (needleEvery && i % needleEvery == 0) out += " needle " + std::to_string(i);
        out += "\r\n";
    }
    return out;
}

}  // namespace

TEST(Selection, DragAboveTheViewAutoScrollsAndCopyPutsExactlyTheSelectionOnTheClipboard) {
    View v;
    v.view.changeScrollback(1000);
    v.view.feed(numberedLines(100));
    v.executor.advance(0.05);
    // A hundred lines and the empty row after the last line break far exceed the ten visible rows.
    // This leaves plenty of room to scroll up below.
    ASSERT_GT(v.view.terminal().buffer().yDisp(), 80);
    const int64_t top = v.view.terminal().buffer().yDisp();
    v.executor.advance(1);
    v.press(0, 5);
    // The drag goes three cell heights above the top edge, and the distance sets the speed: three
    // rows a tick, negative for upwards.
    v.mouse(QEvent::MouseMove, QPointF(v.qtPoint(3, 0).x(), -3 * v.view.cellDimension()->height()));
    EXPECT_TRUE(v.view.selectionAutoScrollRunning());
    EXPECT_EQ(v.view.autoScrollDelta, -3);
    v.executor.advance(0.05);
    v.executor.advance(0.05);
    // Two ticks of 0.05 seconds at three rows each make six rows.
    EXPECT_EQ(v.view.terminal().buffer().yDisp(), top - 6);
    // Released where the pointer is, still above the view.
    v.mouse(QEvent::MouseButtonRelease, QPointF(v.qtPoint(3, 0).x(), -3 * v.view.cellDimension()->height()));
    EXPECT_FALSE(v.view.selectionAutoScrollRunning());
    ASSERT_TRUE(v.view.selectionActive());
    const std::string selected = v.view.selection().getSelectedText();
    EXPECT_NE(selected.find("line " + std::to_string(top - 6 + 1)), std::string::npos) << selected;
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "C");
    QCoreApplication::sendEvent(&v.view, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), selected);
    // The copy chord is used up by the view, so no byte of it may reach the program.
    EXPECT_TRUE(v.delegate.sent.empty());
    // Auto-scroll speeds by distance: the bottom edge and far below.
    v.executor.advance(1);
    // The second that passed since the last press makes this a new single click and not the second
    // half of a double click.
    v.press(0, 5);
    // 3.5 rows below the edge gives a step of 3, but 12.5 rows below gives 20. The speed grows in
    // steps and does not simply equal the distance.
    v.mouse(QEvent::MouseMove, QPointF(0, v.view.height() + 3.5 * v.view.cellDimension()->height()));
    EXPECT_EQ(v.view.autoScrollDelta, 3);
    v.mouse(QEvent::MouseMove, QPointF(0, v.view.height() + 12.5 * v.view.cellDimension()->height()));
    EXPECT_EQ(v.view.autoScrollDelta, 20);
    // Coming back inside the view stops the scrolling even though the button is still down.
    v.mouse(QEvent::MouseMove, v.qtPoint(0, 4));
    EXPECT_FALSE(v.view.selectionAutoScrollRunning());
    v.release(0, 4);
}

TEST(Selection, DoubleClickSelectsTheWordTripleTheRowAndASingleClickClears) {
    View v;
    v.view.feed("hello world foo\r\nnext");
    v.executor.advance(0.05);
    v.executor.advance(1);
    v.click(7, 0);
    EXPECT_FALSE(v.view.selectionActive());
    // The clock has not moved since the first click, so this counts as the second, and the next
    // one as the third.
    v.click(7, 0);
    ASSERT_TRUE(v.view.selectionActive());
    EXPECT_EQ(v.view.selection().getSelectedText(), "world");
    v.click(7, 0);
    // Only the first 15 characters, the length of the fed text, are compared, so what a whole-row
    // selection appends after the text does not matter.
    EXPECT_EQ(v.view.selection().getSelectedText().substr(0, 15), "hello world foo");
    // After the double-click interval a click starts again and clears.
    v.executor.advance(1);
    v.click(1, 1);
    EXPECT_FALSE(v.view.selectionActive());
    // Shift-click extends.
    v.executor.advance(1);
    // The double click selects "hello". After a pause, which keeps the next click from counting as
    // a third, Shift-click on column 10, the d of "world", moves the end of the selection there,
    // with that cell included.
    v.click(0, 0);
    v.click(0, 0);
    v.executor.advance(1);
    v.click(10, 0, Qt::ShiftModifier);
    EXPECT_EQ(v.view.selection().getSelectedText(), "hello world");
    // A key press ends the selection.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, {}, "x");
    QCoreApplication::sendEvent(&v.view, &key);
    EXPECT_FALSE(v.view.selectionActive());
}

TEST(Wheel, LinesPreciseDeltasAndTheAlternateScreen) {
    View v;
    v.view.changeScrollback(1000);
    v.view.feed(numberedLines(60));
    const int64_t bottom = v.view.terminal().buffer().yDisp();
    const QPointF at(5, 5);
    // A wheel turn of less than a line still scrolls a full row; otherwise small notches would
    // have no effect.
    v.view.scrollWheel(0.3, false, at, {});
    EXPECT_EQ(v.view.terminal().buffer().yDisp(), bottom - 1);
    const double ch = v.view.cellDimension()->height();
    // Precise deltas are in pixels and the remainder is kept. The first 0.6 of a cell moves
    // nothing; the second brings the sum to 1.2 and moves one row.
    v.view.scrollWheel(ch * 0.6, true, at, {});
    EXPECT_EQ(v.view.terminal().buffer().yDisp(), bottom - 1);
    v.view.scrollWheel(ch * 0.6, true, at, {});
    EXPECT_EQ(v.view.terminal().buffer().yDisp(), bottom - 2);
    // Zero is raised to the lower limit of 0.05. The value goes back to 1 afterwards so that the
    // counts below are plain lines.
    v.view.setScrollSensitivity(0);
    EXPECT_DOUBLE_EQ(v.view.getScrollSensitivity(), 0.05);
    v.view.setScrollSensitivity(1);
    // Enters the alternate screen and turns on application cursor keys. There the wheel is turned
    // into cursor-up keys, one for each of the three lines, in the ESC O A form that the cursor
    // mode selects.
    v.view.feed("\x1b[?1049h\x1b[?1h");
    v.view.scrollWheel(3, false, at, {});
    EXPECT_EQ(v.delegate.sent, "\x1bOA\x1bOA\x1bOA");
    v.delegate.sent.clear();
    // Mode 1007 governs this translation of the wheel into keys; with it reset, the same turn
    // sends nothing.
    v.view.feed("\x1b[?1007l");
    v.view.scrollWheel(3, false, at, {});
    EXPECT_EQ(v.delegate.sent, "");
}

TEST(Links, ACtrlClickOnAnOsc8LinkReachesTheOpenerWithItsTargetAndParameters) {
    View v;
    v.view.feed("see \x1b]8;id=x:foo=bar;https://example.com/a;b\x1b\\the link\x1b]8;;\x1b\\ here");
    v.executor.advance(0.05);
    // Without the link modifier nothing is underlined and a click opens nothing.
    v.executor.advance(1);
    v.hover(6, 0, {});
    EXPECT_FALSE(v.view.linkHighlightRange().has_value());
    // A plain click on the same cell must not reach the opener, or selecting text within a link
    // would open it.
    v.click(6, 0);
    EXPECT_TRUE(v.delegate.opened.empty());
    v.executor.advance(1);
    // Holding the link modifier starts pointer tracking.
    EXPECT_FALSE(v.view.tracking());
    // Only the key press is sent, with no pointer movement, so tracking has to start from the
    // keyboard event itself.
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QCoreApplication::sendEvent(&v.view, &ctrl);
    EXPECT_TRUE(v.view.tracking());
    v.hover(6, 0, Qt::ControlModifier);
    EXPECT_TRUE(v.view.commandActive);
    // The target shows in the preview label while the link modifier is held.
    ASSERT_NE(v.view.urlPreview(), nullptr);
    ASSERT_TRUE(v.view.linkHighlightRange().has_value());
    const auto& cell = (*v.view.terminal().bufferLine(0))[6];
    EXPECT_TRUE(v.view.shouldUnderlineLink(0, 6, 1, cell));
    v.click(6, 0, Qt::ControlModifier);
    ASSERT_EQ(v.delegate.opened.size(), 1u);
    EXPECT_EQ(v.delegate.opened[0].first, "https://example.com/a");
    EXPECT_EQ(v.delegate.opened[0].second, (std::map<std::string, std::string>{{"id", "x"}, {"foo", "bar"}}));
    // Releasing the modifier removes the preview, the underline and the tracking.
    QKeyEvent ctrlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QCoreApplication::sendEvent(&v.view, &ctrlUp);
    EXPECT_FALSE(v.view.commandActive);
    EXPECT_EQ(v.view.urlPreview(), nullptr);
    EXPECT_FALSE(v.view.linkHighlightRange().has_value());
    EXPECT_FALSE(v.view.tracking());
    // Super is the link modifier too; under mouse reporting such a click is not reported at all.
    v.view.feed("\x1b[?1000h\x1b[?1006h");
    v.executor.advance(1);
    // The count of opened links goes from 1 to 2 while sent stays empty: the link takes the click
    // before mouse reporting sees it.
    v.click(6, 0, Qt::MetaModifier);
    EXPECT_EQ(v.delegate.opened.size(), 2u);
    EXPECT_EQ(v.delegate.sent, "");
    // Elsewhere the same click is the program's.
    v.executor.advance(1);
    // The text ends at column 16, so column 20 holds no link and the click is reported to the
    // program. 16 is the left button, 0, plus 16 for Ctrl; column and row are sent counting from
    // 1; M marks the press and m the release.
    v.click(20, 0, Qt::ControlModifier);
    EXPECT_EQ(v.delegate.sent, "\x1b[<16;21;1M\x1b[<16;21;1m");
}

TEST(Links, PayloadParsing) {
    using P = std::map<std::string, std::string>;
    auto parse = TerminalView::urlAndParamsFrom;
    EXPECT_EQ(parse("id=x:foo=bar;https://a.example/"), std::make_pair(std::string("https://a.example/"), P{{"id", "x"}, {"foo", "bar"}}));
    // The target ends at the second semicolon. Neither pair survives, as the next check shows:
    // a=b=c has two equals signs and k= has an empty value.
    EXPECT_EQ(parse("a=b=c:k=;https://x;y")->first, "https://x");
    EXPECT_TRUE(parse("a=b=c:k=;https://x")->second.empty());
    // A lone separator still parses, to an empty target without parameters. It is the missing
    // separator that gives no result.
    EXPECT_EQ(parse(";"), std::make_pair(std::string(), P{}));
    EXPECT_FALSE(parse("no separator").has_value());
}

TEST(Links, OnlyWebMailAndLocalFilesThatDoNotRunAreOpened) {
    VelmarTesting::TemporaryDirectory dir;
    const auto base = dir.path().string();
    std::filesystem::create_directories(dir.path() / "src");
    std::ofstream(dir.path() / "src" / "x.c") << "int main(void) { return 0; }\n";
    std::ofstream(dir.path() / "notes.txt") << "hello\n";
    std::ofstream(dir.path() / "run.sh") << "#!/bin/sh\necho hi\n";
    // Neither the name nor the content of this file marks it as a program. The execute permission
    // set on the next line is what must get it refused.
    std::ofstream(dir.path() / "tool") << "data\n";
    chmod((dir.path() / "tool").c_str(), 0755);
    std::ofstream(dir.path() / "app.desktop") << "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
    std::ofstream(dir.path() / "app.jar") << "PK\x03\x04";
    std::ofstream(dir.path() / "start.jnlp") << "<?xml version=\"1.0\"?>\n<jnlp/>\n";
    std::ofstream(dir.path() / "index.html") << "<html><body>coverage</body></html>\n";
    std::ofstream(dir.path() / "report.pdf") << "%PDF-1.4\n";
    // Opening a FIFO for reading normally waits for a writer, and none exists here. A check that
    // simply opened the file to look at its content would hang the test.
    mkfifo((dir.path() / "fifo").c_str(), 0600);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir.path() / "sock").string();
    // sun_path is a short fixed array, so a long temporary folder name might not fit. Requiring
    // strictly less than its size also leaves a terminating zero after the memcpy, because the
    // structure was zeroed.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The link has an ordinary name in an ordinary folder but resolves into /proc, so judging the
    // path as written would let it through.
    std::filesystem::create_symlink("/proc/self/environ", dir.path() / "environ");
    std::filesystem::create_symlink(dir.path() / "notes.txt", dir.path() / "notes-link.txt");
    const std::string file = (dir.path() / "notes.txt").string();
    // base is the folder a relative link is resolved against; without it "src/x.c:12" cannot be
    // resolved and is refused. An empty expected means the link must not open. Line and column
    // suffixes such as :12:3 are absent from the expected URLs.
    struct Case {
        std::string link;
        std::optional<std::string> base;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"https://example.com/x?y=1", std::nullopt, "https://example.com/x?y=1"},
        {"http://example.com", std::nullopt, "http://example.com"},
        {"mailto:someone@example.com", std::nullopt, "mailto:someone@example.com"},
        {"javascript:alert(1)", std::nullopt, std::nullopt},
        {"ftp://example.com/file", std::nullopt, std::nullopt},
        {"smb://server/share", std::nullopt, std::nullopt},
        {"file://" + file, std::nullopt, "file://" + file},
        {"file://localhost" + file, std::nullopt, "file://" + file},
        {"file://elsewhere.example" + file, std::nullopt, std::nullopt},
        {file, std::nullopt, "file://" + file},
        {file + ":12:3", std::nullopt, "file://" + file},
        {"src/x.c:12", base, "file://" + base + "/src/x.c"},
        {"src/x.c:12", std::nullopt, std::nullopt},
        {"src", base, "file://" + base + "/src"},
        {"run.sh", base, std::nullopt},
        {"tool", base, std::nullopt},
        {"app.desktop", base, std::nullopt},
        {"missing.txt", base, std::nullopt},
        // Documents open, HTML pages too; archives that start as programs do not.
        {"index.html", base, "file://" + base + "/index.html"},
        {"report.pdf", base, "file://" + base + "/report.pdf"},
        {"notes-link.txt", base, "file://" + base + "/notes.txt"},
        {"app.jar", base, std::nullopt},
        {"start.jnlp", base, std::nullopt},
        // Nothing that is not an ordinary file, nor the kernel's files, also through a link.
        {"fifo", base, std::nullopt},
        {"sock", base, std::nullopt},
        {"environ", base, std::nullopt},
        {"/dev/zero", std::nullopt, std::nullopt},
        {"/dev/null", std::nullopt, std::nullopt},
        {"/proc/self/environ", std::nullopt, std::nullopt},
        {"file:///proc/self/environ", std::nullopt, std::nullopt},
        {"/proc/cpuinfo:1", std::nullopt, std::nullopt},
        {"/sys/kernel", std::nullopt, std::nullopt},
        {"word", base, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = TerminalView::defaultLinkURL(c.link, c.base);
        // The message dereferences url, which is fine because gtest evaluates it only when the
        // expectation fails, and that is when url holds a value.
        if (!c.expected) EXPECT_FALSE(url.has_value()) << c.link << " gave " << url->toString().toStdString();
        else EXPECT_EQ(url ? url->toString().toStdString() : "(none)", *c.expected) << c.link;
    }
    // The default opening goes through the opener with the base folder the delegate names.
    std::vector<std::string> opened;
    // The opener is shared by every view in the process. It is put back below because the
    // replacement captures locals of this test by reference, which must not be called once the
    // test has returned.
    auto saved = TerminalView::linkOpener();
    TerminalView::linkOpener() = [&](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return true;
    };
    TerminalView::openDefaultLink("src/x.c:12", base);
    TerminalView::openDefaultLink("tool", base);
    TerminalView::linkOpener() = saved;
    // One entry for two calls: the refused "tool" never got as far as the opener.
    EXPECT_EQ(opened, std::vector<std::string>{"file://" + base + "/src/x.c"});
    close(sock);
}

TEST(Links, ALinkToAFileOpensTheTargetThatWasCheckedEvenWhenReTargetedBeforeTheOpen) {
    VelmarTesting::TemporaryDirectory dir;
    // Resolved, so that the expected URLs name what the check resolves to.
    const auto base = std::filesystem::canonical(dir.path());
    std::ofstream(base / "notes.txt") << "hello\n";
    std::ofstream(base / "run.sh") << "#!/bin/sh\necho hi\n";
    std::filesystem::create_directories(base / "docs");
    std::ofstream(base / "docs" / "readme.md") << "# readme\n";
    std::filesystem::create_symlink(base / "notes.txt", base / "notes-link.txt");
    // A link to a link, relative, through a linked folder.
    std::filesystem::create_symlink("notes-link.txt", base / "again.txt");
    std::filesystem::create_directory_symlink(base / "docs", base / "docs-link");
    // However the text file is reached, through one link, two links or a file URL, the result must
    // name this final path and not the link.
    const std::string target = "file://" + (base / "notes.txt").string();
    struct Case {
        std::string link;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"notes-link.txt", target},
        {"notes-link.txt:3:1", target},
        {"again.txt", target},
        {"file://" + (base / "notes-link.txt").string(), target},
        {"docs-link/readme.md", "file://" + (base / "docs" / "readme.md").string()},
        {"docs-link", "file://" + (base / "docs").string()},
    };
    for (const auto& c : cases) {
        const auto url = TerminalView::defaultLinkURL(c.link, base.string());
        EXPECT_EQ(url ? url->toString().toStdString() : "(none)", c.expected) << c.link;
    }

    // The opener re-points the link at a script before it looks: what it is
    // handed is still the text file that was checked.
    std::vector<std::string> opened;
    std::string seen;
    auto saved = TerminalView::linkOpener();
    // Plays a change that happens between the check and the opening. It reads the first line
    // through the URL it was handed, so seen shows which file an application would really have
    // opened.
    TerminalView::linkOpener() = [&](const QUrl& url) {
        // The old link has to be removed first, since create_symlink fails when the name already
        // exists.
        std::filesystem::remove(base / "notes-link.txt");
        std::filesystem::create_symlink(base / "run.sh", base / "notes-link.txt");
        opened.push_back(url.toString().toStdString());
        std::ifstream in(url.toLocalFile().toStdString());
        std::getline(in, seen);
        return true;
    };
    TerminalView::openDefaultLink("notes-link.txt", base.string());
    TerminalView::linkOpener() = saved;
    EXPECT_EQ(opened, std::vector<std::string>{target});
    // Had the URL kept the link's path, the read would have followed the new link and found
    // "#!/bin/sh".
    EXPECT_EQ(seen, "hello");
    // Pointing at the script now, the link opens nothing.
    EXPECT_FALSE(TerminalView::defaultLinkURL("notes-link.txt", base.string()).has_value());
}

TEST(Links, FilesTheDesktopWouldRunOrInstallAreRefused) {
    VelmarTesting::TemporaryDirectory dir;
    const auto base = dir.path().string();
    // Several rows isolate one reason for refusal: "bundle.flatpak" and "install.bash" have plain
    // text inside, so the name must be enough, and "run.CMD" shows that letter case in the
    // extension does not help. The ELF content is written as two literals because the E would
    // otherwise be read as part of the hex escape.
    struct Case {
        std::string name;
        std::string content;
        bool opens;
    } cases[] = {
        // Packages and installers, by name and by content.
        {"tool.deb", "!<arch>\ndebian-binary   ", false},
        {"tool.udeb", "!<arch>\n", false},
        {"tool.rpm", "\xed\xab\xee\xdb", false},
        {"app.flatpakref", "[Flatpak Ref]\nName=org.example.App\n", false},
        {"repo.flatpakrepo", "[Flatpak Repo]\n", false},
        {"bundle.flatpak", "data", false},
        {"app.snap", "hsqs", false},
        {"setup.run", "#!/bin/sh\nexit 0\n", false},
        {"app.AppImage", "\x7f" "ELF", false},
        {"setup.exe", "MZ", false},
        {"setup.msi", "data", false},
        // Scripts of other systems and zipped programs.
        {"tool.pyz", "PK\x03\x04", false},
        {"run.bat", "@echo off\r\n", false},
        {"run.CMD", "@echo off\r\n", false},
        {"run.vbs", "WScript.Echo 1\n", false},
        {"run.ps1", "Write-Host 1\n", false},
        {"install.bash", "echo hi\n", false},
        // Documents and source open.
        {"notes.md", "# notes\n", true},
        {"main.c", "int main(void) { return 0; }\n", true},
        {"report.txt", "done\n", true},
        {"archive.tar.gz", "\x1f\x8b", true},
        {"picture.png", "\x89PNG\r\n\x1a\n", true},
    };
    // The files must exist before the loop below, because a missing file is refused as well and
    // would make the rows that expect false pass for the wrong reason.
    for (const auto& c : cases) std::ofstream(dir.path() / c.name, std::ios::binary) << c.content;
    // A link's own name counts as well as its target's.
    std::filesystem::create_symlink(dir.path() / "notes.md", dir.path() / "notes.deb");
    // The two links cover opposite directions. "notes.deb" has a refused name over a harmless
    // target, and "tool.txt" a harmless name over a refused target.
    std::filesystem::create_symlink(dir.path() / "tool.deb", dir.path() / "tool.txt");
    for (const auto& c : cases) {
        const auto url = TerminalView::defaultLinkURL(c.name, base);
        EXPECT_EQ(url.has_value(), c.opens) << c.name;
    }
    EXPECT_FALSE(TerminalView::defaultLinkURL("notes.deb", base).has_value());
    EXPECT_FALSE(TerminalView::defaultLinkURL("tool.txt", base).has_value());
    EXPECT_FALSE(TerminalView::defaultLinkURL("file://" + base + "/app.flatpakref", std::nullopt).has_value());
}

TEST(Links, TheDirectoryReportIsTakenOnlyAsAnExistingFolderOfThisHost) {
    VelmarTesting::TemporaryDirectory dir;
    const std::string d = dir.path().string();
    std::ofstream(dir.path() / "file") << "x";
    // A file URL with no host or with localhost is accepted, and the result is the plain path
    // without the scheme.
    EXPECT_EQ(TerminalView::acceptedDirectory("file://" + d), d);
    EXPECT_EQ(TerminalView::acceptedDirectory("file://localhost" + d), d);
    EXPECT_FALSE(TerminalView::acceptedDirectory("file://elsewhere.example" + d));
    EXPECT_FALSE(TerminalView::acceptedDirectory("file://" + d + "/file"));
    EXPECT_FALSE(TerminalView::acceptedDirectory("file://" + d + "/missing"));
    // A bare path is refused even though the folder exists; the report has to be a file URL.
    EXPECT_FALSE(TerminalView::acceptedDirectory(d));
    EXPECT_FALSE(TerminalView::acceptedDirectory("http://localhost" + d));
    // A view forwards only what it accepted.
    struct Dirs : Delegate {
        std::vector<std::optional<std::string>> seen;
        void hostCurrentDirectoryUpdate(TerminalView&, const std::optional<std::string>& dir) override { seen.push_back(dir); }
    } dirs;
    View v;
    v.view.terminalDelegate = &dirs;
    v.view.feed("\x1b]7;file://elsewhere.example" + d + "\x07");
    v.view.feed("\x1b]7;file://" + d + "\x07");
    v.view.terminalDelegate = &v.delegate;
    EXPECT_EQ(dirs.seen, (std::vector<std::optional<std::string>>{"file://" + d}));
}

TEST(TextHooks, AltHoverUnderlinesTheProbedMatchAndAnAltClickActivatesItOnce) {
    View v;
    v.view.feed("open TICKET-42 now");
    v.executor.advance(0.05);
    std::vector<std::pair<std::u16string, int64_t>> probes;
    std::vector<TerminalView::TextHookReply> pending;
    // The replies are stored and not answered at once, so the test decides when an answer arrives
    // and can act in between.
    v.view.setTextHookProbe([&](const std::u16string& text, int64_t offset, TerminalView::TextHookReply reply) {
        probes.emplace_back(text, offset);
        pending.push_back(std::move(reply));
    });
    std::vector<std::string> activated;
    v.view.onTextHookActivate = [&](const std::string& token, QPointF, TerminalView&) { activated.push_back(token); };
    // Setting a probe is enough to need pointer motion, before any key or mouse event.
    EXPECT_TRUE(v.view.tracking());
    ASSERT_TRUE(v.view.isActiveWindow());
    v.hover(8, 0, Qt::AltModifier);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].second, 8);
    // The same cell probes once; the answer arrives later.
    v.hover(8, 0, Qt::AltModifier);
    EXPECT_EQ(probes.size(), 1u);
    // The match is given as a start and a length: 5 and 9 cover TICKET-42. The highlight checked
    // below is the half-open column range 5 to 14, which contains the hovered column 8.
    pending.back()(TerminalTextHookMatch{{5, 9}, "Ticket 42", "ticket:42"});
    const auto& ranges = v.view.textHookState().highlightRanges;
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->size(), 1u);
    EXPECT_EQ((*ranges)[0].range, (Tessaly::ColumnRange{5, 14}));
    EXPECT_EQ(v.view.toolTip().toStdString(), "Ticket 42");
    EXPECT_EQ(v.view.cursor().shape(), Qt::PointingHandCursor);
    const auto& cell = (*v.view.terminal().bufferLine(0))[8];
    EXPECT_TRUE(v.view.shouldUnderlineLink(0, 8, 1, cell));
    // Alt-click: activated once, after the double-click interval.
    v.executor.advance(1);
    v.click(8, 0, Qt::AltModifier);
    // Nothing happens yet because a second click could still follow and turn this into a double
    // click. The activation waits until just past that interval.
    EXPECT_TRUE(activated.empty());
    v.executor.advance(v.view.doubleClickInterval() + 0.01);
    EXPECT_EQ(activated, std::vector<std::string>{"ticket:42"});
    v.executor.advance(5);
    EXPECT_EQ(activated.size(), 1u);
    EXPECT_FALSE(v.view.selectionActive());
    // A double Alt-click activates nothing and selects the word.
    v.executor.advance(1);
    v.click(8, 0, Qt::AltModifier);
    v.click(8, 0, Qt::AltModifier);
    v.executor.advance(1);
    // The count is still 1 from the single click before: the second click cancelled the waiting
    // activation and selected the word instead.
    EXPECT_EQ(activated.size(), 1u);
    EXPECT_TRUE(v.view.selectionActive());
    // Adding Shift ends the hover.
    v.hover(8, 0, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_FALSE(v.view.textHookState().highlightRanges.has_value());
    EXPECT_TRUE(v.view.toolTip().isEmpty());
    // An answer that does not contain the pointer highlights nothing.
    v.hover(1, 0, Qt::AltModifier);
    // The reply covers columns 5 to 13 but the pointer is at column 1, so a match has to be
    // checked against the pointer before it is shown.
    pending.back()(TerminalTextHookMatch{{5, 9}, "Ticket 42", "ticket:42"});
    EXPECT_FALSE(v.view.textHookState().highlightRanges.has_value());
    EXPECT_NE(v.view.cursor().shape(), Qt::PointingHandCursor);
}

// A probe that has not answered is given up when the pointer leaves its
// text, whichever way it goes: the host hears of it once, so it can stop the
// probe; a probe that answered already is left without a word.
TEST(TextHooks, APointerLeavingTheTextOfARunningProbeSaysSo) {
    View v;
    v.view.feed("open TICKET-42 now");
    v.executor.advance(0.05);
    std::vector<TerminalView::TextHookReply> pending;
    v.view.setTextHookProbe([&](const std::u16string&, int64_t, TerminalView::TextHookReply reply) {
        pending.push_back(std::move(reply));
    });
    int left = 0;
    v.view.onTextHookLeft = [&] { ++left; };
    const TerminalTextHookMatch ticket{{5, 9}, "Ticket 42", "ticket:42"};
    // Each entry is a different way to abandon the probe running at column 9. The last one starts
    // a new probe on the word it moves to, so the count of pending replies may grow again.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"off the text", [&] { v.hover(8, 5, Qt::AltModifier); }},
        {"out of the view",
         [&] {
             QEvent leave(QEvent::Leave);
             QCoreApplication::sendEvent(&v.view, &leave);
         }},
        {"Alt released", [&] { v.hover(8, 0, Qt::NoModifier); }},
        {"onto other text", [&] { v.hover(1, 0, Qt::AltModifier); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        // Parks the pointer on an empty row without Alt, so that every round starts with no probe
        // running. That move may itself abandon a probe from the previous round, which is why left
        // is reset after it and not before.
        v.hover(30, 5, Qt::NoModifier);
        left = 0;
        // pending keeps growing over the rounds, so the checks count from its size at the start of
        // this one.
        const auto before = pending.size();
        v.hover(8, 0, Qt::AltModifier);
        ASSERT_EQ(pending.size(), before + 1);
        v.hover(9, 0, Qt::AltModifier);  // other text of the same run probes anew
        ASSERT_EQ(pending.size(), before + 2);
        // Moving from column 8 to 9 abandoned the first, unanswered probe and started a second.
        // The exit below then accounts for the second one, which makes 2.
        EXPECT_EQ(left, 1);
        leave();
        EXPECT_EQ(left, 2);
        // The late answer shows nothing.
        pending[before + 1](ticket);
        // The reply used is the one at before + 1 and not the last, because "onto other text" has
        // added a newer probe by now. An answer to an abandoned probe must be ignored even though
        // its match is valid.
        EXPECT_FALSE(v.view.textHookState().highlightRanges.has_value());
    }
    // Answered: nothing runs, so leaving says nothing.
    v.hover(30, 5, Qt::NoModifier);
    v.hover(8, 0, Qt::AltModifier);
    pending.back()(ticket);
    ASSERT_TRUE(v.view.textHookState().highlightRanges.has_value());
    // The last round left a probe running at column 1, and moving away from it counted once.
    // Clearing here leaves only the effect of the next move to be seen.
    left = 0;
    v.hover(8, 5, Qt::AltModifier);
    EXPECT_FALSE(v.view.textHookState().highlightRanges.has_value());
    EXPECT_EQ(left, 0);
}

TEST(TextHooks, AnAltClickBeforeTheAnswerIsReplayedAsAnOrdinaryClickWhenNoHookApplies) {
    View v;
    v.view.feed("plain words here");
    v.executor.advance(0.05);
    std::vector<TerminalView::TextHookReply> pending;
    v.view.setTextHookProbe([&](const std::u16string&, int64_t, TerminalView::TextHookReply reply) {
        pending.push_back(std::move(reply));
    });
    int activations = 0;
    v.view.onTextHookActivate = [&](const std::string&, QPointF, TerminalView&) { ++activations; };
    // The selection serves as a marker: an ordinary click clears it, so its presence shows whether
    // the click has taken effect yet.
    v.view.selection().selectAll();
    v.executor.advance(1);
    // No hover came before, so the press itself has to start the probe. Until the answer arrives
    // the view cannot tell a hook activation from an ordinary click.
    v.press(2, 0, Qt::AltModifier);
    EXPECT_TRUE(v.view.selectionActive());  // held back
    v.release(2, 0, Qt::AltModifier);
    ASSERT_FALSE(pending.empty());
    // Answering with no match releases the held press and release, which then act as the ordinary
    // click they were.
    pending.back()(std::nullopt);
    EXPECT_FALSE(v.view.selectionActive());  // the replayed click cleared it
    EXPECT_EQ(activations, 0);
}

TEST(Find, NextAndPreviousOverALongScrollBackWithSummaryCaseAndRegex) {
    View v(40, 10);
    v.view.changeScrollback(5000);
    // Puts a needle on six widely spaced lines, 500 to 3000, within a scroll-back large enough to
    // keep them all.
    v.view.feed(numberedLines(3000, 500));
    v.executor.advance(0.05);
    const Tessaly::SearchOptions plain;
    ASSERT_TRUE(v.view.findPrevious("needle", plain, true));
    const int64_t first = v.view.selection().start().row;
    const auto summary = v.view.searchMatchSummary("needle", plain, 100);
    EXPECT_EQ(summary.total, 6);
    EXPECT_GE(summary.index, 1);
    // Far up in the scroll-back the match is centred.
    const int64_t yDisp = v.view.terminal().buffer().yDisp();
    // Together the two limits say the match is on one of the ten visible rows, from yDisp to yDisp
    // + 9.
    EXPECT_LE(yDisp, first);
    EXPECT_GE(yDisp + 9, first);
    std::vector<int64_t> rows{first};
    // Five more steps after the first visit all six matches. The set below would be smaller than 6
    // if a step stayed in place or returned to an earlier match.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(v.view.findPrevious("needle", plain, true));
        rows.push_back(v.view.selection().start().row);
        EXPECT_EQ(v.view.selection().getSelectedText(), "needle");
    }
    std::set<int64_t> distinct(rows.begin(), rows.end());
    EXPECT_EQ(distinct.size(), 6u);
    const auto at = v.view.searchMatchSummary("needle", plain, 100);
    ASSERT_TRUE(v.view.findNext("needle", plain, true));
    // rows[5] was the last one visited, so a single step in the other direction must land on the
    // one before it.
    EXPECT_EQ(v.view.selection().start().row, rows[4]);
    const auto next = v.view.searchMatchSummary("needle", plain, 100);
    EXPECT_NE(next.index, at.index);
    // The last argument caps the count: with a limit of 3, six matches are reported as 3.
    EXPECT_EQ(v.view.searchMatchSummary("needle", plain, 3).total, 3);
    // Case and regular expressions.
    Tessaly::SearchOptions caseSensitive;
    caseSensitive.caseSensitive = true;
    EXPECT_TRUE(v.view.findNext("NEEDLE", plain, true));
    // The same term was just found without regard to case. The failed search must also clear the
    // selection that the earlier one left, or the old match would look like the current one.
    EXPECT_FALSE(v.view.findNext("NEEDLE", caseSensitive, true));
    EXPECT_FALSE(v.view.selectionActive());
    Tessaly::SearchOptions regex;
    regex.regex = true;
    // The pattern fits both "needle 2000" and "needle 2500". With no selection left by the failed
    // search, the earlier of the two is found.
    ASSERT_TRUE(v.view.findNext("ne+dle 2[0-9]00", regex, true));
    EXPECT_EQ(v.view.selection().getSelectedText(), "needle 2000");
    v.view.clearSearch();
    EXPECT_FALSE(v.view.selectionActive());
    // The text is still in the buffer, but with the search cleared no match is the current one,
    // which the summary shows as index 0.
    EXPECT_EQ(v.view.searchMatchSummary("needle", plain, 100).index, 0);
}

TEST(Find, AMatchAcrossTheRightEdgeSelectsIntoTheNextRow) {
    View v(80, 5);
    // In 80 columns the 78 dots leave room for "ab" at columns 78 and 79, and "cde" wraps to
    // columns 0 to 2 of the next row. The end position is exclusive, hence column 3 of row 1.
    v.view.feed(std::string(78, '.') + "abcde");
    ASSERT_TRUE(v.view.findNext("abcde", {}, false));
    EXPECT_EQ(v.view.selection().start(), (Tessaly::Position{78, 0}));
    EXPECT_EQ(v.view.selection().end(), (Tessaly::Position{3, 1}));
}

TEST(Find, TheFindBarSearchesAsYouTypeAndSharesItsTextWithEveryView) {
    View v;
    v.view.changeScrollback(1000);
    v.view.feed(numberedLines(200, 50));
    // The search text is shared by all views in the process, so text left by another test would
    // give the next action something to find.
    FindPasteboard::clear();
    v.view.performFindPanelAction(2);  // nothing to find yet
    EXPECT_FALSE(v.view.selectionActive());
    v.view.performFindPanelAction(1);
    TerminalFindBarView* bar = v.view.findBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->searchField->placeholderText().toStdString(), "Find");
    EXPECT_EQ(bar->caseSensitiveButton->text().toStdString(), "Aa");
    EXPECT_EQ(bar->regexButton->toolTip().toStdString(), "Regex");
    // Setting the text is enough to search, without Return. Of the needles at 50, 100, 150 and
    // 200, "needle 1" matches two, those at 100 and 150, so Return below has another row to go to
    // and Shift+Return leads back to the first.
    bar->searchField->setText("needle 1");
    EXPECT_EQ(v.view.findBarTerm, "needle 1");
    EXPECT_EQ(FindPasteboard::string(), "needle 1");
    ASSERT_TRUE(v.view.selectionActive());
    const int64_t row = v.view.selection().start().row;
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(bar->searchField, &ret);
    EXPECT_NE(v.view.selection().start().row, row);
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
    QCoreApplication::sendEvent(bar->searchField, &back);
    EXPECT_EQ(v.view.selection().start().row, row);
    bar->caseSensitiveButton->setChecked(true);
    EXPECT_TRUE(v.view.findBarOptions.caseSensitive);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(bar->searchField, &escape);
    EXPECT_FALSE(bar->isVisible());
    // Another view finds the same text without a find bar of its own.
    View other;
    other.view.feed("x needle 1 y");
    // This view never had the text typed into it and has not opened its find bar, so the term can
    // only come from the shared text.
    other.view.performFindPanelAction(2);
    ASSERT_TRUE(other.view.selectionActive());
    EXPECT_EQ(other.view.selection().getSelectedText(), "needle 1");
    // Set-search-string with an empty selection keeps the shared text.
    other.view.selectNone();
    // This action would normally take the selection as the new search text. With nothing selected
    // it must not overwrite the shared text with an empty string.
    other.view.performFindPanelAction(7);
    EXPECT_EQ(FindPasteboard::string(), "needle 1");
}

TEST(Tracking, MotionIsAskedForOnlyWhileSomethingNeedsIt) {
    View v;
    EXPECT_FALSE(v.view.tracking());
    v.view.setLinkHighlightMode(LinkHighlightMode::hover);
    EXPECT_TRUE(v.view.tracking());
    // Links now need the modifier, and no key is held, so the view can do without motion events.
    v.view.setLinkHighlightMode(LinkHighlightMode::hoverWithModifier);
    EXPECT_FALSE(v.view.tracking());
    v.view.feed("\x1b[?1003h\x1b[?1006h");
    EXPECT_TRUE(v.view.tracking());
    // Any-event motion is reported even with reporting switched off in the view.
    v.view.allowMouseReporting = false;
    v.hover(4, 2, {});
    // 35 is 32 for motion plus 3 for no button held. Column 4 and row 2 are sent as 5 and 3
    // because the protocol counts from 1.
    EXPECT_EQ(v.delegate.sent, "\x1b[<35;5;3M");
    v.view.feed("\x1b[?1003l");
    EXPECT_FALSE(v.view.tracking());
    // The fallback of other desktops keeps its state but has nothing to do here.
    v.view.startWindowMouseMovedFallback();
    EXPECT_EQ(v.view.mouseMovedFallbackWindow, nullptr);
}

TEST(Keyboard, SuperAltOTogglesAltAsMetaAndCopyPasteAnswerBothChords) {
    View v;
    QKeyEvent toggle(QEvent::KeyPress, Qt::Key_O, Qt::MetaModifier | Qt::AltModifier, "o");
    QCoreApplication::sendEvent(&v.view, &toggle);
    // The option starts out on, so the first press turns it off and the second turns it on again.
    EXPECT_FALSE(v.view.optionAsMetaKey);
    QCoreApplication::sendEvent(&v.view, &toggle);
    EXPECT_TRUE(v.view.optionAsMetaKey);
    EXPECT_EQ(v.delegate.sent, "");
    v.view.feed("copy me");
    v.view.selection().selectAll();
    QKeyEvent superC(QEvent::KeyPress, Qt::Key_C, Qt::MetaModifier, "c");
    QCoreApplication::sendEvent(&v.view, &superC);
    // Selecting everything takes in the blank part of the screen too, so the clipboard text is
    // trimmed before it is compared.
    EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed().toStdString(), "copy me");
    QKeyEvent superV(QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier, "v");
    QCoreApplication::sendEvent(&v.view, &superV);
    // Pasting arrives as input for the program. Only the first seven characters are compared,
    // since the clipboard may still hold the blank part of the selection after them.
    EXPECT_EQ(v.delegate.sent.substr(0, 7), "copy me");
    // Ctrl+C without Shift stays the program's interrupt.
    v.delegate.sent.clear();
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "");
    QCoreApplication::sendEvent(&v.view, &ctrlC);
    EXPECT_EQ(v.delegate.sent, "\x03");
}

TEST(Tracking, TheLinkModifierTypedInAnotherViewOfTheWindowShowsLinksUnderThePointer) {
    app();
    VelmarPlatform::ManualExecutor executor;
    QWidget window;
    window.resize(800, 200);
    // Both views are children of a window on the stack. Being declared after it, they are
    // destroyed first and leave its child list, so the window does not try to delete them again.
    TerminalView a(executor, &window), b(executor, &window);
    a.setGeometry(0, 0, 400, 200);
    b.setGeometry(400, 0, 400, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    EXPECT_TRUE(b.hasLinkPointerMonitor());
    b.feed("\x1b]8;;https://example.com/\x1b\\link\x1b]8;;\x1b\\");
    // Keyboard focus goes to the first view while the link is in the second. The key event
    // therefore never goes to b directly, and b has to notice it through its monitor on the
    // window.
    a.setFocus();
    QCoreApplication::processEvents();
    const auto cell = *b.cellDimension();
    QCursor::setPos(b.mapToGlobal(QPoint(static_cast<int>(cell.width() * 1.5), static_cast<int>(cell.height() * 0.5))));
    // Some platforms ignore requests to move the pointer. The check below depends on where it
    // really is, so the test is skipped there and not failed.
    if (!b.rect().contains(b.mapFromGlobal(QCursor::pos()))) GTEST_SKIP() << "the platform cannot move the pointer";
    // As X11 reports it: the state before the press (Qt adds the key's own modifier).
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
    // The event carries no Control modifier in its state, so b must conclude from the key itself
    // that the modifier is now down. No mouse move follows either; the link is looked up at the
    // pointer's present position.
    QApplication::sendEvent(QApplication::focusWidget(), &ctrl);
    EXPECT_TRUE(b.commandActive);
    EXPECT_TRUE(b.linkHighlightRange().has_value());
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
}
