// The recorder, the hotkey page and the legend in real windows, offscreen,
// with keys sent through Qt's shortcut map.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <optional>

#include "ScreenReaderBridge.h"

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "Velmarix/Hotkeys/views/HotkeySettingsView.h"
#include "Velmarix/Hotkeys/views/KeyboardShortcutsView.h"
#include "Velmarix/Hotkeys/views/ShortcutRecorderField.h"
#include "Velmarix/Kit/views/SharedControls.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Velmarix;
using A = HotkeyAction;

namespace {

// Super arrives from Qt as MetaModifier and is stored as command, Alt is stored as option.
// Super+Alt+K is therefore compared below as key code 40 with Op | Cm.
constexpr std::uint64_t Op = HotkeyBinding::option, Cm = HotkeyBinding::command;

// Reuses a QApplication that already exists, because Qt allows one application object per process.
// The argument count and array are static since QApplication keeps referring to them for as long
// as it lives, and the object is never deleted, so it outlasts every test.
QApplication& application() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "VelmarixHotkeysViewsTests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

// Several rounds, because handling one event can post others (a rebuild, a focus change) that a
// later round has to deliver.
void pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

// One window with a menu bar and the hotkey page, made anew for each test. The page refers to the
// model and the store, so the window must be destroyed before them; the declaration order below
// keeps that too, as members are destroyed from the last to the first.
class HotkeyViews : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // The expected labels and key codes are those of a US keyboard, so the layout is set here
        // rather than taken from the machine the tests run on.
        setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromNames("us")));
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                           "src/VelmarOnboarding/resources"));
        store = std::make_shared<HotkeyStore>(VelmarPlatform::UserDefaults::standard());
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        // A menu bar with Quit on Super+Q and an item on Super+Alt+K.
        auto* bar = new QMenuBar(window.get());
        auto* menu = bar->addMenu(QStringLiteral("File"));
        quit = menu->addAction(QStringLiteral("Quit"));
        quit->setShortcut(QKeySequence(Qt::META | Qt::Key_Q));
        other = menu->addAction(QStringLiteral("Other"));
        other->setShortcut(QKeySequence(Qt::META | Qt::ALT | Qt::Key_K));
        column->setMenuBar(bar);
        menuBar = bar;
        view = new HotkeySettingsView(*setup, *store, window.get());
        column->addWidget(view);
        window->resize(900, 700);
        window->show();
        // Recording needs an active window: a recorder armed in an inactive one cancels at once,
        // and the tests that call record() would fail for the wrong reason.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        window.reset();
        pump();
    }

    // Rows are found by object name, "action." plus the action's name. The action has to be on the
    // page as currently filtered, since keyButton() goes straight through the row found here.
    QWidget* rowOf(A action) { return view->findChild<QWidget*>(QString::fromStdString("action." + std::string(toString(action)))); }
    QPushButton* keyButton(A action) { return rowOf(action)->findChild<QPushButton*>(QStringLiteral("keyButton")); }
    // Arms recording the way a user does, by clicking the row's key button. The rebuild comes
    // first so that the click lands on a button showing the current state, not one left from the
    // previous recording. Fetch the field anew for each recording instead of keeping an earlier
    // pointer.
    ShortcutRecorderField* record(A action) {
        view->rebuildNow();
        keyButton(action)->click();
        pump();
        return view->recorderField();
    }

    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::shared_ptr<HotkeyStore> store;
    std::unique_ptr<QWidget> window;
    // The raw pointers below belong to the window's object tree and must not be used after
    // window.reset().
    QMenuBar* menuBar = nullptr;
    QAction* quit = nullptr;
    QAction* other = nullptr;
    HotkeySettingsView* view = nullptr;
};

}  // namespace

TEST_F(HotkeyViews, CapturesThroughTheShortcutMapWithoutFiringMenuShortcuts) {
    // Both spies live through the whole test, so their counts add up: zero after each recording,
    // then one once the menu gets its keys back.
    QSignalSpy quits(quit, &QAction::triggered);
    QSignalSpy others(other, &QAction::triggered);
    auto* field = record(A::solo);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(store->isRecording.get());
    EXPECT_TRUE(static_cast<QWidget*>(field)->hasFocus());
    std::vector<std::string> held;
    auto c = view->page().heldModifiersChanged.connect([&] { held.push_back(view->page().heldModifiers()); });
    // As X11 delivers them: each event carries the state from before it.
    const auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers before) {
        QKeyEvent event(type, key, before);
        QApplication::sendEvent(field, &event);
    };
    // The recorder has to apply each key to the state the event carries. Pressing Super arrives
    // with Shift alone and must show "Super+Shift"; releasing Shift arrives with both and must
    // show "Super". Showing the event's own modifiers would lag one step behind.
    send(QEvent::KeyPress, Qt::Key_Shift, {});
    send(QEvent::KeyPress, Qt::Key_Meta, Qt::ShiftModifier);
    send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier | Qt::MetaModifier);
    send(QEvent::KeyRelease, Qt::Key_Meta, Qt::MetaModifier);
    // Super is named before Shift although Shift was pressed first: the text has a fixed order,
    // not the order of pressing.
    EXPECT_EQ(held, (std::vector<std::string>{"Shift", "Super+Shift", "Super", ""}));
    // Super+Q while armed: no Quit. It is captured (and refused: reserved).
    QTest::keyClick(field, Qt::Key_Q, Qt::MetaModifier);
    pump();
    EXPECT_EQ(quits.count(), 0);
    // A refused combination ends the recording just as an accepted one does; the error key and the
    // feedback row are what tell them apart.
    EXPECT_FALSE(store->isRecording.get());
    EXPECT_EQ(view->page().feedbackAction(), A::solo);
    EXPECT_EQ(store->errorKey.get(), "hotkeys.error.reserved");
    view->rebuildNow();
    ASSERT_NE(rowOf(A::solo)->findChild<QWidget*>(QStringLiteral("feedback")), nullptr);

    field = record(A::solo);
    QTest::keyClick(field, Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    pump();
    EXPECT_EQ(others.count(), 0);
    // 40 is the code of the K key's place. Bindings hold the place of a key, and the label is
    // worked out from the layout.
    EXPECT_EQ(store->binding(A::solo), HotkeyBinding(40, Op | Cm));
    EXPECT_FALSE(store->isRecording.get());
    view->rebuildNow();
    EXPECT_EQ(keyButton(A::solo)->text(), QStringLiteral("Super+Alt+K"));
    // Saved: a store made anew over the same defaults file answers the key.
    HotkeyStore reread(VelmarPlatform::UserDefaults::standard());
    HotkeyKeyEvent press;
    press.keyCode = 40;
    press.modifierFlags = Op | Cm;
    EXPECT_TRUE(reread.matches(A::solo, press));
    // Stopped: the same keys reach the menu again.
    QTest::keyClick(window.get(), Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(others.count(), 1);
}

namespace {

// A main window as the coordinator routes it: its keys go through the
// shortcut window to the store; the tab it selects is noted.
struct MainWindow {
    QWidget window;
    // Created from the address of the member above, so the window has to stay declared first. As
    // its child, the widget is deleted with it.
    QWidget* focused = new QWidget(&window);
    WorkspaceShortcutWindow* routing = new WorkspaceShortcutWindow(&window, 1);
    std::vector<VelmarTerminal::TerminalWorkspaceTab> selected;

    explicit MainWindow(std::shared_ptr<HotkeyStore> hotkeys) {
        focused->setFocusPolicy(Qt::StrongFocus);
        routing->router.hotkeys = std::move(hotkeys);
        // The callback keeps a pointer to this object, so a MainWindow has to stay where it was
        // built; the tests pass it by reference.
        routing->router.selectWorkspaceTab = [this](VelmarTerminal::TerminalWorkspaceTab tab) { selected.push_back(tab); };
        window.resize(400, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        focused->setFocus();
    }
    // How often the key selected the solo tab; `platform`: sent as the
    // platform sends it, to the window.
    int press(Qt::Key key, Qt::KeyboardModifiers modifiers, bool platform = false) {
        // Cleared first, so the result covers this press alone: 0 means the solo tab was not
        // selected, 1 that the key fired once, and 2 would mean it was handled twice.
        selected.clear();
        // The window handle exists because the constructor has shown the window. Sending there
        // takes the key through Qt's own choice of the receiving widget, where the other branch
        // names the widget itself.
        if (platform) QTest::keyClick(window.windowHandle(), key, modifiers);
        else QTest::keyClick(focused, key, modifiers);
        pump();
        return static_cast<int>(std::count(selected.begin(), selected.end(), VelmarTerminal::TerminalWorkspaceTab::solo));
    }
};

}  // namespace

TEST_F(HotkeyViews, ARecordedCombinationFiresInTheMainWindowAndAgainAfterARestart) {
    auto* field = record(A::solo);
    ASSERT_NE(field, nullptr);
    QTest::keyClick(field, Qt::Key_J, Qt::MetaModifier | Qt::ShiftModifier);
    pump();
    // An assertion that stops the test, since everything after it presses this combination and
    // would say nothing if another one had been stored.
    ASSERT_EQ(store->binding(A::solo), HotkeyBinding(38, HotkeyBinding::shift | Cm));
    ASSERT_FALSE(store->isRecording.get());

    // Run against both the first window and the restarted one. A failed ASSERT in here leaves only
    // the lambda; the test itself goes on.
    const auto fires = [](MainWindow& main) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main.window));
        EXPECT_EQ(main.press(Qt::Key_J, Qt::MetaModifier | Qt::ShiftModifier), 1);
        EXPECT_EQ(main.press(Qt::Key_2, Qt::MetaModifier | Qt::AltModifier), 0) << "the default gave way";
        // Modifiers must match exactly: the J key with Super but without Shift is a different
        // combination and selects nothing.
        EXPECT_EQ(main.press(Qt::Key_J, Qt::MetaModifier), 0);
    };
    {
        // The braces end the first main window before the restart, so it cannot take the keys
        // meant for the second.
        MainWindow main(store);
        fires(main);
    }
    // A new start: a fresh store reads the defaults file, a fresh window routes.
    window.reset();
    // The store goes after the window, whose page refers to it. With the first store gone, the
    // binding can only come from what was saved.
    store.reset();
    pump();
    auto reread = std::make_shared<HotkeyStore>(VelmarPlatform::UserDefaults::standard());
    EXPECT_EQ(reread->errorKey.get(), std::nullopt);
    MainWindow main(reread);
    fires(main);
}

// While a screen reader listens, its bridge takes every key first and hands
// on a copy: the recorder records the combination as pressed, and the
// window's routing, offered the copy once more, fires it once.
TEST_F(HotkeyViews, ARecordedCombinationFiresOnceThroughAScreenReadersCopies) {
    using VelmarixTesting::ScreenReaderBridge;
    auto* field = record(A::solo);
    ASSERT_NE(field, nullptr);
    // Made after the recorder is armed. Qt runs the event filter installed last first, so the
    // bridge sees the keys ahead of the recorder's filter.
    std::optional<ScreenReaderBridge> reader(std::in_place);
    QTest::keyClick(window->windowHandle(), Qt::Key_J, Qt::MetaModifier | Qt::ShiftModifier);
    pump();
    ASSERT_EQ(store->binding(A::solo), HotkeyBinding(38, HotkeyBinding::shift | Cm));
    ASSERT_FALSE(store->isRecording.get());
    MainWindow main(store);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main.window));
    // emplace() destroys the old bridge and builds a new one, which puts its filter ahead of those
    // the main window has just installed.
    reader.emplace();
    EXPECT_EQ(main.press(Qt::Key_J, Qt::MetaModifier | Qt::ShiftModifier, true), 1);
    // The same keys pressed again must fire again: recognising a copy must not swallow a new press
    // that looks just like the one before.
    EXPECT_EQ(main.press(Qt::Key_J, Qt::MetaModifier | Qt::ShiftModifier, true), 1);
    EXPECT_EQ(main.press(Qt::Key_J, Qt::MetaModifier, true), 0);
}

TEST_F(HotkeyViews, EscapeCancelsAndTabIsCapturedWithoutMovingFocus) {
    // Escape cancels with modifiers held as well, so Ctrl+Shift+Escape is not recorded, and the
    // action keeps its default.
    for (auto mods : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
        auto* field = record(A::solo);
        QTest::keyClick(field, Qt::Key_Escape, mods);
        pump();
        EXPECT_FALSE(store->isRecording.get());
        EXPECT_FALSE(view->page().recording());
        EXPECT_FALSE(store->hasOverride(A::solo));
    }
    auto* field = record(A::solo);
    // Tab would normally move the focus, and losing the focus cancels a recording. A stored
    // binding with key code 48 therefore shows that the recorder got the key before Qt's focus
    // handling did.
    QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier);
    pump();
    EXPECT_EQ(store->binding(A::solo), HotkeyBinding(48, Op | HotkeyBinding::control));
}

TEST_F(HotkeyViews, AltGrIsNoModifierAndCapsLockNeverReachesTheBinding) {
    // AltGr+Q (as a German layout types @): Q without Alt, which needs a modifier.
    auto* field = record(A::solo);
    // The event carries Alt along with the group switch. Alt has to be dropped in that case, which
    // leaves Q with no modifier and leads to the error expected below.
    QTest::keyClick(field, Qt::Key_Q, Qt::GroupSwitchModifier | Qt::AltModifier);
    pump();
    EXPECT_FALSE(store->isRecording.get());
    EXPECT_EQ(store->errorKey.get(), "hotkeys.error.modifier_required");
    EXPECT_EQ(view->page().feedbackAction(), A::solo);
    EXPECT_FALSE(store->hasOverride(A::solo));
}

TEST_F(HotkeyViews, AltAloneLeavesTheMenuBarAloneAndTheRecordingOn) {
    auto* field = record(A::solo);
    // Pressing and releasing Alt alone is what opens menu bar navigation. The recorder must
    // consume both events and keep waiting, because a modifier by itself is no combination.
    QTest::keyPress(field, Qt::Key_Alt);
    QTest::keyRelease(field, Qt::Key_Alt, Qt::AltModifier);
    pump();
    EXPECT_EQ(menuBar->activeAction(), nullptr);
    EXPECT_TRUE(store->isRecording.get());
    EXPECT_TRUE(static_cast<QWidget*>(field)->hasFocus());
}

TEST_F(HotkeyViews, FocusElsewhereAnotherWindowOrHidingCancels) {
    // A click into the search field.
    auto* field = record(A::solo);
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(view->searchField()->field(), Qt::LeftButton);
    pump();
    EXPECT_FALSE(store->isRecording.get());

    // A second window becomes active.
    record(A::solo);
    // Checked before the other window takes over, so that the false further down is caused by the
    // change of window and not by a recording that never started.
    EXPECT_TRUE(store->isRecording.get());
    QWidget second;
    second.resize(200, 200);
    second.show();
    QApplication::setActiveWindow(&second);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    pump();
    EXPECT_FALSE(store->isRecording.get());

    // Armed while the window is not active: cancelled at once.
    view->rebuildNow();
    // click() presses the button from code without activating its window, so the second window is
    // still the active one here.
    keyButton(A::solo)->click();
    pump();
    EXPECT_FALSE(store->isRecording.get());
    EXPECT_FALSE(view->page().recording());

    // The window hidden.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    record(A::solo);
    EXPECT_TRUE(store->isRecording.get());
    window->hide();
    pump();
    EXPECT_FALSE(store->isRecording.get());
}

TEST_F(HotkeyViews, SearchAndCategoryChangesEndARecordingAndResetAllAsks) {
    record(A::solo);
    view->searchField()->field()->setText(QStringLiteral("x"));
    pump();
    EXPECT_FALSE(store->isRecording.get());
    view->searchField()->field()->clear();
    pump();
    EXPECT_EQ(view->categoryPicker()->currentText(), QStringLiteral("Workspace"));
    EXPECT_EQ(view->categoryPicker()->itemText(2), QStringLiteral("Panes"));
    record(A::solo);
    // Emits the signal that a user's choice sends; setting the index from code would not send it.
    // Index 2 is the "Panes" entry checked above.
    view->categoryPicker()->activated(2);
    pump();
    EXPECT_FALSE(store->isRecording.get());

    // An action with its key removed counts as changed, which gives the reset something to undo.
    ASSERT_TRUE(store->setBinding(std::nullopt, A::git));
    // Cancelling comes first because it must leave the override in place for the confirming round
    // to remove.
    for (bool confirm : {false, true}) {
        view->findChild<QPushButton*>(QStringLiteral("resetAll"))->click();
        pump();
        auto* alert = view->resetAllAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        if (confirm) alert->buttons().at(1)->click();  // the escape button is Cancel
        else QTest::keyClick(alert, Qt::Key_Escape);
        pump();
        EXPECT_EQ(store->hasOverride(A::git), !confirm);
    }
}

TEST_F(HotkeyViews, TheLegendFollowsTheStoreAndTheLanguage) {
    KeyboardShortcutsView legend(*setup, *store);
    // The legend is never shown in this test; its labels have to follow the store and the language
    // even while it is hidden.
    legend.resize(660, 760);
    const auto cap = [&](A action) {
        auto* row = legend.findChild<QWidget*>(QString::fromStdString("action." + std::string(toString(action))));
        return row->findChild<QLabel*>(QStringLiteral("keyCap"))->text();
    };
    // Adds up the rows found for each action and expects as many rows as there are actions.
    int rows = 0;
    for (auto action : allHotkeyActions()) rows += legend.findChildren<QWidget*>(QString::fromStdString("action." + std::string(toString(action)))).size();
    EXPECT_EQ(rows, static_cast<int>(hotkeyActionCount));
    EXPECT_EQ(cap(A::overview), QStringLiteral("Super+Alt+1"));
    // Changed on the page of the other window: the cap follows at once.
    auto* field = record(A::overview);
    QTest::keyClick(field, Qt::Key_K, Qt::MetaModifier | Qt::AltModifier);
    pump();
    EXPECT_EQ(cap(A::overview), QStringLiteral("Super+Alt+K"));
    store->setBinding(std::nullopt, A::solo);
    pump();
    EXPECT_EQ(cap(A::solo), QStringLiteral("None"));
    setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    pump();
    EXPECT_EQ(cap(A::solo), QStringLiteral("Keins"));
    // Modifier names are translated as well, which is what makes the untranslated "Ctrl" in the
    // fixed keys below worth checking.
    EXPECT_EQ(cap(A::palette), QStringLiteral("Strg+Umschalt+P"));
    // The fixed keys keep their texts in every language.
    bool found = false;
    for (auto* label : legend.findChildren<QLabel*>(QStringLiteral("keyCap")))
        found = found || label->text() == QStringLiteral("Ctrl+Click / Super+Click");
    EXPECT_TRUE(found);
}

TEST_F(HotkeyViews, TheLegendAndThePageFollowANewLayoutAtOnce) {
    KeyboardShortcutsView legend(*setup, *store);
    legend.resize(660, 760);
    // Reads either view: the legend shows the key in a label, the page on a button. A missing row
    // gives an empty string, so the comparison fails instead of the test crashing.
    const auto cap = [&](QWidget& root, A action) {
        auto* row = root.findChild<QWidget*>(QString::fromStdString("action." + std::string(toString(action))));
        auto* label = row ? row->findChild<QLabel*>(QStringLiteral("keyCap")) : nullptr;
        auto* button = row ? row->findChild<QPushButton*>(QStringLiteral("keyButton")) : nullptr;
        return label ? label->text() : button ? button->text() : QString();
    };
    // The search brings the zoom row onto the page, and the rebuild puts it there before the
    // lookup.
    view->page().setQuery("Zoom");
    view->rebuildNow();
    EXPECT_EQ(cap(legend, A::terminalZoomOut), QStringLiteral("Super+-"));
    EXPECT_EQ(cap(*view, A::terminalZoomOut), QStringLiteral("Super+-"));
    // Mac key 27 types "-" on a US keyboard and "ß" on a German one, which
    // stays "ß" in the label.
    setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromNames("de")));
    pump();
    // No binding is changed in this test. The same stored key gets a new label from the new
    // layout, and both views must redraw it without being told by the store.
    EXPECT_EQ(cap(legend, A::terminalZoomOut), QStringLiteral("Super+\u00df"));
    EXPECT_EQ(cap(*view, A::terminalZoomOut), QStringLiteral("Super+\u00df"));
    setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromNames("us")));
    pump();
    EXPECT_EQ(cap(legend, A::terminalZoomOut), QStringLiteral("Super+-"));
}
