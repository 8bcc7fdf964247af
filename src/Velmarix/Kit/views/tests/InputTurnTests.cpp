// The user's input in the order it was made, through the platform's own
// entry as the X server's keys and the pointer reach Qt: keys, clicks, the
// wheel and an input method's text, each decided on the windows and focus
// the events before it left, with or without a screen reader's bridge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <qpa/qwindowsysteminterface.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "FieldWindow.h"
#include "HeldKeys.h"
#include "ScreenReaderBridge.h"
#include "VelmarPlatform/FocusSteps.h"
#include "VelmarQtPlatform/KeyTurns.h"
#include "VelmarQtPlatform/QtExecutor.h"

namespace {

using namespace std::chrono_literals;

using VelmarixTesting::ScreenReaderBridge;
using VelmarixTesting::X11Keyboard;
using VelmarixTesting::x11Key;

using Window = VelmarixKitTesting::FieldWindow;

void type(X11Keyboard& keys, const char* letters) {
    for (const char* c = letters; *c; ++c) {
        keys.wait(30);
        keys.tap(x11Key(static_cast<Qt::Key>(Qt::Key_A + (*c - 'a'))));
    }
}

// `body` without a screen reader, then with one answering each key 30 ms
// after it was asked.
void withAndWithoutAReader(const std::function<void(ScreenReaderBridge*)>& body) {
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader" : "no reader");
        std::optional<ScreenReaderBridge> bridge;
        if (reader) bridge.emplace(ScreenReaderBridge::Answer::late, std::chrono::milliseconds(30));
        body(bridge ? &*bridge : nullptr);
    }
}

// Runs `work` once, as the first press of `key` reaches a window, before
// anything else sees it.
class OnFirstPress final : public QObject {
public:
    OnFirstPress(Qt::Key key, std::function<void()> work) : key_(key), work_(std::move(work)) {
        qApp->installEventFilter(this);
    }
    ~OnFirstPress() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (work_ && event->type() == QEvent::KeyPress && event->spontaneous() &&
            static_cast<QKeyEvent*>(event)->key() == key_)
            std::exchange(work_, nullptr)();
        return false;
    }

private:
    Qt::Key key_;
    std::function<void()> work_;
};

// Runs `inside` once the loop that a click or key started has taken the
// input queued behind it (or a bounded count of short waits passed: a
// reader answers in real time), then `end` ends that loop.
void whenSettled(QObject* loop, const std::function<void()>& inside, const std::function<void()>& end) {
    auto* poll = new QTimer(loop);
    auto turns = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [=] {
        if (VelmarQtPlatform::KeyTurns::holding() && ++*turns < 2000) return;
        poll->stop();
        poll->deleteLater();
        inside();
        end();
    });
    poll->start(2);
}

// With a screen reader answering each key 30 ms after it was asked, letters
// typed 12 ms apart in real time: each key goes to the reader as it is
// typed, its questions overlapping, and every letter arrives, in order.
TEST(InputTurns, AScreenReadersQuestionsOverlapAndTheLettersKeepTheirOrder) {
    Window w;
    ScreenReaderBridge reader(ScreenReaderBridge::Answer::late, std::chrono::milliseconds(30));
    X11Keyboard keys(w.handle());
    QString typed;
    int behind = 0;
    for (int i = 0; i < 100; ++i) {
        const char letter = static_cast<char>('a' + i % 26);
        typed += QChar(letter);
        keys.wait(12);
        keys.tap(x11Key(static_cast<Qt::Key>(Qt::Key_A + (letter - 'a'))));
        // Press and release: asked at once, not after the key before came back.
        if (reader.asked() != 2 * (i + 1)) ++behind;
        QTest::qWait(12);
    }
    EXPECT_EQ(behind, 0);
    reader.answerAll();
    EXPECT_EQ(w.field->text(), typed);
}

// Keys queued behind a click, each going to the reader in its turn; while
// the first is handled, more keys come from the platform: the reader is
// asked about every key in the order typed, and the field reads them so.
TEST(InputTurns, KeysThatComeWhileACopyIsAwaitedGoToTheReaderBehindThoseQueuedBeforeThem) {
    Window w;
    ScreenReaderBridge reader(ScreenReaderBridge::Answer::late, 30ms);
    X11Keyboard keys(w.handle());
    // Typed as the X server sends them while the program is busy.
    OnFirstPress more(Qt::Key_A, [&] {
        keys.busy(true);
        type(keys, "efgh");
    });
    keys.busy(true);
    w.click(w.field, keys.now());
    keys.wait(100);
    type(keys, "abcd");
    keys.busy(false);
    reader.answerAll();
    Window::settle();
    EXPECT_EQ(reader.heard(), QStringLiteral("abcdefgh"));
    EXPECT_EQ(w.field->text(), QStringLiteral("abcdefgh"));
}

// The whole program stopped (a debugger, kill -STOP) right after a key that
// moves the keyboard by a posted step went to the reader, a click and
// letters typed meanwhile: once it runs again and the reader's answers come,
// the click and the letters act where the step moved the keyboard. The stop
// gave up no copy.
TEST(InputTurns, AStopOfTheWholeProgramGivesUpNoCopy) {
    Window w;
    auto* next = new QLineEdit(&w.window);
    w.window.layout()->addWidget(next);
    QObject::connect(w.field, &QLineEdit::returnPressed, next,
                     [next] { QMetaObject::invokeMethod(next, [next] { next->setFocus(); }, Qt::QueuedConnection); });
    w.button->setFocusPolicy(Qt::NoFocus);
    QWidget* focusAtClick = nullptr;
    QObject::connect(w.button, &QPushButton::clicked, [&] { focusAtClick = QApplication::focusWidget(); });
    ScreenReaderBridge reader(ScreenReaderBridge::Answer::later);
    VelmarQtPlatform::KeyTurns::setCopyWait(VelmarQtPlatform::KeyTurns::copyWait);
    X11Keyboard keys(w.handle());
    keys.tap(x11Key(Qt::Key_Return));
    keys.busy(true);
    w.click(w.button, keys.now() + 30);
    keys.wait(200);
    type(keys, "xyz");
    std::this_thread::sleep_for(1s);
    // Running again: what came due runs before the reader's answers come.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    reader.answerAll();
    Window::settle();
    EXPECT_EQ(focusAtClick, next);
    EXPECT_EQ(next->text(), QStringLiteral("xyz"));
    EXPECT_TRUE(w.field->text().isEmpty());
}

// A reader answering later than Qt's bridge ever does (200 ms): a click
// typed behind letters acts after them.
TEST(InputTurns, AClickWaitsBehindTheKeysOfAReaderThatAnswersLate) {
    Window w;
    w.button->setFocusPolicy(Qt::NoFocus);
    QString atClick = QStringLiteral("not clicked");
    QObject::connect(w.button, &QPushButton::clicked, [&] { atClick = w.field->text(); });
    ScreenReaderBridge reader(ScreenReaderBridge::Answer::late, 200ms);
    X11Keyboard keys(w.handle());
    keys.busy(true);
    type(keys, "ab");
    w.click(w.button, keys.now() + 30);
    keys.wait(200);
    type(keys, "cd");
    keys.busy(false);
    reader.answerAll();
    Window::settle();
    EXPECT_EQ(atClick, QStringLiteral("ab"));
    EXPECT_EQ(w.field->text(), QStringLiteral("abcd"));
}

// A key whose copy did not come within its wait, so that what is behind it
// went on, then a letter typed: when the copies come after all, the late
// one takes its key's place, ahead of the letter behind it.
TEST(InputTurns, ACopyThatComesPastItsWaitKeepsItsKeysPlace) {
    Window w;
    ScreenReaderBridge reader(ScreenReaderBridge::Answer::later);
    VelmarQtPlatform::KeyTurns::setCopyWait(50ms);
    X11Keyboard keys(w.handle());
    keys.tap(x11Key(Qt::Key_A));
    for (int i = 0; i < 1000 && VelmarQtPlatform::KeyTurns::holding(); ++i) QTest::qWait(5);
    ASSERT_FALSE(VelmarQtPlatform::KeyTurns::holding());
    keys.tap(x11Key(Qt::Key_B));
    reader.answerAll();
    Window::settle();
    EXPECT_EQ(w.field->text(), QStringLiteral("ab"));
}

// Queued while the window is busy: a click on a button whose click runs a
// dialog by exec() (a letter before it), or Return on that button, then
// keys. The keys reach the dialog's field at once, with no further input;
// the window's field has only the letter.
TEST(InputTurns, KeysBehindAClickOrKeyThatRunsADialogReachIt) {
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Return on the button" : "a click");
        Window w;
        w.button->setAutoDefault(true);
        if (byKey) w.button->setFocus();
        QDialog dialog(&w.window);
        auto* name = new QLineEdit(&dialog);
        (new QVBoxLayout(&dialog))->addWidget(name);
        QString inDialog = QStringLiteral("not run");
        QObject::connect(w.button, &QPushButton::clicked, [&] {
            whenSettled(&dialog, [&] { inDialog = name->text(); }, [&] { dialog.reject(); });
            dialog.exec();
        });
        X11Keyboard keys(w.handle());
        keys.busy(true);
        if (byKey) {
            keys.tap(x11Key(Qt::Key_Return));
        } else {
            type(keys, "q");
            w.click(w.button, keys.now() + 30);
            keys.wait(200);
        }
        type(keys, "xy");
        keys.busy(false);
        Window::settle();
        EXPECT_EQ(inDialog, QStringLiteral("xy"));
        EXPECT_EQ(w.field->text(), byKey ? QString() : QStringLiteral("q"));
    }
}

// The same with a menu run by exec() and Down, Return: its first entry is
// chosen once, and no Return reaches the window's field when it closes.
// Also with a key that runs the menu, and with a screen reader.
TEST(InputTurns, KeysBehindAClickOrKeyThatRunsAMenuChooseInIt) {
    for (const bool byKey : {false, true})
        for (const bool reader : {false, true}) {
            SCOPED_TRACE(std::string(byKey ? "Return on the button" : "a click") + (reader ? ", a reader" : ""));
            Window w;
            w.button->setAutoDefault(true);
            std::optional<ScreenReaderBridge> bridge;
            if (reader) bridge.emplace(ScreenReaderBridge::Answer::late, std::chrono::milliseconds(30));
            QMenu menu;
            int first = 0, second = 0;
            QObject::connect(menu.addAction(QStringLiteral("First")), &QAction::triggered, [&] { ++first; });
            QObject::connect(menu.addAction(QStringLiteral("Second")), &QAction::triggered, [&] { ++second; });
            QObject::connect(w.button, &QPushButton::clicked, [&] {
                // Closed here only if the keys never reached it.
                whenSettled(&menu, [] {}, [&] { menu.close(); });
                menu.exec(w.window.mapToGlobal(QPoint(10, 10)));
            });
            X11Keyboard keys(w.handle());
            if (byKey) w.button->setFocus();
            keys.busy(true);
            if (byKey) {
                keys.tap(x11Key(Qt::Key_Return));
            } else {
                type(keys, "q");
                w.click(w.button, keys.now() + 30);
            }
            keys.wait(200);
            keys.tap(x11Key(Qt::Key_Down));
            keys.wait(30);
            keys.tap(x11Key(Qt::Key_Return));
            keys.busy(false);
            if (bridge) bridge->answerAll();
            Window::settle();
            EXPECT_EQ(first, 1);
            EXPECT_EQ(second, 0);
            EXPECT_EQ(w.returns, 0);
            EXPECT_FALSE(menu.isVisible());
        }
}

// A click that opens a combo box's list, then Down and Return, queued while
// the window is busy: the keys are the list's, shortcut override included,
// as its grab makes every key typed once it is open; no widget of the window
// (a page that acts on Return) sees the Return, once the list closed on it.
TEST(InputTurns, KeysBehindAClickThatOpensAPopupAreAllItsOwn) {
    struct Routing final : QObject {
        QWidget* window = nullptr;
        int returns = 0;
        bool eventFilter(QObject* watched, QEvent* event) override {
            // On X11 a popup grabs the keyboard without becoming the active
            // window: the platform's activation of it never comes.
            if (event->type() == QEvent::Show && watched->isWindowType() &&
                static_cast<QWindow*>(watched)->type() == Qt::Popup) {
                using Platform = QWindowSystemInterfacePrivate;
                if (auto* activation = Platform::peekWindowSystemEvent(Platform::ActivatedWindow))
                    Platform::removeWindowSystemEvent(activation);
            }
            const auto type = event->type();
            if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) ||
                static_cast<QKeyEvent*>(event)->key() != Qt::Key_Return)
                return false;
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == window) ++returns;
            return false;
        }
    };
    Window w;
    auto* choice = new QComboBox(&w.window);
    choice->addItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
    w.window.layout()->addWidget(choice);
    QApplication::processEvents();
    Routing routing;
    routing.window = &w.window;
    qApp->installEventFilter(&routing);
    X11Keyboard keys(w.handle());
    keys.busy(true);
    w.click(choice, keys.now());
    keys.wait(200);
    keys.tap(x11Key(Qt::Key_Down));
    keys.wait(30);
    keys.tap(x11Key(Qt::Key_Return));
    keys.busy(false);
    Window::settle();
    qApp->removeEventFilter(&routing);
    EXPECT_EQ(choice->currentIndex(), 1);
    EXPECT_EQ(routing.returns, 0);
}

// Keys typed before the program put up a modal alert of its own (a dialog
// with a field and a default OK) never reach it: not accepted, its field
// empty.
TEST(InputTurns, KeysTypedBeforeTheProgramsAlertCameUpDoNotAnswerIt) {
  // Before any key was handled, or once the first was and its turn has not
  // ended: a timer's alert is not one the key opened.
  for (const bool afterAKey : {false, true})
    withAndWithoutAReader([afterAKey](ScreenReaderBridge* bridge) {
        SCOPED_TRACE(afterAKey ? "the first key handled" : "no key handled");
        Window w;
        QDialog alert(&w.window);
        alert.setModal(true);
        auto* answer = new QLineEdit(&alert);
        auto* ok = new QPushButton(QStringLiteral("OK"), &alert);
        ok->setDefault(true);
        auto* column = new QVBoxLayout(&alert);
        column->addWidget(answer);
        column->addWidget(ok);
        int accepted = 0;
        QObject::connect(ok, &QPushButton::clicked, &alert, &QDialog::accept);
        QObject::connect(&alert, &QDialog::accepted, [&] { ++accepted; });
        Window::settle();
        X11Keyboard keys(w.handle());
        keys.busy(true);
        type(keys, "ab");
        keys.wait(30);
        keys.tap(x11Key(Qt::Key_Return));
        if (afterAKey) QWindowSystemInterface::flushWindowSystemEvents();
        alert.open();
        answer->setFocus();
        keys.busy(false);
        if (bridge) bridge->answerAll();
        Window::settle();
        EXPECT_EQ(accepted, 0);
        EXPECT_TRUE(alert.isVisible());
        EXPECT_TRUE(answer->text().isEmpty());
        alert.reject();
    });
}

// A modal sheet with its field focused; Escape, then letters, queued: the
// sheet closes and the letters reach the window's field, which has the
// keyboard once it is gone.
// The same with the sheet deleted when it finishes, as the program's
// sheets are.
TEST(InputTurns, KeysBehindAKeyThatClosedTheirWindowGoToTheOneThatHasTheKeyboard) {
  for (const bool deleted : {false, true})
    withAndWithoutAReader([deleted](ScreenReaderBridge* bridge) {
        SCOPED_TRACE(deleted ? "deleted" : "hidden");
        Window w;
        QPointer<QDialog> sheet = new QDialog(&w.window);
        if (deleted) QObject::connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
        sheet->setModal(true);
        auto* name = new QLineEdit(sheet);
        (new QVBoxLayout(sheet))->addWidget(name);
        sheet->open();
        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        name->setFocus();
        X11Keyboard keys(sheet->windowHandle());
        keys.busy(true);
        keys.tap(x11Key(Qt::Key_Escape));
        type(keys, "xyz");
        keys.busy(false);
        if (bridge) bridge->answerAll();
        Window::settle();
        EXPECT_EQ(sheet.isNull(), deleted);
        if (!deleted) {
            EXPECT_FALSE(sheet->isVisible());
            EXPECT_TRUE(name->text().isEmpty());
        }
        EXPECT_EQ(w.field->text(), QStringLiteral("xyz"));
        delete sheet;
    });
}

// A window of its own (Settings), not modal, with a field, shown by a key,
// or by a menu bar's entry chosen by a click, Down, Down and Return, or
// already open behind the main window and raised by a key: the keys behind
// go to that window, though the platform sent them to the one that had the
// keyboard, though the Return went to the menu's popup, and though the
// window manager has not yet made the new one the key window.
TEST(InputTurns, KeysBehindTheInputThatShowedOrRaisedAWindowGoToIt) {
    enum class Way { shownByAKey, shownFromTheMenuBar, raisedByAKey };
    for (const Way way : {Way::shownByAKey, Way::shownFromTheMenuBar, Way::raisedByAKey})
        withAndWithoutAReader([way](ScreenReaderBridge* bridge) {
            SCOPED_TRACE(static_cast<int>(way));
            Window w;
            auto* bar = new QMenuBar(&w.window);
            w.window.layout()->setMenuBar(bar);
            QMenu* menu = bar->addMenu(QStringLiteral("Velmarix"));
            menu->addAction(QStringLiteral("About"));
            QAction* open = menu->addAction(QStringLiteral("Settings"));
            w.window.layout()->activate();
            QApplication::processEvents();
            QWidget settings;
            auto* search = new QLineEdit(&settings);
            (new QVBoxLayout(&settings))->addWidget(search);
            const auto present = [&] {
                settings.show();
                settings.raise();
                settings.activateWindow();
                search->setFocus();
            };
            QObject::connect(open, &QAction::triggered, present);
            QObject::connect(w.button, &QPushButton::clicked, present);
            if (way == Way::raisedByAKey) {
                // Open, behind the main window, which has the keyboard.
                settings.show();
                QApplication::processEvents();
                w.window.raise();
                QApplication::setActiveWindow(&w.window);
                ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
            }
            w.button->setAutoDefault(true);
            w.button->setFocus();
            X11Keyboard keys(w.handle());
            keys.busy(true);
            if (way == Way::shownFromTheMenuBar) {
                const QPointF at = bar->mapTo(&w.window, bar->actionGeometry(menu->menuAction()).center());
                QWindowSystemInterface::handleMouseEvent(w.handle(), keys.now(), at, w.window.mapToGlobal(at),
                                                         Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
                QWindowSystemInterface::handleMouseEvent(w.handle(), keys.now() + 80, at, w.window.mapToGlobal(at),
                                                         Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
                keys.wait(200);
                keys.tap(x11Key(Qt::Key_Down));
                keys.wait(30);
                keys.tap(x11Key(Qt::Key_Down));
                keys.wait(30);
            }
            keys.tap(x11Key(Qt::Key_Return));
            type(keys, "abc");
            keys.busy(false);
            if (bridge) bridge->answerAll();
            Window::settle();
            EXPECT_TRUE(settings.isVisible());
            EXPECT_EQ(search->text(), QStringLiteral("abc"));
            EXPECT_TRUE(w.field->text().isEmpty());
        });
}

// A key whose handling shows a tooltip, a window that never takes the
// keyboard: the keys behind it stay in the field.
TEST(InputTurns, ATooltipTakesNoKeys) {
    Window w;
    QWidget tip(nullptr, Qt::ToolTip);
    tip.resize(60, 20);
    QObject::connect(w.field, &QLineEdit::returnPressed, [&] { tip.show(); });
    X11Keyboard keys(w.handle());
    keys.busy(true);
    keys.tap(x11Key(Qt::Key_Return));
    type(keys, "abc");
    keys.busy(false);
    Window::settle();
    EXPECT_TRUE(tip.isVisible());
    EXPECT_EQ(w.field->text(), QStringLiteral("abc"));
}

// A focus step the program posted of its own accord (not in an input's
// handling) and that has not run when keys come: they wait for it, and
// reach the field it focused.
TEST(InputTurns, KeysWaitForAFocusStepPostedOutsideAnyInput) {
    Window w;
    auto* next = new QLineEdit(&w.window);
    w.window.layout()->addWidget(next);
    Window::settle();
    VelmarPlatform::FocusSteps::post(VelmarQtPlatform::QtExecutor::main(), [next] { next->setFocus(); });
    X11Keyboard keys(w.handle());
    keys.busy(true);
    type(keys, "abc");
    keys.busy(false);
    Window::settle();
    EXPECT_EQ(next->text(), QStringLiteral("abc"));
    EXPECT_TRUE(w.field->text().isEmpty());
}

// A sheet whose keyboard driver acts on Return only while the focus lies in
// the sheet (as the creation sheets' does): opened by a key, the Return
// queued behind it acts there, whatever the window manager's timing.
TEST(InputTurns, AReturnBehindTheKeyThatOpenedASheetActsInIt) {
    struct Driver final : QObject {
        QWidget* sheet = nullptr;
        int returns = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Return)
                return false;
            QWidget* focus = QApplication::focusWidget();
            if (focus == nullptr || focus->window() != sheet) return false;
            ++returns;
            return true;
        }
    };
    Window w;
    w.button->setAutoDefault(true);
    w.button->setFocus();
    QDialog sheet(&w.window);
    sheet.setModal(true);
    auto* name = new QLineEdit(&sheet);
    (new QVBoxLayout(&sheet))->addWidget(name);
    Driver driver;
    driver.sheet = &sheet;
    qApp->installEventFilter(&driver);
    QObject::connect(w.button, &QPushButton::clicked, [&] {
        sheet.open();
        name->setFocus();
        // The window manager has not made the sheet the key window yet: the
        // platform's activation of it is still to come.
        using Platform = QWindowSystemInterfacePrivate;
        if (auto* activation = Platform::peekWindowSystemEvent(Platform::ActivatedWindow))
            Platform::removeWindowSystemEvent(activation);
    });
    X11Keyboard keys(w.handle());
    keys.busy(true);
    keys.tap(x11Key(Qt::Key_Space));
    keys.wait(60);
    keys.tap(x11Key(Qt::Key_Return));
    keys.busy(false);
    Window::settle();
    qApp->removeEventFilter(&driver);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(driver.returns, 1);
    sheet.reject();
}

// A wheel turn between letters, queued while the window is busy: it acts
// after the letters before it.
TEST(InputTurns, AWheelTurnWaitsBehindTheKeysBeforeIt) {
    struct Wheel final : QObject {
        QLineEdit* field = nullptr;
        QStringList seen;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Wheel && watched == field) seen << field->text();
            return false;
        }
    };
    Window w;
    Wheel wheel;
    wheel.field = w.field;
    w.field->installEventFilter(&wheel);
    X11Keyboard keys(w.handle());
    keys.busy(true);
    type(keys, "abc");
    const QPointF at = w.field->mapTo(&w.window, w.field->rect().center());
    QWindowSystemInterface::handleWheelEvent(w.handle(), keys.now() + 10, at, w.window.mapToGlobal(at), QPoint(),
                                             QPoint(0, 120));
    keys.wait(30);
    type(keys, "def");
    keys.busy(false);
    Window::settle();
    EXPECT_EQ(wheel.seen, QStringList{QStringLiteral("abc")});
    EXPECT_EQ(w.field->text(), QStringLiteral("abcdef"));
}

// An input method's commit (a compose key's é), which it sends to the focus
// as it reads the keys, while keys typed before it still wait: it takes its
// turn behind them.
TEST(InputTurns, AnInputMethodsCommitTakesItsTurnBehindTheKeysBeforeIt) {
    Window w;
    X11Keyboard keys(w.handle());
    keys.busy(true);
    type(keys, "ab");
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("é"));
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &composed);
    type(keys, "cd");
    keys.busy(false);
    Window::settle();
    EXPECT_EQ(w.field->text(), QStringLiteral("abécd"));
}

}  // namespace
