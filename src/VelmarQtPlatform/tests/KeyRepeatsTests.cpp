// The one answer to "is this key-down a repeat", for key events handed over
// as the platforms give them.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

#include <cstdint>
#include <string>
#include <vector>

#include "VelmarQtPlatform/KeyEvent.h"
#include "VelmarQtPlatform/KeyRepeats.h"

using namespace VelmarQtPlatform;

namespace {

void app() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "VelmarQtPlatformTests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
    KeyRepeats::install();
}

// Each press it gets: 'p' for a press, 'r' for a repeat as the translated
// event says, and whether Qt's own flag says so too.
struct Window : QWindow {
    std::string presses;
    bool flagsAgree = true;
    void keyPressEvent(QKeyEvent* e) override {
        const auto translated = KeyEventTranslator::translate(*e);
        const bool repeat = translated && translated->isRepeat;
        presses += repeat ? 'r' : 'p';
        if (e->isAutoRepeat() != repeat) flagsAgree = false;
    }
};

// Return on X11: keycode 36, its keysym.
void send(QWindow* w, QEvent::Type type, unsigned long time, bool flagged = false, quint32 scan = 36) {
    QWindowSystemInterface::handleExtendedKeyEvent(w, time, type, Qt::Key_Return, Qt::NoModifier, scan,
                                                   scan ? 0xff0d : 0, 0, QStringLiteral("\r"), flagged);
    QWindowSystemInterface::flushWindowSystemEvents();
}

// The X server's FocusOut, as Qt's xcb offers it to native filters.
enum class FocusOut { none, grab, whileGrabbed, normal, inferior };

void focusOut(FocusOut kind) {
    // Detail NotifyNonlinear (NotifyInferior: the focus moved into a child
    // window); mode NotifyNormal, NotifyGrab or NotifyWhileGrabbed.
    unsigned char event[32] = {10, kind == FocusOut::inferior ? std::uint8_t{2} : std::uint8_t{3}};
    event[8] = kind == FocusOut::grab ? 1 : kind == FocusOut::whileGrabbed ? 3 : 0;
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
}

unsigned long serverTime = 9'000'000;

}  // namespace

TEST(KeyRepeats, TellsTheRepeatsOfAHeldKeyHoweverThePlatformFlagsThem) {
    app();
    constexpr auto P = QEvent::KeyPress;
    constexpr auto R = QEvent::KeyRelease;
    struct Step {
        QEvent::Type type;
        unsigned long after;  // milliseconds after the step before
        bool flagged = false;
        FocusOut before = FocusOut::none;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string presses;
    };
    const std::vector<Case> cases = {
        {"X11's pairs, unflagged", {{P, 0}, {R, 660}, {P, 0}, {R, 40}, {P, 0}, {R, 40}}, "prr"},
        {"X11's pairs, flagged", {{P, 0}, {R, 660, true}, {P, 0, true}, {R, 40}}, "pr"},
        {"some flagged, some not", {{P, 0}, {R, 660}, {P, 0}, {R, 40, true}, {P, 0, true}, {R, 40}, {P, 0}, {R, 40}},
         "prrr"},
        {"presses alone (detectable auto-repeat)", {{P, 0}, {P, 660}, {P, 40}, {R, 40}}, "prr"},
        {"pressed again", {{P, 0}, {R, 80}, {P, 150}, {R, 80}, {P, 1}, {R, 80}}, "ppp"},
        {"pressed long after a release that never came", {{P, 0}, {P, 5000}, {R, 80}}, "pp"},
        // The keyboard left the window, or may have (a grab: the window
        // manager's switcher), while the key was held: a release may have
        // gone elsewhere. The server's pairs show the key still held, its
        // press alone that it was pressed anew.
        {"X11's pairs, a grab's focus-out between",
         {{P, 0}, {R, 660}, {P, 0}, {R, 40, false, FocusOut::grab}, {P, 0}, {R, 40}, {P, 0}, {R, 40}}, "prrr"},
        {"X11's pairs, a focus-out while grabbed between",
         {{P, 0}, {R, 660}, {P, 0}, {R, 40, false, FocusOut::whileGrabbed}, {P, 0}, {R, 40}}, "prr"},
        {"X11's pairs, the keyboard away and back between",
         {{P, 0}, {R, 660}, {P, 0}, {R, 40, false, FocusOut::normal}, {P, 0}, {R, 40}}, "prr"},
        {"released during a grab", {{P, 0}, {P, 100, false, FocusOut::grab}, {R, 80}}, "pp"},
        {"released in another program", {{P, 0}, {P, 100, false, FocusOut::normal}, {R, 80}}, "pp"},
        {"presses alone, the focus moved into a child window between",
         {{P, 0}, {P, 660, false, FocusOut::inferior}, {P, 40}, {R, 40}}, "prr"},
    };
    for (const bool scanCodes : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (scanCodes ? "" : ", no scan codes"));
            Window window;
            window.show();
            window.requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            serverTime += 10'000;
            for (const auto& s : c.steps) {
                if (s.before != FocusOut::none) focusOut(s.before);
                serverTime += s.after;
                send(&window, s.type, serverTime, s.flagged, scanCodes ? 36 : 0);
            }
            EXPECT_EQ(window.presses, c.presses);
            EXPECT_TRUE(window.flagsAgree) << "Qt's flag set where the rule tells a repeat";
        }
}

// Events without a time stamp (a screen reader's copies, Qt's test keys to a
// widget) are never paired by it; a copy made of a press says what its flag
// says.
TEST(KeyRepeats, KeysWithoutTimeStampsAndCopiesKeepTheirOwnFlag) {
    app();
    Window window;
    window.show();
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (int i = 0; i < 3; ++i) {
        send(&window, QEvent::KeyPress, 0);
        send(&window, QEvent::KeyRelease, 0);
    }
    EXPECT_EQ(window.presses, "ppp");
    for (const bool flagged : {false, true}) {
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 36, 0xff0d, 0, QStringLiteral("\r"), flagged);
        EXPECT_EQ(KeyRepeats::isRepeat(copy), flagged);
    }
}
