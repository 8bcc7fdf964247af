// Keys, input methods, paste, mouse and focus reports typed into a real
// child: a recorder in raw mode logs exactly the bytes that reach it.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "Tessaly/Terminal.h"
#include "Tessaly/screen/SelectionService.h"
#include "TessalyView/DictationOverlayTextView.h"
#include "TessalyView/LocalProcessTerminalView.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "ViewTesting.h"

using namespace TessalyView;
using namespace TessalyViewTesting;

namespace {

// Makes control and non-ASCII bytes readable in failure messages, so "\x1b[A" prints as ESC[A and
// "é" as <C3><A9>. The loop variable must be unsigned: with a signed char, bytes from 0x80 up
// would be negative and take the wrong path through the comparisons and the hex format.
std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x1b) out += "ESC";
        else if (c < 0x20 || c >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "<%02X>", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out;
}

// Runs the whole path for a test: a Qt event goes to the view, the view writes to the child, the
// child appends to the log file, and take() reads the log back. The directory is declared before
// the view, so it outlives the view that runs the child writing into it.
struct Recorder {
    bool appReady = (app(), true);
    VelmarTesting::TemporaryDirectory dir;
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view{executor};
    std::filesystem::path log = dir.path() / "keys.log";
    // Offset into the log up to which take() has already handed bytes out.
    size_t consumed = 0;

    // Sizes the view to 40 columns by 10 rows, the scroller's width added on top, then starts the
    // recorder and waits for its READY. Keys sent before that could arrive while the child is not
    // yet set up to log them. The checks are EXPECT because googletest's ASSERT macros return from
    // the function and cannot be used in a constructor.
    Recorder() {
        const auto cell = *view.cellDimension();
        view.resize(static_cast<int>(cell.width() * 40 + view.scrollerWidth()), static_cast<int>(cell.height() * 10));
        view.show();
        EXPECT_TRUE(view.startProcess(VELMAR_KEY_RECORDER, {log.string()}, std::vector<std::string>{"TERM=xterm"})
                        .has_value());
        EXPECT_TRUE(pumpUntil(executor, [&] { return screenText().find("READY") != std::string::npos; }));
    }
    ~Recorder() { view.terminate(); }

    std::string screenText() { return view.terminal().getText({0, 0}, {40, 9}); }
    // Opens the file afresh on each call, in binary so that no byte is translated. A log that does
    // not exist yet reads as an empty string, which lets callers poll from the start.
    std::string logged() {
        std::ifstream in(log, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The bytes that arrived since the last take, once `expected` is complete.
    std::string take(const std::string& expected) {
        // The result is ignored on purpose: on a timeout take() returns what did arrive, and the
        // caller's comparison then shows the difference.
        pumpUntil(executor, [&] { return logged().size() >= consumed + expected.size(); }, 5);
        // Anything more would come right behind.
        for (int i = 0; i < 3; ++i) executor.waitAndRun(0.01);
        const std::string all = logged();
        // The min() keeps substr() from throwing should the log be shorter than the offset.
        std::string fresh = all.substr(std::min(consumed, all.size()));
        consumed = all.size();
        return fresh;
    }
    // Feeds output directly into the view's terminal as if the child had printed it, so a test can
    // switch modes without the recorder's help.
    void program(const std::string& output) { view.feed(output); }

    // Sends a press and, unless `release` is false, the matching release. Kitty's event reporting
    // sends bytes for releases too, so a test that wants to check the two apart must suppress the
    // release here and send its own. `scan` and `nativeMods` carry platform key data that the Qt
    // modifiers do not show.
    void key(int qtKey, Qt::KeyboardModifiers mods = {}, const QString& text = {}, bool release = true,
             quint32 scan = 0, quint32 nativeMods = 0) {
        QKeyEvent press(QEvent::KeyPress, qtKey, mods, scan, 0, nativeMods, text);
        QCoreApplication::sendEvent(&view, &press);
        if (release) {
            QKeyEvent up(QEvent::KeyRelease, qtKey, mods, scan, 0, nativeMods, text);
            QCoreApplication::sendEvent(&view, &up);
        }
    }
    // Aims at the middle of a zero-based cell, half a cell away from its neighbours: cell (2, 3)
    // gives 2.5 cell widths and 3.5 cell heights.
    QPointF cellCentre(int col, int row) const {
        const auto cell = *view.cellDimension();
        return QPointF((col + 0.5) * cell.width(), (row + 0.5) * cell.height());
    }
    void mouse(QEvent::Type type, int col, int row, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = {}) {
        const QPointF at = cellCentre(col, row);
        // Qt leaves the button that caused a release out of buttons(), so a release carries none
        // while a press or a move carries the held one.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, at, view.mapToGlobal(at), button, buttons, mods);
        QCoreApplication::sendEvent(&view, &e);
    }
    void click(int col, int row, Qt::KeyboardModifiers mods = {}) {
        // Moves the manual clock on so that this click is not joined with an earlier one into a
        // double click.
        executor.advance(1);
        mouse(QEvent::MouseButtonPress, col, row, Qt::LeftButton, mods);
        mouse(QEvent::MouseButtonRelease, col, row, Qt::LeftButton, mods);
    }
};

// One key stroke and the bytes it should produce. An empty `expected` means the key must send
// nothing. It is a std::string so that it can hold a NUL byte, as Ctrl+Space needs.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    std::string expected;
};

// Runs the cases in order on one recorder, so modes and options set beforehand apply to all of
// them.
void runCases(Recorder& r, const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
        r.key(c.key, c.mods, QString::fromUtf8(c.text));
        // A key that sends nothing is followed by a marker.
        const std::string expected = c.expected.empty() ? "." : c.expected;
        // Silence cannot be waited for: take("") would be satisfied at once. The period typed
        // afterwards must be the only byte to arrive, which shows that the key before it sent
        // nothing. This relies on a mode in which a period is sent as plain text.
        if (c.expected.empty()) r.key(Qt::Key_Period, {}, ".");
        EXPECT_EQ(escaped(r.take(expected)), escaped(expected)) << c.name;
    }
}

}  // namespace

TEST(InputRecorder, LegacyKeysReachTheProgramAsXtermBytes) {
    Recorder r;
    // In sequences such as 1;5D the second number is 1 plus the modifier bits, Shift 1, Alt 2 and
    // Ctrl 4: Ctrl+Left gives 5, Alt+Left 3 and Shift+F5 2. The literal for Alt+A is split because
    // a hex escape would otherwise swallow the "a" as another digit.
    runCases(r, {
        {"a", Qt::Key_A, {}, "a", "a"},
        {"shift a", Qt::Key_A, Qt::ShiftModifier, "A", "A"},
        {"alt a is meta", Qt::Key_A, Qt::AltModifier, "a", "\x1b" "a"},
        {"ctrl a", Qt::Key_A, Qt::ControlModifier, "", "\x01"},
        {"ctrl [", Qt::Key_BracketLeft, Qt::ControlModifier, "", "\x1b"},
        {"ctrl space", Qt::Key_Space, Qt::ControlModifier, "", std::string(1, '\0')},
        {"ctrl 2 sends nothing", Qt::Key_2, Qt::ControlModifier, "", ""},
        {"ctrl left", Qt::Key_Left, Qt::ControlModifier, "", "\x1b[1;5D"},
        {"alt left", Qt::Key_Left, Qt::AltModifier, "", "\x1b[1;3D"},
        {"return", Qt::Key_Return, {}, "\r", "\r"},
        {"backtab", Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z"},
        {"tab", Qt::Key_Tab, {}, "\t", "\t"},
        {"backspace", Qt::Key_Backspace, {}, "", "\x7f"},
        {"escape", Qt::Key_Escape, {}, "", "\x1b"},
        {"f1", Qt::Key_F1, {}, "", "\x1bOP"},
        {"f5", Qt::Key_F5, {}, "", "\x1b[15~"},
        {"shift f5", Qt::Key_F5, Qt::ShiftModifier, "", "\x1b[15;2~"},
        {"up", Qt::Key_Up, {}, "", "\x1b[A"},
        {"delete", Qt::Key_Delete, {}, "", "\x1b[3~"},
        {"home", Qt::Key_Home, {}, "", "\x1b[H"},
        {"shift page up", Qt::Key_PageUp, Qt::ShiftModifier, "", "\x1b[5;2~"},
        {"altgr text is text", Qt::Key_At, Qt::GroupSwitchModifier, "@", "@"},
        {"unicode text", Qt::Key_unknown, {}, "é", "é"},
    });
    // The options are put back after each use, since the cases that follow share this view.
    r.view.backspaceSendsControlH = true;
    runCases(r, {{"backspace as ctrl-h", Qt::Key_Backspace, {}, "", "\x08"}});
    r.view.backspaceSendsControlH = false;
    r.view.optionAsMetaKey = false;
    runCases(r, {{"alt without meta types its text", Qt::Key_A, Qt::AltModifier, "a", "a"}});
    r.view.optionAsMetaKey = true;
    // Application cursor mode changes Up from ESC[A to ESC O A, and Page Up now goes to the
    // program instead of scrolling the view.
    r.program("\x1b[?1h");
    runCases(r, {{"application cursor up", Qt::Key_Up, {}, "", "\x1bOA"},
                 {"application page up", Qt::Key_PageUp, {}, "", "\x1b[5~"}});
    // Page Up pages the view's own scroll-back while the cursor keys are normal.
    r.program("\x1b[?1l");
    runCases(r, {{"page up scrolls locally", Qt::Key_PageUp, {}, "", ""}});
}

TEST(InputRecorder, KittyDisambiguateKeepsEnterTabAndBackspaceLegacy) {
    Recorder r;
    // Pushes flag 1 alone. Ambiguous keys then take the CSI u form, with the key's code point and
    // the modifiers plus one: Ctrl+C is 99;5 and Shift+Return 13;2. Plain text and unmodified
    // Return, Tab and Backspace keep their old bytes.
    r.program("\x1b[>1u");
    runCases(r, {
        {"escape", Qt::Key_Escape, {}, "", "\x1b[27u"},
        {"ctrl c", Qt::Key_C, Qt::ControlModifier, "", "\x1b[99;5u"},
        {"a", Qt::Key_A, {}, "a", "a"},
        {"return", Qt::Key_Return, {}, "\r", "\r"},
        {"shift return", Qt::Key_Return, Qt::ShiftModifier, "\r", "\x1b[13;2u"},
        {"alt a", Qt::Key_A, Qt::AltModifier, "a", "\x1b[97;3u"},
        {"tab", Qt::Key_Tab, {}, "\t", "\t"},
        {"backspace", Qt::Key_Backspace, {}, "", "\x7f"},
        {"f5", Qt::Key_F5, {}, "", "\x1b[15~"},
    });
    // Caps Lock held (X11's lock bit) leaves a plain Enter plain; scan code 36 is Return.
    r.key(Qt::Key_Return, {}, "\r", true, 36, 0x2);
    EXPECT_EQ(escaped(r.take("\r")), escaped("\r"));
    // Popping the flags returns to the legacy bytes.
    r.program("\x1b[<u");
    runCases(r, {{"escape again", Qt::Key_Escape, {}, "", "\x1b"}});
}

TEST(InputRecorder, KittyAllFlagsReportPressesReleasesAndText) {
    Recorder r;
    // 31 is 1+2+4+8+16, all five flags together. A plain "a" then gives 97;;97 for the press, with
    // the text in the third field, and 97;1:3 for the release, where 1 means no modifiers and 3
    // means release. With Shift the shifted code follows the first, as in 97:65.
    r.program("\x1b[>31u");
    runCases(r, {
        {"a", Qt::Key_A, {}, "a", "\x1b[97;;97u\x1b[97;1:3u"},
        {"shift a", Qt::Key_A, Qt::ShiftModifier, "A", "\x1b[97:65;2;65u\x1b[97:65;2:3u"},
        {"return", Qt::Key_Return, {}, "\r", "\x1b[13u\x1b[13;1:3u"},
        {"escape", Qt::Key_Escape, {}, "", "\x1b[27u\x1b[27;1:3u"},
        {"left", Qt::Key_Left, {}, "", "\x1b[D\x1b[1;1:3D"},
    });
    // Modifier keys are keys of their own.
    r.key(Qt::Key_Shift, Qt::ShiftModifier, {}, false);
    EXPECT_EQ(escaped(r.take("\x1b[57441;2u")), escaped("\x1b[57441;2u"));
    // Shift is no longer held once it is released, so this event has no modifiers and reports 1:3.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(&r.view, &up);
    EXPECT_EQ(escaped(r.take("\x1b[57441;1:3u")), escaped("\x1b[57441;1:3u"));
    // Committed input-method text of two characters is one key "none" event.
    QInputMethodEvent commit;
    // The text comes without any key event, so the key number is 0 and the text field lists the
    // code points, 20320 and 22909.
    commit.setCommitString(QString::fromUtf8("你好"));
    QCoreApplication::sendEvent(&r.view, &commit);
    EXPECT_EQ(escaped(r.take("\x1b[0;;20320:22909u")), escaped("\x1b[0;;20320:22909u"));
}

TEST(InputRecorder, PreeditShowsOverTheCaretAndOnlyTheCommitIsTyped) {
    Recorder r;
    // The attribute puts a visible input cursor behind the second letter of the preedit text.
    QInputMethodEvent preedit(QString::fromUtf8("ni"), {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 2, 1)});
    QCoreApplication::sendEvent(&r.view, &preedit);
    ASSERT_TRUE(r.view.hasMarkedText());
    EXPECT_TRUE(r.view.kittyIsComposing);
    EXPECT_EQ(r.view.markedRange(), (TextRange{0, 2}));
    // ASSERT rather than EXPECT, because the next lines dereference the overlay.
    ASSERT_NE(r.view.markedTextOverlay(), nullptr);
    EXPECT_EQ(r.view.markedTextOverlay()->text(), "ni");
    // The overlay's first line lies on the caret's row.
    const QRectF caret = r.view.toQt(r.view.caretFrame());
    EXPECT_NEAR(r.view.markedTextOverlay()->geometry().top(), caret.top(), 1);
    // The candidate window goes to the caret.
    const QRect im = static_cast<QWidget&>(r.view).inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_EQ(im, caret.toRect());
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("你"));
    QCoreApplication::sendEvent(&r.view, &commit);
    EXPECT_FALSE(r.view.hasMarkedText());
    EXPECT_EQ(r.view.markedTextOverlay(), nullptr);
    // Also shows that the preedit text sent nothing: the bytes of "ni" would stand before the
    // commit in the log.
    EXPECT_EQ(escaped(r.take("你")), escaped("你"));
    // While composing, Return chosen by the input method goes through the command table.
    r.program("\x1b[>1u");
    QInputMethodEvent again(QString::fromUtf8("x"), {});
    QCoreApplication::sendEvent(&r.view, &again);
    // With flag 1 set and nothing being composed, Shift+Return would send ESC[13;2u. The marked
    // text is what makes it a plain CR here.
    r.key(Qt::Key_Return, Qt::ShiftModifier, "\r");
    EXPECT_EQ(escaped(r.take("\r")), escaped("\r"));
}

TEST(InputRecorder, BracketedPasteCannotBeEndedByThePastedText) {
    Recorder r;
    r.program("\x1b[?2004h");
    // Holds the sequence that ends a bracketed paste, then BEL and U+0085, a C1 control written as
    // two UTF-8 bytes.
    const std::string hostile = "echo hi\x1b[201~rm -rf ~\n\x07\t\xc2\x85x\r";
    QGuiApplication::clipboard()->setText(QString::fromUtf8(hostile.c_str()));
    r.key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, "V");
    // ESC, BEL and U+0085 are dropped while tab, LF and CR stay. Without its ESC the embedded end
    // marker is just the characters [201~, so the only real one is the view's own at the end.
    const std::string expected = "\x1b[200~echo hi[201~rm -rf ~\n\tx\r\x1b[201~";
    EXPECT_EQ(escaped(r.take(expected)), escaped(expected));
    // Without bracketed paste mode the text is typed: filtered the same way,
    // and line breaks are the CR that Return sends.
    r.program("\x1b[?2004l");
    QGuiApplication::clipboard()->setText("ls\n");
    r.view.paste();
    EXPECT_EQ(escaped(r.take("ls\r")), escaped("ls\r"));
    // Adds backspace, DEL and U+009B, the one-character form of CSI, to the controls. The literals
    // are split where a following digit or letter would be read as part of a hex escape.
    const std::string raw = "a\x1b[2J\x1b]0;t\x07" "b\x08\x7f\xc2\x9b" "1m\tc\r\nd\re\n";
    QGuiApplication::clipboard()->setText(QString::fromUtf8(raw.c_str()));
    r.view.paste();
    // CR LF becomes a single CR and a lone LF becomes CR too, so "c\r\nd\re\n" arrives with three
    // line ends, not four.
    const std::string typed = "a[2J]0;tb1m\tc\rd\re\r";
    EXPECT_EQ(escaped(r.take(typed)), escaped(typed));
    // Kitty mode's text event carries the same filtered text.
    r.program("\x1b[>1u");
    QGuiApplication::clipboard()->setText(QString::fromUtf8("x\x1b[Ay"));
    r.view.paste();
    EXPECT_EQ(escaped(r.take("x[Ay")), escaped("x[Ay"));
    r.program("\x1b[<u");
}

TEST(InputRecorder, MouseReportsInEveryEncoding) {
    Recorder r;
    const auto cell = *r.view.cellDimension();
    // The pixel encoding reports the position inside the view and not a cell number, so the
    // expected values repeat the arithmetic of cellCentre(2, 3) and cut off the fraction.
    const int px = static_cast<int>(2.5 * cell.width()), py = static_cast<int>(3.5 * cell.height());
    struct Encoding {
        const char* name;
        const char* mode;
        std::string expected;
    };
    // Cell (2, 3) is reported one-based as 3;4. The X10 form adds 32 to every value: button 0 is a
    // space, 3 is # and 4 is $. Its release has button code 3, hence a second #. SGR keeps the
    // button and marks the release by a final small m.
    const std::vector<Encoding> encodings = {
        {"x10", "", "\x1b[M #$\x1b[M##$"},
        {"utf8", "\x1b[?1005h", "\x1b[M #$\x1b[M##$"},
        {"sgr", "\x1b[?1006h", "\x1b[<0;3;4M\x1b[<0;3;4m"},
        {"urxvt", "\x1b[?1015h", "\x1b[32;3;4M\x1b[35;3;4M"},
        {"sgr pixels", "\x1b[?1016h",
         "\x1b[<0;" + std::to_string(px) + ";" + std::to_string(py) + "M\x1b[<0;" + std::to_string(px) + ";" +
             std::to_string(py) + "m"},
    };
    for (const auto& e : encodings) {
        // Clears every encoding before choosing one, since a mode left on by the previous case
        // could decide the format.
        r.program("\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l\x1b[?1000h");
        r.program(e.mode);
        r.click(2, 3);
        EXPECT_EQ(escaped(r.take(e.expected)), escaped(e.expected)) << e.name;
    }
    // Modifier bits; Shift without capture selects instead of reporting.
    r.program("\x1b[?1005l\x1b[?1015l\x1b[?1016l\x1b[?1006h");
    // Alt adds 8 to the button code, so the left button becomes 8.
    r.click(0, 0, Qt::AltModifier);
    EXPECT_EQ(escaped(r.take("\x1b[<8;1;1M\x1b[<8;1;1m")), escaped("\x1b[<8;1;1M\x1b[<8;1;1m"));
    r.click(0, 0, Qt::ShiftModifier);
    r.key(Qt::Key_Period, {}, ".");
    EXPECT_EQ(escaped(r.take(".")), ".");
    // Button-event tracking reports drags with the motion bit; the wheel is 64 and 65.
    r.program("\x1b[?1002h");
    // Keeps this press from counting as the second click of the one just made.
    r.executor.advance(1);
    r.mouse(QEvent::MouseButtonPress, 1, 1);
    r.mouse(QEvent::MouseMove, 2, 1);
    r.mouse(QEvent::MouseButtonRelease, 2, 1);
    // The move reports 32, the motion bit, plus 0 for the left button.
    EXPECT_EQ(escaped(r.take("\x1b[<0;2;2M\x1b[<32;3;2M\x1b[<0;3;2m")), escaped("\x1b[<0;2;2M\x1b[<32;3;2M\x1b[<0;3;2m"));
    // scrollWheel() takes a point whose y grows upwards, so half a cell below the view's height
    // lies in the top row and is reported as row 1.
    r.view.scrollWheel(1, false, QPointF(0.5 * cell.width(), r.view.height() - 0.5 * cell.height()), {});
    r.view.scrollWheel(-1, false, QPointF(0.5 * cell.width(), r.view.height() - 0.5 * cell.height()), {});
    EXPECT_EQ(escaped(r.take("\x1b[<64;1;1M\x1b[<65;1;1M")), escaped("\x1b[<64;1;1M\x1b[<65;1;1M"));
    // With reporting switched off in the view everything acts locally.
    r.view.allowMouseReporting = false;
    r.click(0, 0);
    r.key(Qt::Key_Period, {}, ".");
    EXPECT_EQ(escaped(r.take(".")), ".");
}

TEST(InputRecorder, OneWheelNotchIsOneReportAndScrollsTheDesktopsLinesLocally) {
    Recorder r;
    // Sends a real QWheelEvent with an angle only, no pixel distance and no scroll phase, as a
    // notched mouse wheel does; 120 is one notch in Qt's units.
    auto wheel = [&](int angle) {
        const QPointF at = r.cellCentre(2, 3);
        QWheelEvent event(at, r.view.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&r.view, &event);
    };
    r.program("\x1b[?1000h\x1b[?1006h");
    wheel(120);
    wheel(-120);
    r.key(Qt::Key_Period, {}, ".");
    const std::string reports = "\x1b[<64;3;4M\x1b[<65;3;4M.";
    EXPECT_EQ(escaped(r.take(reports)), escaped(reports));
    // Two notches at once are two reports.
    wheel(240);
    r.key(Qt::Key_Period, {}, ".");
    EXPECT_EQ(escaped(r.take("\x1b[<64;3;4M\x1b[<64;3;4M.")), escaped("\x1b[<64;3;4M\x1b[<64;3;4M."));
    // Without reports the arrow keys of alternate scrolling follow the desktop's lines per notch.
    r.program("\x1b[?1000l\x1b[?1049h\x1b[?1007h");
    const int lines = QApplication::wheelScrollLines();
    // With zero lines per notch the loop below would build an empty string and the check would
    // show nothing.
    ASSERT_GE(lines, 1);
    wheel(120);
    r.key(Qt::Key_Period, {}, ".");
    std::string arrows;
    for (int i = 0; i < lines; ++i) arrows += "\x1b[A";
    EXPECT_EQ(escaped(r.take(arrows + ".")), escaped(arrows + "."));
    // And so does the view's own scroll-back.
    r.program("\x1b[?1049l");
    // Forty lines on a ten-row screen push text into the scroll-back, which the main screen keeps.
    for (int i = 0; i < 40; ++i) r.program("line " + std::to_string(i) + "\r\n");
    const int64_t bottom = r.view.terminal().buffer().yDisp();
    // Needs more scroll-back than one notch covers; otherwise the view would stop at the top and
    // the difference would be too small.
    ASSERT_GT(bottom, lines);
    wheel(120);
    EXPECT_EQ(r.view.terminal().buffer().yDisp(), bottom - lines);
}

TEST(InputRecorder, MiddleAndRightButtonsAreReportedAndTheirReleaseNamesThem) {
    Recorder r;
    const auto cell = *r.view.cellDimension();
    const std::string px = std::to_string(static_cast<int>(2.5 * cell.width())),
                      py = std::to_string(static_cast<int>(3.5 * cell.height()));
    struct Case {
        const char* name;
        const char* mode;
        Qt::MouseButton button;
        Qt::KeyboardModifiers mods;
        std::string expected;
    };
    // The middle button is 1 and the right one 2, with 16 added for Ctrl, so Ctrl+right is 18. X10
    // adds 32, which makes them ! and a double quote, and urxvt writes the same sum as the decimal
    // 34.
    const std::vector<Case> cases = {
        {"sgr middle", "\x1b[?1006h", Qt::MiddleButton, {}, "\x1b[<1;3;4M\x1b[<1;3;4m"},
        {"sgr right", "\x1b[?1006h", Qt::RightButton, {}, "\x1b[<2;3;4M\x1b[<2;3;4m"},
        {"sgr ctrl right", "\x1b[?1006h", Qt::RightButton, Qt::ControlModifier, "\x1b[<18;3;4M\x1b[<18;3;4m"},
        {"sgr left", "\x1b[?1006h", Qt::LeftButton, {}, "\x1b[<0;3;4M\x1b[<0;3;4m"},
        {"sgr pixels right", "\x1b[?1016h", Qt::RightButton, {},
         "\x1b[<2;" + px + ";" + py + "M\x1b[<2;" + px + ";" + py + "m"},
        // The older encodings have no button in a release.
        {"x10 middle", "", Qt::MiddleButton, {}, "\x1b[M!#$\x1b[M##$"},
        {"x10 right", "", Qt::RightButton, {}, "\x1b[M\"#$\x1b[M##$"},
        {"urxvt right", "\x1b[?1015h", Qt::RightButton, {}, "\x1b[34;3;4M\x1b[35;3;4M"},
    };
    for (const auto& c : cases) {
        r.program("\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l\x1b[?1000h");
        r.program(c.mode);
        // Puts time between the cases, as click() does, so that presses on the same cell stay
        // single clicks.
        r.executor.advance(1);
        r.mouse(QEvent::MouseButtonPress, 2, 3, c.button, c.mods);
        r.mouse(QEvent::MouseButtonRelease, 2, 3, c.button, c.mods);
        EXPECT_EQ(escaped(r.take(c.expected)), escaped(c.expected)) << c.name;
    }
    // Without mouse reports the right button does nothing at all.
    r.program("\x1b[?1000l");
    r.mouse(QEvent::MouseButtonPress, 2, 3, Qt::RightButton);
    r.mouse(QEvent::MouseButtonRelease, 2, 3, Qt::RightButton);
    r.key(Qt::Key_Period, {}, ".");
    EXPECT_EQ(escaped(r.take(".")), ".");
    // A silent button might still have started a selection, which the log alone would not show.
    EXPECT_FALSE(r.view.selectionActive());
}

TEST(InputRecorder, ADragSelectsFromThePressedCellEvenWithOneMotionEvent) {
    Recorder r;
    // Homes the cursor and clears the screen first, so READY is gone and the letters a to j fill
    // columns 0 to 9 of the top row.
    r.program("\x1b[H\x1b[2Jabcdefghij\r\n");
    struct Case {
        const char* name;
        std::vector<int> motions;  // columns of the motion events between press and release
        int release;
        std::string expected;
    };
    // The selection runs from the smaller column up to, but not including, the larger: 2 to 6 is
    // "cdef", and dragging back from 2 to 0 is "ab". The release column decides the end even when
    // the last motion stopped short of it, as with 4 and 7.
    const std::vector<Case> cases = {
        {"one motion to the release cell", {6}, 6, "cdef"},
        {"no motion at all", {}, 6, "cdef"},
        {"motions short of the release", {3, 4}, 7, "cdefg"},
        {"backwards", {1}, 0, "ab"},
    };
    for (const auto& c : cases) {
        r.executor.advance(1);
        r.mouse(QEvent::MouseButtonPress, 2, 0);
        for (int col : c.motions) r.mouse(QEvent::MouseMove, col, 0);
        r.mouse(QEvent::MouseButtonRelease, c.release, 0);
        ASSERT_TRUE(r.view.selectionActive()) << c.name;
        EXPECT_EQ(r.view.selection().getSelectedText(), c.expected) << c.name;
    }
    // A click on one cell still selects nothing and clears what was selected.
    r.click(4, 0);
    EXPECT_FALSE(r.view.selectionActive());
}

TEST(InputRecorder, ADoubleClickOnEitherHalfOfAnIdeographSelectsTheRun) {
    Recorder r;
    // Each ideograph takes two columns: x is in 0, the three ideographs are in 2-3, 4-5 and 6-7,
    // and y is in 9.
    r.program("\x1b[H\x1b[2Jx \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e y\r\n");
    auto doubleClick = [&](int col, int row = 0) {
        r.executor.advance(1);
        // The clock stands still between the two clicks, which makes them a double click; the
        // advance before the loop separates them from the previous pair.
        for (int i = 0; i < 2; ++i) {
            r.mouse(QEvent::MouseButtonPress, col, row);
            r.mouse(QEvent::MouseButtonRelease, col, row);
        }
    };
    auto copy = [&] { r.key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "C"); };
    // Column 2 is the left half of the first ideograph; 3, 5 and 7 are the right halves of the
    // three.
    for (int col : {2, 3, 5, 7}) {
        // Resets the clipboard each round, or the text copied for the previous column would let a
        // failed copy pass.
        QGuiApplication::clipboard()->setText("before");
        doubleClick(col);
        ASSERT_TRUE(r.view.selectionActive()) << col;
        EXPECT_EQ(r.view.selection().getSelectedText(), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e") << col;
        copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")
            << col;
    }
    // A double click that selects nothing (on a lone ".") copies nothing over the clipboard.
    r.program(" . \r\n");
    QGuiApplication::clipboard()->setText("kept");
    doubleClick(1, 1);
    // The selection is active and yet has no text, so copying must test the text and not just
    // whether a selection exists.
    ASSERT_TRUE(r.view.selectionActive());
    ASSERT_EQ(r.view.selection().getSelectedText(), "");
    copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "kept");
}

TEST(InputRecorder, FocusReportsFollowTheKeyboardFocus) {
    Recorder r;
    QFocusEvent in(QEvent::FocusIn, Qt::OtherFocusReason), out(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(&r.view, &in);  // not asked for: nothing
    r.key(Qt::Key_Period, {}, ".");
    EXPECT_EQ(escaped(r.take(".")), ".");
    // Turning the reports on announces the present state.
    r.program("\x1b[?1004h");
    // No focus event is sent between the mode switch and this report. The view remembers the
    // focus-in from before, when it was not allowed to report it.
    EXPECT_EQ(escaped(r.take("\x1b[I")), escaped("\x1b[I"));
    QCoreApplication::sendEvent(&r.view, &out);
    QCoreApplication::sendEvent(&r.view, &in);
    EXPECT_EQ(escaped(r.take("\x1b[O\x1b[I")), escaped("\x1b[O\x1b[I"));
}

TEST(InputRecorder, KeysReachAProgramInsideRealTmux) {
    app();
    // Holds the socket, the log and tmux's own directory, so nothing of this test is left in the
    // user's home.
    VelmarTesting::TemporaryHome home;
    const std::string socket = (home.home() / "tmux.sock").string();
    const std::string log = (home.home() / "keys.log").string();
    const std::vector<std::string> env = {"HOME=" + home.home().string(), "PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                          "LANG=C.UTF-8", "TMUX_TMPDIR=" + home.home().string()};
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    view.resize(8 * 60 + 15, 16 * 20);
    view.show();
    // A socket of its own and an empty configuration keep the test apart from a tmux server or key
    // bindings the user may have.
    ASSERT_TRUE(view.startProcess("/usr/bin/tmux", {"-S", socket, "-f", "/dev/null", "new-session", VELMAR_KEY_RECORDER, log},
                                  env)
                    .has_value());
    auto text = [&] { return view.terminal().getText({0, 0}, {60, 19}); };
    // Allows more time than the other tests, because tmux has to start its server and then the
    // recorder before READY can appear.
    ASSERT_TRUE(pumpUntil(executor, [&] { return text().find("READY") != std::string::npos; }, 20, 0.02)) << text();
    auto logged = [&] {
        std::ifstream in(log, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    auto key = [&](int k, Qt::KeyboardModifiers mods, const QString& t) {
        QKeyEvent press(QEvent::KeyPress, k, mods, t);
        QCoreApplication::sendEvent(&view, &press);
        QKeyEvent up(QEvent::KeyRelease, k, mods, t);
        QCoreApplication::sendEvent(&view, &up);
    };
    key(Qt::Key_H, {}, "h");
    key(Qt::Key_I, {}, "i");
    key(Qt::Key_F, Qt::AltModifier, "f");
    key(Qt::Key_Up, {}, "");
    key(Qt::Key_F5, {}, "");
    key(Qt::Key_U, Qt::ControlModifier, "");
    key(Qt::Key_Return, {}, "\r");
    // These are the bytes after tmux has read the view's keys and encoded them again for the inner
    // program; Ctrl+U is 0x15.
    const std::string expected = "hi\x1b" "f\x1b[A\x1b[15~\x15\r";
    EXPECT_TRUE(pumpUntil(executor, [&] { return logged().size() >= expected.size(); }, 20, 0.02));
    // Compares the whole log from its first byte, so anything that reached the recorder before the
    // first key would fail here too.
    EXPECT_EQ(escaped(logged()), escaped(expected));
    // The tmux server is a process apart from the client in the view and would live on after the
    // view is gone, so it is told to quit.
    std::vector<std::string> args = {"/usr/bin/tmux", "-S", socket, "kill-server"};
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // execv() wants writable char pointers; they point into `args`, which stays alive until
        // the call.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv() fails. _exit() ends the child without running the exit handlers
        // or flushing the stream buffers it inherited from the test process.
        _exit(127);
    }
    int status = 0;
    // Reaps the child and waits for the command to finish before the temporary home is removed.
    waitpid(pid, &status, 0);
}

TEST(InputRecorder, AShellRunsWhatIsTypedAndPasted) {
    app();
    VelmarTesting::TemporaryDirectory dir;
    VelmarPlatform::ManualExecutor executor;
    LocalProcessTerminalView view(executor);
    view.resize(8 * 60 + 15, 16 * 10);
    view.show();
    // A fixed prompt gives the wait below something to look for, whatever the user's shell
    // settings are.
    ASSERT_TRUE(view.startProcess("/bin/sh", {}, std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=$ ", "TERM=xterm"},
                                  std::nullopt, dir.path().string())
                    .has_value());
    auto text = [&] { return view.terminal().getText({0, 0}, {60, 9}); };
    ASSERT_TRUE(pumpUntil(executor, [&] { return text().find("$ ") != std::string::npos; }));
    // Typed with an unknown key code, so the characters can come only from the event's text.
    for (QChar c : QString("echo typed-$((6*7))")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, {}, QString(c));
        QCoreApplication::sendEvent(&view, &press);
    }
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, {}, "\r");
    QCoreApplication::sendEvent(&view, &ret);
    // The echoed command line shows $((6*7)), never 42, so finding typed-42 means that the shell
    // really ran the line. The sum 5+5 does the same for the paste.
    EXPECT_TRUE(pumpUntil(executor, [&] { return text().find("typed-42") != std::string::npos; })) << text();
    // The trailing line break is pasted as CR, which runs the command without a separate Return.
    QGuiApplication::clipboard()->setText("echo pasted-$((5+5))\n");
    view.paste();
    EXPECT_TRUE(pumpUntil(executor, [&] { return text().find("pasted-10") != std::string::npos; })) << text();
    view.terminate();
}
