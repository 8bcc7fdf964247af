// The keyboard labels follow the keymap the X server of the session holds:
// a real Xvfb whose keymap setxkbmap switches, as the desktop's keyboard
// settings do.
#include <gtest/gtest.h>

#include <xcb/xcb.h>
// The XKB protocol header names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QGuiApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"
#include "Velmarix/Hotkeys/views/SessionKeyboardLayout.h"
#include "VelmarPlatform/testing/VirtualDisplay.h"

using namespace Velmarix;
namespace fs = std::filesystem;

namespace {

std::string keyLabel(std::uint16_t macKeyCode) { return HotkeyBinding(macKeyCode, HotkeyBinding::command).keyLabel(); }

void install(const std::string& display) {
    setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::session(display)));
}

// Locks the core keyboard's group, as a layout switch key does.
void lockGroup(const std::string& display, std::uint8_t group) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    std::free(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    auto* error = xcb_request_check(connection, xcb_xkb_latch_lock_state_checked(connection, XCB_XKB_ID_USE_CORE_KBD, 0, 0,
                                                                                 1, group, 0, 0, 0));
    EXPECT_EQ(error, nullptr);
    std::free(error);
    xcb_disconnect(connection);
}

}  // namespace

TEST(SessionKeymap, LabelsFollowTheKeymapAndGroupTheXServerHolds) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/setxkbmap"))
        GTEST_SKIP() << "Xvfb and setxkbmap are installed by scripts/setup.sh";
    VelmarTesting::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty());
    int changes = 0;
    auto counted = keyboardLayoutChanged().connect([&] { ++changes; });

    // Mac key 16 is Y on a US keyboard and Z on a German one; 41 is ; or Ö,
    // 27 is - or ß (which stays ß: its capital is no single key).
    ASSERT_TRUE(display.setxkbmap({"us"}));
    install(display.name());
    EXPECT_EQ(keyLabel(16), "Y");
    EXPECT_EQ(keyLabel(41), ";");
    ASSERT_TRUE(display.setxkbmap({"de"}));
    changes = 0;
    install(display.name());
    EXPECT_EQ(keyLabel(16), "Z");
    EXPECT_EQ(keyLabel(41), "\u00d6");
    EXPECT_EQ(keyLabel(27), "\u00df");
    EXPECT_EQ(changes, 1);
    // The same keymap read again is no change.
    install(display.name());
    EXPECT_EQ(changes, 1);

    // Two layouts: the labels follow the active one.
    ASSERT_TRUE(display.setxkbmap({"-layout", "us,de"}));
    install(display.name());
    EXPECT_EQ(keyLabel(16), "Y");
    lockGroup(display.name(), 1);
    install(display.name());
    EXPECT_EQ(keyLabel(16), "Z");

    // No X server: the environment's layout, else US.
    EXPECT_EQ(XkbKeyboardLayout::fromX11(":4096"), nullptr);
    ::unsetenv("XKB_DEFAULT_LAYOUT");
    install(":4096");
    EXPECT_EQ(keyLabel(16), "Y");
    setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::session(std::nullopt)));
    EXPECT_EQ(keyLabel(16), "Y");
}

TEST(SessionKeymap, TheWatcherHearsTheServerAnnounceANewKeymap) {
    if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/setxkbmap"))
        GTEST_SKIP() << "Xvfb and setxkbmap are installed by scripts/setup.sh";
    VelmarTesting::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty());
    ASSERT_TRUE(display.setxkbmap({"us"}));
    install(display.name());
    int changes = 0;
    auto counted = keyboardLayoutChanged().connect([&] { ++changes; });
    // Its own connection to the server, whatever platform Qt runs on.
    SessionKeyboardLayoutWatcher watcher(display.name(), nullptr);
    ASSERT_TRUE(watcher.listening());

    ASSERT_TRUE(display.setxkbmap({"de"}));
    QTRY_COMPARE_WITH_TIMEOUT(keyLabel(16), std::string("Z"), 30000);
    // The several announcements of one change read the keymap into one change.
    QTest::qWait(50);
    EXPECT_EQ(changes, 1);
    // A switch of the active group is announced too.
    ASSERT_TRUE(display.setxkbmap({"-layout", "de,us"}));
    lockGroup(display.name(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(keyLabel(16), std::string("Y"), 30000);

    // No server to listen to: nothing is heard, and nothing breaks.
    SessionKeyboardLayoutWatcher none(std::string(":4096"), nullptr);
    EXPECT_FALSE(none.listening());
}
