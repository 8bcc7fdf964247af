// Keys held as the X server repeats them, on Qt's own controls: the
// program's rule tells the repeats, which Qt mostly leaves unflagged.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "HeldKeys.h"
#include "KitViewsApplication.h"
#include "Velmarix/Kit/views/InputRules.h"

namespace {

using VelmarixTesting::X11Keyboard;
using VelmarixTesting::x11Key;

// The application and the program's rules, before any widget.
bool ready() {
    VelmarixKitTesting::app();
    Velmarix::installInputRules();
    return true;
}

struct Window {
    bool started = ready();
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Add"), &window);
    int clicks = 0;
    int returns = 0;

    Window() {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(field);
        column->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(field, &QLineEdit::returnPressed, [this] { ++returns; });
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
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
    QDialog dialog(&w.window);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setDefault(true);
    (new QVBoxLayout(&dialog))->addWidget(ok);
    int accepted = 0;
    QObject::connect(&dialog, &QDialog::accepted, [&] { ++accepted; });
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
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

}  // namespace
