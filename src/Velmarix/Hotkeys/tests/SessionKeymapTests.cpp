// The keyboard labels follow the keymap the X server of the session names:
// a real Xvfb, whose keymap names the test switches between two readings as
// the desktop's keyboard settings do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Hotkeys/KeyboardLayout.h"

using namespace Velmarix;
namespace fs = std::filesystem;

namespace {

// An X server of its own on a display it picks, ended with the test; it
// keeps its root window properties when the last client leaves.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::fcntl(pipe[1], F_SETFD, 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(pipe[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        std::string number;
        char c;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Writes the root window's _XKB_RULES_NAMES: rules, model, layout, variant
// and options, each ended by a NUL.
void nameLayout(const std::string& display, const std::string& layout) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const std::string property = "_XKB_RULES_NAMES";
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(property.size()), property.c_str()), nullptr);
    ASSERT_NE(atom, nullptr);
    const std::string names = std::string("evdev") + '\0' + "pc105" + '\0' + layout + '\0' + '\0' + '\0';
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(names.size()), names.data());
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));  // a round trip
    std::free(atom);
    xcb_disconnect(connection);
}

std::string keyLabel(std::uint16_t macKeyCode) { return HotkeyBinding(macKeyCode, HotkeyBinding::command).keyLabel(); }

}  // namespace

TEST(SessionKeymap, LabelsFollowTheLayoutTheXServerHolds) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is installed by scripts/setup.sh";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty());
    auto use = [&](const std::string& layout) {
        nameLayout(display.name(), layout);
        setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::session(display.name())));
    };

    // Mac key 16 is Y on a US keyboard and Z on a German one; 41 is ; or Ö.
    use("us");
    EXPECT_EQ(keyLabel(16), "Y");
    EXPECT_EQ(keyLabel(41), ";");
    use("de");
    EXPECT_EQ(keyLabel(16), "Z");
    EXPECT_EQ(keyLabel(41), "Ö");

    // No X server: the environment's layout, else US.
    EXPECT_EQ(XkbKeyboardLayout::fromX11(":4096"), nullptr);
    ::unsetenv("XKB_DEFAULT_LAYOUT");
    setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::session(":4096")));
    EXPECT_EQ(keyLabel(16), "Y");
    setCurrentKeyboardLayout(std::shared_ptr<const KeyboardLayout>(XkbKeyboardLayout::session(std::nullopt)));
    EXPECT_EQ(keyLabel(16), "Y");
}
