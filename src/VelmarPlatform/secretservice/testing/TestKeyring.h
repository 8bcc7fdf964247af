#pragma once
// The Secret Service for real in tests: gnome-keyring-daemon with only its
// secrets component, started in the test's temporary home (HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR), whose login collection the daemon creates
// and unlocks with the password the fixture writes to its standard input.
//
// The test program runs on a private session bus: its main() re-executes
// it under dbus-run-session with a bus configuration that starts no
// service, so under ctest -j every test process has a bus of its own, and a
// test that starts no daemon sees no Secret Service at all.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace VelmarSecretServiceTesting {

// True inside the private session bus that the test main sets up.
bool onPrivateSessionBus();

// Whether a name has an owner on the session bus.
bool sessionBusNameHasOwner(const std::string& name);

class TestKeyring {
public:
    // `locked` starts the daemon without the password, on the login
    // collection an earlier daemon of the same home made: it stays locked
    // until a prompt unlocks it.
    enum class Login { unlocked, locked };

    // Needs the temporary home in place; `running()` tells whether the
    // service came up (else `log()` holds the daemon's output).
    explicit TestKeyring(const std::filesystem::path& folder, Login login = Login::unlocked,
                         const std::string& password = "velmarix-test-login");
    ~TestKeyring();
    TestKeyring(const TestKeyring&) = delete;
    TestKeyring& operator=(const TestKeyring&) = delete;

    bool running() const { return running_; }
    // Stops and continues the daemon (SIGSTOP, SIGCONT): it keeps its name on
    // the bus and answers nothing meanwhile.
    void pause();
    void resume();
    // Kills the daemon (SIGKILL): it leaves the bus without a word.
    void kill();
    std::string log() const;
    // Why the daemon is gone when it went by itself (its wait status and
    // output); nothing while it runs or after the fixture ended it.
    std::optional<std::string> departure();

private:
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    bool running_ = false;
    bool paused_ = false;
    std::optional<std::string> departure_;
};

}  // namespace VelmarSecretServiceTesting
