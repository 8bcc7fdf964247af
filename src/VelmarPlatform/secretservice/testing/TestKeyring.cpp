#include "VelmarPlatform/secretservice/testing/TestKeyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace VelmarSecretServiceTesting {

namespace {

constexpr const char* secretsName = "org.freedesktop.secrets";
constexpr const char* daemon = "/usr/bin/gnome-keyring-daemon";

// Polls `done` every 50 ms, at most `attempts` times: a bound by count with
// a margin far above the second or so a daemon needs.
template <typename Predicate>
bool poll(Predicate done, int attempts = 600) {
    for (int i = 0; i < attempts; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace

bool onPrivateSessionBus() {
    const char* marker = std::getenv("VELMAR_KEYCHAIN_TEST_BUS");
    return marker && std::string(marker) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

bool sessionBusNameHasOwner(const std::string& name) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    bool owned = false;
    if (reply) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned;
}

namespace {

// Whether the service names a default collection yet (the login collection
// the daemon made from the password).
bool hasDefaultCollection() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, secretsName, "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "ReadAlias",
                                                  g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    bool named = false;
    if (reply) {
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        named = path && std::string(path) != "/";
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return named;
}

}  // namespace

TestKeyring::TestKeyring(const std::filesystem::path& folder, Login login, const std::string& password)
    : logFile_(folder / "gnome-keyring.log") {
    if (!onPrivateSessionBus() || sessionBusNameHasOwner(secretsName)) return;
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    const int output = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> arguments = {daemon, "--foreground", "--components=secrets"};
    if (login == Login::unlocked) arguments.emplace_back("--unlock");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The daemon ends with the test even when the test dies.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(input[0], STDIN_FILENO);
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        ::execv(daemon, argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    if (output >= 0) ::close(output);
    if (pid_ < 0) {
        ::close(input[1]);
        return;
    }
    // The password and its line end, then end of input: the daemon creates
    // the login collection with it, or unlocks the one it finds.
    if (login == Login::unlocked) {
        const std::string line = password + "\n";
        [[maybe_unused]] auto written = ::write(input[1], line.data(), line.size());
    }
    ::close(input[1]);
    running_ = poll([&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return sessionBusNameHasOwner(secretsName) && hasDefaultCollection();
    }) && pid_ > 0;
}

void TestKeyring::pause() {
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void TestKeyring::resume() {
    if (pid_ > 0 && paused_ && ::kill(pid_, SIGCONT) == 0) paused_ = false;
}

void TestKeyring::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    paused_ = false;
    poll([] { return !sessionBusNameHasOwner(secretsName); });
}

TestKeyring::~TestKeyring() {
    // A daemon that went on its own has failed the test's calls with some
    // D-Bus error; say what ended it.
    if (auto why = departure()) ADD_FAILURE() << *why;
    resume();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        poll([] { return !sessionBusNameHasOwner(secretsName); });
    }
    // libsecret keeps a shared proxy of the service; the next test's daemon
    // is a new one.
    secret_service_disconnect();
}

std::optional<std::string> TestKeyring::departure() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        std::string how = WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                                                    ::strsignal(WTERMSIG(status)) + ")"
                                              : "exited with status " + std::to_string(WEXITSTATUS(status));
        departure_ = "The keyring daemon " + how + " before the test ended it; its output:\n" + log();
    }
    return departure_;
}

std::string TestKeyring::log() const {
    std::ifstream in(logFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace VelmarSecretServiceTesting
