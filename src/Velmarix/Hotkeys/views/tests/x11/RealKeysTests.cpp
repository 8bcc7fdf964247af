// Recording a combination from keys as the X server sends them: XTest
// presses the keys of a German keyboard on the display Qt runs on, so the
// scan codes, keysyms and modifiers are the ones a user's keyboard gives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "Velmarix/Hotkeys/views/HotkeySettingsView.h"
#include "Velmarix/Hotkeys/views/ShortcutRecorderField.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"
#include "VelmarPlatform/testing/VirtualDisplay.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace Velmarix;
using A = HotkeyAction;

// The display Qt runs on, made by main().
extern VelmarTesting::VirtualDisplay* qtDisplay;

namespace {

// X key codes (evdev + 8) of the keys pressed.
constexpr std::uint8_t superLeft = 133, shiftLeft = 50, rightAlt = 108, keyQ = 24, keyMinus = 20, keyY = 29, keyOe = 47;

class RealKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (qtDisplay == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "Xvfb and setxkbmap are installed by scripts/setup.sh";
        ASSERT_TRUE(qtDisplay->setxkbmap({"de"}));
        setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::fromX11(qtDisplay->name())));
        connection = xcb_connect(qtDisplay->name().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(connection));
        setup = std::make_unique<VelmarOnboarding::OnboardingModel>(
            std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
            VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
            VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, executor, std::vector<std::string>{"en"},
            std::make_shared<VelmarOnboarding::TextTables>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                           "src/VelmarOnboarding/resources"));
        store = std::make_shared<HotkeyStore>(VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/hotkeys.json"));
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        view = new HotkeySettingsView(*setup, *store, window.get());
        column->addWidget(view);
        window->resize(900, 700);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
    }
    void TearDown() override {
        window.reset();
        QApplication::processEvents();
        if (connection) xcb_disconnect(connection);
    }

    void record(A action) {
        // What the page does after the last recording (its rebuild, the
        // search field's focus one turn later) is done before the click.
        QTest::qWait(100);
        auto* row = view->findChild<QWidget*>(QString::fromStdString("action." + std::string(toString(action))));
        ASSERT_NE(row, nullptr);
        row->findChild<QPushButton*>(QStringLiteral("keyButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(view->recorderField() != nullptr && static_cast<QWidget*>(view->recorderField())->hasFocus(), 30000);
        QTest::qWait(100);
        ASSERT_TRUE(static_cast<QWidget*>(view->recorderField())->hasFocus());
        ASSERT_TRUE(store->isRecording.get());
    }
    // Presses the keys in order and lets them go in the reverse order.
    void chord(std::vector<std::uint8_t> keys) {
        for (auto key : keys) xcb_test_fake_input(connection, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            xcb_test_fake_input(connection, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));  // a round trip
    }

    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor executor;
    xcb_connection_t* connection = nullptr;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup;
    std::shared_ptr<HotkeyStore> store;
    std::unique_ptr<QWidget> window;
    HotkeySettingsView* view = nullptr;
};

}  // namespace

TEST_F(RealKeys, AGermanKeyboardRecordsWhatItsKeysAreAndAltGrIsNoModifier) {
    constexpr auto Cm = HotkeyBinding::command, Sh = HotkeyBinding::shift;
    // AltGr+Q types @ on a German keyboard: Q without a modifier, refused.
    record(A::solo);
    chord({rightAlt, keyQ});
    QTRY_VERIFY_WITH_TIMEOUT(!store->isRecording.get(), 30000);
    EXPECT_EQ(store->errorKey.get(), "hotkeys.error.modifier_required");
    EXPECT_FALSE(store->hasOverride(A::solo));

    // Super and the key right of 0, which types ß: stored by its place
    // (the US minus key), shown as the German keyboard names it, and
    // refused, since zooming out already has it.
    EXPECT_EQ(store->binding(A::terminalZoomOut), HotkeyBinding(27, Cm));
    EXPECT_EQ(store->binding(A::terminalZoomOut)->label(), "Super+\u00df");
    record(A::solo);
    chord({superLeft, keyMinus});
    QTRY_VERIFY_WITH_TIMEOUT(!store->isRecording.get(), 30000);
    EXPECT_EQ(store->conflictingActions.get(), std::vector<A>{A::terminalZoomOut});
    EXPECT_FALSE(store->hasOverride(A::solo));

    // Super+Shift and the key that types Z here (Y on a US keyboard) is
    // the German redo, kept for the editors; the one that types Ö is free.
    record(A::overview);
    chord({superLeft, shiftLeft, keyY});
    QTRY_VERIFY_WITH_TIMEOUT(!store->isRecording.get(), 30000);
    EXPECT_EQ(store->errorKey.get(), "hotkeys.error.reserved");
    record(A::overview);
    chord({superLeft, shiftLeft, keyOe});
    QTRY_VERIFY_WITH_TIMEOUT(!store->isRecording.get(), 30000);
    EXPECT_EQ(store->errorKey.get(), std::nullopt);
    EXPECT_EQ(store->binding(A::overview), HotkeyBinding(41, Cm | Sh));
    EXPECT_EQ(store->binding(A::overview)->label(), "Super+Shift+\u00d6");
}

namespace {

constexpr std::uint8_t altLeft = 64, key2 = 11;

// A main window routed as the coordinator routes it: the key-downs that
// reach the routing and the solo tabs it selects are noted.
struct MainWindow {
    QWidget window;
    QWidget* focused = new QWidget(&window);
    WorkspaceShortcutWindow* routing = new WorkspaceShortcutWindow(&window, 1);
    std::vector<std::uint16_t> keys;
    int solos = 0;

    explicit MainWindow(std::shared_ptr<HotkeyStore> hotkeys) {
        focused->setFocusPolicy(Qt::StrongFocus);
        routing->router.hotkeys = std::move(hotkeys);
        routing->router.contentKey = [this](const WorkspaceKeyEvent& event) {
            keys.push_back(event.keyCode);
            return false;
        };
        routing->router.selectWorkspaceTab = [this](VelmarTerminal::TerminalWorkspaceTab tab) {
            solos += tab == VelmarTerminal::TerminalWorkspaceTab::solo;
        };
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        focused->setFocus();
    }
    int routed(std::uint16_t keyCode) const { return static_cast<int>(std::count(keys.begin(), keys.end(), keyCode)); }
};

}  // namespace

TEST_F(RealKeys, ACombinationRecordedOnAGermanKeyboardFiresInTheMainWindowAndAfterARestart) {
    constexpr auto Cm = HotkeyBinding::command, Sh = HotkeyBinding::shift;
    record(A::solo);
    chord({superLeft, shiftLeft, keyOe});
    QTRY_VERIFY_WITH_TIMEOUT(!store->isRecording.get(), 30000);
    ASSERT_EQ(store->binding(A::solo), HotkeyBinding(41, Cm | Sh));

    const auto fires = [this](MainWindow& main) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main.window, 30000));
        QTRY_VERIFY_WITH_TIMEOUT(main.focused->hasFocus(), 30000);
        // The default, Super+Alt+2, gave way; the recorded key selects the tab.
        chord({superLeft, altLeft, key2});
        chord({superLeft, shiftLeft, keyOe});
        QTRY_COMPARE_WITH_TIMEOUT(main.routed(41), 1, 30000);
        EXPECT_GE(main.routed(19), 1);
        EXPECT_EQ(main.solos, 1);
    };
    {
        MainWindow main(store);
        fires(main);
    }
    // A new start: a fresh store reads the file, a fresh window routes.
    window.reset();
    store.reset();
    QApplication::processEvents();
    auto reread = std::make_shared<HotkeyStore>(VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/hotkeys.json"));
    EXPECT_EQ(reread->errorKey.get(), std::nullopt);
    MainWindow main(reread);
    fires(main);
}
