// The agent terminal view as a drag destination and paste target, its
// agent-newline chord and keyboard paste, and its wheel sequence
// replacement towards a real child.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QShortcut>
#include <QTest>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarTerminal/AgentPaneInput.h"
#include "VelmarTerminal/widgets/ProjectPaneMime.h"
#include "VelmarTerminal/TerminalAttachmentStore.h"
#include "VelmarTerminal/widgets/VelmarProcessTerminalView.h"

using namespace VelmarTerminal;
namespace fs = std::filesystem;

namespace VelmarTerminalTesting {
// Called before a test builds a widget, because Qt needs its QApplication to exist first.
QApplication& application();
}

namespace {

// Plays the view's owner: wire() installs callbacks that log what the view hands over and answer
// from the two flags, which a test can flip between drops. The callbacks capture this, so the
// recorder must stay where it is for as long as the view may call them.
struct Recorder {
    std::vector<std::vector<fs::path>> files;
    std::vector<std::string> images;
    std::vector<std::string> failures;
    // Keeps each change in order, so a test can tell a highlight that was never shown from one
    // that was shown and then hidden.
    std::vector<bool> highlight;
    std::vector<ProjectPaneDrag> paneDrops;
    bool canReceive = true;
    bool canSwap = true;

    void wire(VelmarProcessTerminalView& view) {
        view.receiveFiles = [this](const auto& f) { files.push_back(f); };
        view.receiveImage = [this](const std::string& i) { images.push_back(i); };
        view.receiveFailure = [this](const std::string& k) { failures.push_back(k); };
        view.canReceiveInput = [this] { return canReceive; };
        view.canSwapProjectPane = [this](const ProjectPaneDrag&) { return canSwap; };
        view.onProjectPaneDrop = [this](const ProjectPaneDrag& d) {
            paneDrops.push_back(d);
            return true;
        };
        view.onProjectPaneDropTarget = [this](bool on) { highlight.push_back(on); };
    }
};

// Sends both events straight to the widget, without a real drag. The enter has to come first,
// because QApplication hands a drop to the widget that accepted the drag.
bool dropOn(QWidget& view, const QMimeData& data) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    return drop.isAccepted();
}

}  // namespace

// Takes one view through file, image, text and pane input in turn. The recorder keeps its lists
// between the steps, so later checks look at the last entry or clear a list first.
TEST(AgentTerminalView, TakesFilesImagesAndPanesAsTheCallbacksAllow) {
    VelmarTerminalTesting::application();
    VelmarPlatform::ManualExecutor main;
    VelmarProcessTerminalView view(main);
    Recorder r;
    r.wire(view);

    // Files with text: the files go to the agent, no text paste follows.
    QMimeData files;
    // Only the local file can become a path; the web address is left out without spoiling the
    // paste.
    files.setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl("https://example.com/x")});
    files.setText("ignored");
    EXPECT_TRUE(view.pasteForAgent(&files));
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0], (std::vector<fs::path>{"/tmp/a b.txt"}));
    // Handing over files is not terminal input, so the revision stays put.
    EXPECT_EQ(view.inputRevision, 0);

    // Images only: a PDF is no image and there is no image data.
    QMimeData pdf;
    pdf.setUrls({QUrl::fromLocalFile("/tmp/paper.pdf")});
    EXPECT_FALSE(view.receive(&pdf, true));
    QMimeData picture;
    picture.setUrls({QUrl::fromLocalFile("/tmp/shot.png"), QUrl::fromLocalFile("/tmp/paper.pdf")});
    EXPECT_TRUE(view.receive(&picture, true));
    // The PDF next to the picture is filtered out, and the picture still goes through.
    EXPECT_EQ(r.files.back(), (std::vector<fs::path>{"/tmp/shot.png"}));

    // Plain text is the terminal's paste, counted as input.
    QMimeData text;
    text.setText("hello");
    // False means that the agent was given no file or image, not that the paste failed: the
    // revision shows that the text went in.
    EXPECT_FALSE(view.pasteForAgent(&text));
    EXPECT_EQ(view.inputRevision, 1);

    // An image over 24 MiB is refused, yet counts as taken.
    QMimeData huge;
    // One byte past the limit and no real PNG data, so the size is what gets it refused.
    huge.setData("image/png", QByteArray(qsizetype(TerminalAttachmentStore::maximumImageBytes + 1), 'x'));
    EXPECT_TRUE(dropOn(view, huge));
    EXPECT_EQ(r.failures, (std::vector<std::string>{"terminal.input.image_too_large"}));
    EXPECT_TRUE(r.images.empty());
    QMimeData tiff;
    tiff.setData("image/tiff", "II*\0");
    EXPECT_TRUE(dropOn(view, tiff));
    EXPECT_EQ(r.images.size(), 1u);

    // The agent busy: nothing is taken.
    r.canReceive = false;
    // The paste above took this same data, so the refusal comes from canReceiveInput alone.
    EXPECT_FALSE(dropOn(view, files));
    r.canReceive = true;

    // A pane dropped from another application is swapped (as a copy); a
    // refused one and an oversized payload are not, and the highlight ends hidden.
    const ProjectPaneDrag drag(VelmarCore::UUID::random(), VelmarCore::UUID::random());
    // The drag goes through its MIME form and back, so the comparison below also proves that its
    // identifiers survive the encoding. No QDrag takes ownership here, hence the unique_ptr.
    std::unique_ptr<QMimeData> pane(makePaneMimeData(drag));
    r.highlight.clear();
    EXPECT_TRUE(dropOn(view, *pane));
    EXPECT_EQ(r.paneDrops, (std::vector<ProjectPaneDrag>{drag}));
    // Exactly one show and then one hide; a highlight left on after the drop would fail here.
    EXPECT_EQ(r.highlight, (std::vector<bool>{true, false}));
    r.canSwap = false;
    r.highlight.clear();
    EXPECT_FALSE(dropOn(view, *pane));
    // A refused pane must report at least one hide and no show; how many hides there are is left
    // open.
    ASSERT_FALSE(r.highlight.empty());
    EXPECT_EQ(std::count(r.highlight.begin(), r.highlight.end(), true), 0);
    r.canSwap = true;
    QMimeData oversized;
    oversized.setData(paneMimeType(), QByteArray(1024, ' '));
    r.highlight.clear();
    EXPECT_FALSE(dropOn(view, oversized));
    // Still the single drop of the accepted pane: neither the refused nor the oversized one
    // reached the callback.
    EXPECT_EQ(r.paneDrops.size(), 1u);
    ASSERT_FALSE(r.highlight.empty());
    EXPECT_EQ(std::count(r.highlight.begin(), r.highlight.end(), true), 0);
}

// Follows the replacement as far as a real child, whose output file holds exactly the bytes it was
// sent. The first half sets the wheel flag by hand; the second sends wheel events and leaves the
// rest to the view.
TEST(AgentTerminalView, WheelCursorKeysBecomeTmuxScrollSequencesOnlyDuringWheelHandlingAlsoOverTheScrollBar) {
    VelmarTerminalTesting::application();
    VelmarTesting::TemporaryDirectory dir;
    const fs::path out = dir.path() / "out";
    VelmarPlatform::ManualExecutor main;
    VelmarProcessTerminalView view(main);
    // Raw mode hands the bytes on at once and unchanged; otherwise the terminal line would hold
    // them back until a line break. The argument after the script becomes $0 in sh -c, here the
    // path of the output file.
    ASSERT_TRUE(view.startProcess("/bin/sh", {"-c", "stty raw -echo; printf ready; exec cat > \"$0\"", out.string()},
                                  std::vector<std::string>{"PATH=/usr/bin:/bin"}));
    auto read = [&] {
        std::ifstream in(out, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // Gives up after 1000 rounds, so a silent child fails the test instead of hanging it. Each
    // round runs both the executor given to the view and Qt's own events.
    auto pumpUntil = [&](auto done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            main.waitAndRun(0.01);
            QCoreApplication::processEvents();
        }
        return done();
    };
    // The shell creates the file when it reaches the exec, after stty has run, so once the file
    // exists raw mode is on and sending can begin.
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(out); }));
    auto send = [&](std::string_view bytes) {
        view.send(view, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    };
    send("\x1b[A");
    // The flag separates arrows that come from the wheel from arrows typed on the keyboard, which
    // must reach the child as they are.
    view.handlingScrollWheel = true;
    send("\x1b[A");
    send("\x1bOB");
    send("\x1b[C");
    view.handlingScrollWheel = false;
    send("\x1b[B");
    // In order: up before the flag is untouched, up and down under the flag become 9001 and 9002,
    // right is no scroll key, and down after the flag is untouched again.
    std::string expected = "\x1b[A\x1b[9001~\x1b[9002~\x1b[C\x1b[B";
    EXPECT_TRUE(pumpUntil([&] { return read() == expected; })) << read();

    // Real wheel turns on the alternate screen, over the view and over its
    // scroll bar: the view's own wheel handling sends them, replaced.
    view.resize(600, 300);
    view.show();
    // Switches to the alternate screen, which has no history to scroll, so the wheel is sent to
    // the program as cursor keys and the replacement has something to act on.
    view.feed("\x1b[?1049h");
    auto wheel = [&](QWidget& target, int angle) {
        const QPointF at(target.width() / 2.0, target.height() / 2.0);
        QWheelEvent event(at, target.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&target, &event);
    };
    // An angle of 120 is one notch in Qt and stands for this many lines: with a setting of 3, each
    // turn sends its sequence three times. Reading the setting keeps the test independent of the
    // desktop.
    const auto lines = std::size_t(QApplication::wheelScrollLines());
    wheel(view, 120);
    wheel(view.scroller(), -120);
    // Added to the earlier text, because the child's file holds everything since the start.
    for (std::size_t i = 0; i < lines; ++i) expected += "\x1b[9001~";
    for (std::size_t i = 0; i < lines; ++i) expected += "\x1b[9002~";
    EXPECT_TRUE(pumpUntil([&] { return read() == expected; })) << read();
}

namespace {

// Records what the view sends, in place of its child.
struct SentBytes final : TessalyView::TerminalViewDelegate {
    // Grows with each send until a test clears it, so checks compare all output since then.
    std::string bytes;
    void sizeChanged(TessalyView::TerminalView&, int64_t, int64_t) override {}
    void setTerminalTitle(TessalyView::TerminalView&, const std::string&) override {}
    void hostCurrentDirectoryUpdate(TessalyView::TerminalView&, const std::optional<std::string>&) override {}
    void send(TessalyView::TerminalView&, std::span<const uint8_t> data) override { bytes.append(data.begin(), data.end()); }
    void scrolled(TessalyView::TerminalView&, double) override {}
    void rangeChanged(TessalyView::TerminalView&, int64_t, int64_t) override {}
};

// An agent view with the keyboard focus in a shown window, its output caught by sent. The member
// order matters: ready comes first so that the QApplication exists before any widget, and main
// comes before window so that it outlives the view. Both widgets belong to the window through
// their Qt parent and are deleted with it.
struct FocusedAgentView {
    bool ready = (VelmarTerminalTesting::application(), true);
    VelmarPlatform::ManualExecutor main;
    QWidget window;
    VelmarProcessTerminalView* view = new VelmarProcessTerminalView(main, &window);
    QWidget* other = new QWidget(&window);
    SentBytes sent;

    FocusedAgentView() {
        view->terminalDelegate = &sent;
        view->resize(600, 300);
        other->setFocusPolicy(Qt::StrongFocus);
        window.resize(700, 400);
        window.show();
        // Focus needs an active window, and showing and activating take effect through events, so
        // these are processed before a test presses a key.
        QApplication::setActiveWindow(&window);
        view->setFocus();
        QCoreApplication::processEvents();
    }
};

}  // namespace

// Each row gets a fresh view, presses one key and checks the bytes sent, the input count and, for
// the chord, the selection. Nothing carries over from one row to the next.
TEST(AgentTerminalView, TheAgentNewlineChordSendsTheHarnessSequenceOnlyWhereItApplies) {
    using VelmarTerminal::AgentPaneInput::optionFlag;
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool sequence;
        std::optional<bool> canSend;  // none: not installed
        bool altReturnIsTheChord;     // a key binding instead of the default
        bool focused;
        bool composing;
        std::string sent;  // "passed" stands for whatever the terminal sends itself
        int inputs;
    };
    const Case cases[] = {
        {"shift-return", Qt::Key_Return, Qt::ShiftModifier, true, true, false, true, false, "\n", 1},
        {"shift-enter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, true, true, false, true, false, "\n", 1},
        {"may not send", Qt::Key_Return, Qt::ShiftModifier, true, false, false, true, false, "", 1},
        {"no key permission", Qt::Key_Return, Qt::ShiftModifier, true, std::nullopt, false, true, false, "", 1},
        {"shift-option-return", Qt::Key_Return, Qt::ShiftModifier | Qt::AltModifier, true, true, false, true, false,
         "passed", 1},
        // An ordinary key press, for which the legacy terminal sends nothing.
        {"control-shift-return", Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier, true, true, false, true,
         false, "", 1},
        {"no sequence (terminal session)", Qt::Key_Return, Qt::ShiftModifier, false, true, false, true, false, "\r", 1},
        {"plain return", Qt::Key_Return, Qt::NoModifier, true, true, false, true, false, "\r", 1},
        {"composing", Qt::Key_Return, Qt::ShiftModifier, true, true, false, true, true, "passed", 1},
        {"bound to option-return", Qt::Key_Return, Qt::AltModifier, true, true, true, true, false, "\n", 1},
        {"binding replaces shift-return", Qt::Key_Return, Qt::ShiftModifier, true, true, true, true, false, "\r", 1},
        {"another view has the focus", Qt::Key_Return, Qt::ShiftModifier, true, true, false, false, false, "passed", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusedAgentView f;
        auto& view = *f.view;
        if (c.sequence) view.shiftReturnSequence = std::vector<unsigned char>{0x0A};
        // A callback that was never installed must act like one that answers false: the chord then
        // sends nothing, not even a plain return, yet the key press still counts as input.
        if (c.canSend) view.canSendKeys = [&c] { return *c.canSend; };
        // The predicate sees the view's own key codes and flags, not Qt's: Return arrives as 36
        // and Alt as optionFlag. Once installed it replaces the default chord, so shift-return
        // goes back to sending a carriage return.
        if (c.altReturnIsTheChord)
            view.agentNewlineMatches = [](const TerminalKeyPress& p) {
                return p.keyCode == 36 && (p.modifierFlags & optionFlag) != 0;
            };
        if (!c.focused) f.other->setFocus();
        // Marked text stands for an unfinished input method composition, during which the chord
        // must not send its sequence.
        if (c.composing) view.setMarkedText(U"か", {1, 0});
        view.feed("some output");
        // There has to be output to select, so that the last check can see the chord clear the
        // selection.
        view.selectAll();
        // The key is delivered to the view whichever widget has the focus, so the last row really
        // tests the view's own focus check.
        QTest::keyClick(&view, c.key, c.modifiers);
        if (c.sent == "passed") {
            // The exact bytes are left open; it is enough that something was sent and that it was
            // not the agent newline.
            EXPECT_NE(f.sent.bytes, "\n");
            EXPECT_FALSE(f.sent.bytes.empty());
        } else {
            EXPECT_EQ(f.sent.bytes, c.sent);
        }
        EXPECT_EQ(view.inputRevision, c.inputs);
        if (c.sent == "\n") {
            EXPECT_FALSE(view.selectionActive());
        }
    }
}

TEST(AgentTerminalView, TheChordOutrunsAWindowShortcutAndModifierKeysAreNoInput) {
    FocusedAgentView f;
    auto& view = *f.view;
    view.shiftReturnSequence = std::vector<unsigned char>{0x0A};
    view.canSendKeys = [] { return true; };
    int shortcutFired = 0;
    // Qt offers a key to shortcuts before it becomes a key press, so unless the view claims the
    // chord first, this shortcut would take it and nothing would be sent.
    auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), &f.window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutFired; });
    QTest::keyClick(&view, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.sent.bytes, "\n");
    EXPECT_EQ(shortcutFired, 0);
    QTest::keyPress(&view, Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyRelease(&view, Qt::Key_Shift, Qt::NoModifier);
    // The chord counts once; pressing and releasing Shift alone adds nothing.
    EXPECT_EQ(view.inputRevision, 1);
}

TEST(AgentTerminalView, AKeyboardPasteTakesFilesForTheAgentAndTypesTextAsAPaste) {
    FocusedAgentView f;
    auto& view = *f.view;
    Recorder r;
    r.wire(view);
    // The clipboard takes ownership of this object, so it is allocated here and not deleted by the
    // test.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile("/tmp/shot.png")});
    files->setText("/tmp/shot.png");
    QApplication::clipboard()->setMimeData(files);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(r.files, (std::vector<std::vector<fs::path>>{{"/tmp/shot.png"}}));
    // The path was on the clipboard as text too; typing it as well would hand the file over twice.
    EXPECT_EQ(f.sent.bytes, "");
    EXPECT_EQ(view.inputRevision, 1);  // the key only

    // Text: typed (line breaks as the CR of Return), or framed as it is when
    // the program asked for bracketed paste.
    QApplication::clipboard()->setText("echo hi\n");
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.sent.bytes, "echo hi\r");
    // 1 + 2 = 3: the key press counts once, and the text paste it starts counts once more.
    EXPECT_EQ(view.inputRevision, 3);
    view.feed("\x1b[?2004h");
    f.sent.bytes.clear();
    view.paste();
    EXPECT_EQ(f.sent.bytes, "\x1b[200~echo hi\n\x1b[201~");
    // Called directly, without a key press, so the paste adds only its own count.
    EXPECT_EQ(view.inputRevision, 4);
}
