// Keys held as the X server repeats them, on Qt's own controls: the
// program's rule tells the repeats, which Qt mostly leaves unflagged.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <qpa/qwindowsysteminterface.h>

#include <string>

#include "FieldWindow.h"
#include "HeldKeys.h"
#include "KitViewsApplication.h"
#include "ScreenReaderBridge.h"
#include "Velmarix/Kit/views/InputRules.h"

namespace {

using VelmarixTesting::X11Keyboard;
using VelmarixTesting::x11Key;

using Window = VelmarixKitTesting::FieldWindow;

// A dialog whose default button accepts it.
struct OkDialog {
    QDialog dialog;
    int accepted = 0;

    explicit OkDialog(QWidget* parent) : dialog(parent) {
        auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
        ok->setDefault(true);
        (new QVBoxLayout(&dialog))->addWidget(ok);
        QObject::connect(&dialog, &QDialog::accepted, [this] { ++accepted; });
        QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    }
};

// Space held on a button clicks it once, not at every repeat; pressed twice,
// 150 ms apart, twice. A letter held in a field types every repeat.
TEST(HeldKeys, AButtonClicksOnceForAHeldSpaceAndAFieldTypesEveryRepeat) {
    for (const bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "the repeats flagged" : "the repeats as Qt mostly leaves them");
        Window w;
        w.button->setFocus();
        X11Keyboard keys;
        keys.hold(x11Key(Qt::Key_Space), 34, {}, {}, flagged);
        EXPECT_EQ(w.clicks, 1);
        keys.wait(150);
        keys.tap(x11Key(Qt::Key_Space));
        keys.wait(150);
        keys.tap(x11Key(Qt::Key_Space));
        EXPECT_EQ(w.clicks, 3);
        w.field->setFocus();
        keys.hold(x11Key(Qt::Key_A), 20, {}, {}, flagged);
        EXPECT_EQ(w.field->text(), QString(21, 'a'));
    }
}

// Return held on a dialog's default button accepts the dialog once, and its
// repeats do not go on to the field that has the focus once it is gone;
// Return held in the field itself acts at every repeat, as Qt's field does.
TEST(HeldKeys, TheRepeatsOfReturnReachOnlyWhatHadTheFocusAtItsPress) {
    Window w;
    w.field->setFocus();
    OkDialog ok(&w.window);
    QDialog& dialog = ok.dialog;
    const int& accepted = ok.accepted;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    X11Keyboard keys;
    // The window manager gives the window its focus back as the dialog goes.
    keys.hold(x11Key(Qt::Key_Return), 34, {}, [&](int) {
        QApplication::processEvents();
        if (!dialog.isVisible() && QApplication::activeWindow() != &w.window) {
            QApplication::setActiveWindow(&w.window);
            w.field->setFocus();
        }
    });
    EXPECT_EQ(accepted, 1);
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(QApplication::focusWidget(), w.field);
    EXPECT_EQ(w.returns, 0);
    keys.wait(150);
    keys.hold(x11Key(Qt::Key_Return), 10);
    EXPECT_EQ(w.returns, 11);
}

// A key held while the keyboard went to another program, released there,
// and pressed again back here, where Qt flags the press as a repeat: that
// press acts.
TEST(HeldKeys, APressAfterTheKeyboardCameBackActsThoughQtFlagsIt) {
    Window w;
    w.field->setFocus();
    X11Keyboard keys;
    const auto returnKey = x11Key(Qt::Key_Return);
    const auto active = [](bool active) {
        QWindowSystemInterface::handleApplicationStateChanged(active ? Qt::ApplicationActive : Qt::ApplicationInactive,
                                                              true);
        QWindowSystemInterface::flushWindowSystemEvents();
        QApplication::processEvents();
    };
    // Released while another program has the keyboard.
    keys.hold(returnKey, 10, {}, [&](int repeat) {
        if (repeat == 10) active(false);
    });
    EXPECT_EQ(w.returns, 11);
    active(true);
    keys.wait(400);
    keys.pressFlagged(returnKey);
    keys.wait(80);
    keys.release(returnKey);
    EXPECT_EQ(w.returns, 12);
}

// A key Qt flags as a repeat though the program never saw it go down (Qt's
// xcb flags the first press after the keyboard came back): the press is
// fresh, and Qt's own button sees it so, flag cleared, and clicks.
TEST(HeldKeys, AFreshPressQtFlagsReachesQtsButtonUnflagged) {
    Window w;
    w.button->setFocus();
    X11Keyboard keys;
    keys.pressFlagged(x11Key(Qt::Key_Space));
    keys.wait(80);
    keys.release(x11Key(Qt::Key_Space));
    EXPECT_EQ(w.clicks, 1);
}

// The keyboard leaves the window for a moment (a window manager's switcher
// grabs it) while a key is held, and the key is released there: the X
// server's focus-out ends the key, so the next press acts as a fresh one,
// though Qt never made the application inactive. A key still held through
// a focus-out, a grab's (the program's own, a window manager's short one)
// or the keyboard's gone and back, keeps repeating where it was pressed:
// Return as Down, every press reaching the widget.
TEST(HeldKeys, TheKeyboardLeavingTheWindowEndsTheKeysHeld) {
    struct Presses final : QWidget {
        int fresh = 0, all = 0;
        void keyPressEvent(QKeyEvent* e) override {
            ++all;
            if (!e->isAutoRepeat()) ++fresh;
        }
    };
    VelmarixKitTesting::withInputRules();
    Presses presses;
    presses.setFocusPolicy(Qt::StrongFocus);
    presses.show();
    QApplication::setActiveWindow(&presses);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&presses));
    presses.setFocus();
    // The X server's FocusOut, as Qt's xcb offers it to native filters:
    // detail NotifyNonlinear.
    enum Mode : unsigned char { normal = 0, grab = 1, whileGrabbed = 3 };
    const auto focusOut = [](Mode mode) {
        unsigned char event[32] = {10, 3};
        event[8] = mode;
        qintptr result = 0;
        QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
    };
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "the keyboard left" : "it stayed");
        presses.fresh = 0;
        X11Keyboard keys;
        keys.press(x11Key(Qt::Key_Return));
        if (leaves) focusOut(grab);
        keys.wait(100);
        keys.press(x11Key(Qt::Key_Return));
        keys.wait(80);
        keys.release(x11Key(Qt::Key_Return));
        EXPECT_EQ(presses.fresh, leaves ? 2 : 1);
    }
    const struct {
        const char* name;
        Mode mode;
    } focusOuts[] = {{"a grab's focus-out", grab},
                     {"a focus-out while grabbed", whileGrabbed},
                     {"the keyboard gone and back", normal}};
    for (const auto& out : focusOuts)
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Down}) {
            SCOPED_TRACE(std::string(out.name) + (key == Qt::Key_Return ? ", Return" : ", Down"));
            presses.fresh = presses.all = 0;
            X11Keyboard keys;
            keys.hold(x11Key(key), 10, {}, [&](int repeat) {
                if (repeat == 3) focusOut(out.mode);
            });
            EXPECT_EQ(presses.all, 11);
            EXPECT_EQ(presses.fresh, 1);
        }
}

// Return on a button that opens a modal dialog at once: its release goes to
// the window the dialog now blocks, where Qt throws it away; the user's next
// Return, on the dialog's default button, accepts the dialog.
TEST(HeldKeys, AReleaseThrownAwayForABlockedWindowStillEndsTheKey) {
    Window w;
    OkDialog ok(&w.window);
    QDialog& dialog = ok.dialog;
    const int& accepted = ok.accepted;
    dialog.setModal(true);
    w.button->setAutoDefault(true);
    QObject::connect(w.button, &QPushButton::clicked, &dialog, [&] {
        dialog.open();
        QApplication::setActiveWindow(&dialog);
    });
    w.button->setFocus();
    X11Keyboard keys(w.window.windowHandle());
    const auto returnKey = x11Key(Qt::Key_Return);
    keys.press(returnKey);
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    keys.wait(80);
    keys.release(returnKey);
    keys.target(dialog.windowHandle());
    keys.wait(150);
    keys.tap(returnKey);
    EXPECT_EQ(accepted, 1);
    EXPECT_FALSE(dialog.isVisible());
}

// Keys typed while the window is busy behind one that opens a modal dialog:
// the platform sent them to the window the dialog now blocks, where Qt
// would throw them away; they go to the dialog's field, in order.
TEST(HeldKeys, KeysQueuedBehindAKeyThatOpensADialogReachItsField) {
    Window w;
    QDialog dialog(&w.window);
    dialog.setModal(true);
    auto* name = new QLineEdit(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(name);
    w.button->setAutoDefault(true);
    QObject::connect(w.button, &QPushButton::clicked, &dialog, [&] {
        dialog.open();
        name->setFocus();
    });
    w.button->setFocus();
    X11Keyboard keys(w.window.windowHandle());
    keys.busy(true);
    keys.tap(x11Key(Qt::Key_Return));
    for (const Qt::Key letter : {Qt::Key_A, Qt::Key_B, Qt::Key_C}) {
        keys.wait(60);
        keys.tap(x11Key(letter));
    }
    keys.busy(false);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("abc"));
    EXPECT_TRUE(w.field->text().isEmpty());
}

// Letters typed in one field, then a click on another, while a screen
// reader answers each key late: the click acts after the letters, which all
// reach the field they were typed into.
TEST(HeldKeys, AClickBehindKeysThatWaitForAScreenReaderActsAfterThem) {
    Window w;
    auto* other = new QLineEdit(&w.window);
    w.window.layout()->addWidget(other);
    QApplication::processEvents();
    w.field->setFocus();
    VelmarixTesting::ScreenReaderBridge reader(VelmarixTesting::ScreenReaderBridge::Answer::later);
    QWindow* window = w.window.windowHandle();
    X11Keyboard keys(window);
    keys.busy(true);
    for (const Qt::Key letter : {Qt::Key_A, Qt::Key_B, Qt::Key_C}) {
        keys.tap(x11Key(letter));
        keys.wait(60);
    }
    const QPointF at = other->mapTo(&w.window, other->rect().center());
    const QPointF global = w.window.mapToGlobal(at);
    QWindowSystemInterface::handleMouseEvent(window, keys.now(), at, global, Qt::LeftButton, Qt::LeftButton,
                                             QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent(window, keys.now() + 80, at, global, Qt::NoButton, Qt::LeftButton,
                                             QEvent::MouseButtonRelease);
    keys.busy(false);
    reader.answerAll();
    EXPECT_EQ(w.field->text(), QStringLiteral("abc"));
    EXPECT_TRUE(other->text().isEmpty());
    EXPECT_TRUE(other->hasFocus());
}

// A screen reader's bridge that began to listen after the program's rules
// sees the platform's keys first, but the rule that tells repeats goes
// ahead of it again: Space held on a button through the bridge clicks once.
TEST(HeldKeys, TheRuleForRepeatsGoesAheadOfAScreenReadersBridge) {
    Window w;
    w.button->setFocus();
    VelmarixTesting::ScreenReaderBridge reader;
    X11Keyboard keys;
    keys.hold(x11Key(Qt::Key_Space), 20);
    EXPECT_EQ(w.clicks, 1);
}

}  // namespace
