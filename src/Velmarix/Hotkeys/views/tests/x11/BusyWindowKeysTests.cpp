// Keys typed across tab shortcuts while the main window is busy, as the X
// server queues them and Qt hands them over once the event loop turns.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ScreenReaderBridge.h"
#include "TabbedWindow.h"
#include "VelmarPlatform/FocusSteps.h"
#include "VelmarPlatform/testing/VirtualDisplay.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

extern VelmarTesting::VirtualDisplay* qtDisplay;

namespace {

// X key codes (evdev + 8) on a US keyboard.
constexpr std::uint8_t controlLeft = 37, superLeft = 133, right = 114, left = 113;
std::uint8_t letter(char c) {
    static const std::string rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const std::uint8_t starts[] = {24, 38, 52};
    for (int row = 0; row < 3; ++row)
        if (const auto at = rows[row].find(c); at != std::string::npos) return starts[row] + static_cast<std::uint8_t>(at);
    return 0;
}

// The three tabs in a window of their own on the display.
struct TabbedWindow : VelmarixTesting::TabbedWindow {
    TabbedWindow() {
        main.resize(400, 200);
        main.show();
        main.activateWindow();
    }
};

class BusyWindowKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (qtDisplay == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "Xvfb and setxkbmap are installed by scripts/setup.sh";
        ASSERT_TRUE(qtDisplay->setxkbmap({"us"}));
        connection = xcb_connect(qtDisplay->name().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(connection));
    }
    void TearDown() override {
        if (connection) xcb_disconnect(connection);
    }
    void key(std::uint8_t code, bool press) {
        xcb_test_fake_input(connection, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0,
                            0, 0);
    }
    void tab(std::uint8_t arrow) {
        for (const auto code : {controlLeft, superLeft, arrow}) key(code, true);
        for (const auto code : {arrow, superLeft, controlLeft}) key(code, false);
    }
    void type(const std::string& letters) {
        for (const char c : letters) {
            key(letter(c), true);
            key(letter(c), false);
        }
    }
    // The X server has sent every key to Qt's connection.
    void sync() {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* connection = nullptr;
};

}  // namespace

// Next tab, letters, next tab, letters, previous tab, letters, all pressed
// while the window does not turn its event loop: each pane reads exactly the
// letters typed while its tab was the current one, without a screen reader
// and with one whose bridge answers late, its filter before or after the
// window's.
TEST_F(BusyWindowKeys, EachPaneReadsTheLettersTypedWhileItsTabWasTheCurrentOne) {
    using VelmarixTesting::ScreenReaderBridge;
    for (const int reader : {0, 1, 2}) {
        const std::string name = reader == 0 ? "no screen reader" : reader == 1 ? "bridge first" : "window first";
        std::optional<ScreenReaderBridge> bridge;
        if (reader == 2) bridge.emplace(ScreenReaderBridge::Answer::later);
        TabbedWindow w;
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w.main, 30000)) << name;
        w.panes[0]->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(w.panes[0]->hasFocus(), 30000);
        if (reader == 1) bridge.emplace(ScreenReaderBridge::Answer::later);
        type("hex");
        tab(right);
        type("agon");
        tab(right);
        type("hexagonhe");
        tab(left);
        type("gone");
        sync();
        // Whatever the loop turns take, a bounded count of them.
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        if (bridge) bridge->answer();
        for (int i = 0; i < 3000 && w.texts() != std::vector<std::string>{"hex", "agongone", "hexagonhe"}; ++i) {
            if (bridge) bridge->answer();
            QApplication::processEvents();
            QTest::qWait(1);
        }
        // The copies of the last releases too.
        if (bridge) bridge->answerAll();
        EXPECT_EQ(w.texts(), (std::vector<std::string>{"hex", "agongone", "hexagonhe"})) << name;
        EXPECT_EQ(w.selected, 1) << name;
        EXPECT_FALSE(VelmarPlatform::FocusSteps::pending()) << name;
    }
}
