#pragma once
// A real OpenSSH server for one test: /usr/sbin/sshd on 127.0.0.1 at a free
// port, running as the current user in the test's own folder with its own
// host key, authorized_keys and configuration. The client side gets an
// ssh_config naming the server as the alias "sftp-test", a known-hosts file
// and key pairs, so the user's own ~/.ssh is never read or written.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace VelmarTesting {

// Runs a program to its end with the given arguments (no shell); its exit
// status, or -1 when it could not be started.
int runProgram(const std::string& executable, const std::vector<std::string>& arguments,
               const std::optional<std::filesystem::path>& output = std::nullopt);

class TestSSHServer {
public:
    static constexpr const char* alias = "sftp-test";

    // Everything lives below `folder`, which must exist.
    explicit TestSSHServer(std::filesystem::path folder);
    ~TestSSHServer();
    TestSSHServer(const TestSSHServer&) = delete;
    TestSSHServer& operator=(const TestSSHServer&) = delete;

    // Started and accepting connections (false: see log()).
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    std::string user() const { return user_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::string log() const;

    // A key pair without passphrase whose public half is authorized.
    std::filesystem::path clientKey() const { return folder_ / "client_key"; }
    // A key pair encrypted with `passphrase`, authorized as well.
    std::filesystem::path encryptedKey(const std::string& passphrase);

    // The client configuration: alias, port, user, the identity file (the
    // plain client key unless given) and the known-hosts file, which holds
    // the server's key unless `trustHost` is false (then it is empty).
    std::filesystem::path clientConfig() const { return folder_ / "ssh_config"; }
    std::filesystem::path knownHosts() const { return folder_ / "known_hosts"; }
    void writeClientConfig(const std::optional<std::filesystem::path>& identity = std::nullopt, bool trustHost = true,
                           bool identitiesOnly = true);

    // A two-line ssh program for the client under test: records its
    // arguments (one a line) in `argumentsFile()` and runs /usr/bin/ssh with
    // this configuration.
    std::filesystem::path wrapper() const { return folder_ / "ssh-wrapper"; }
    std::filesystem::path argumentsFile() const { return folder_ / "ssh-arguments"; }
    std::vector<std::string> recordedArguments() const;

    // The per-connection processes below the listening server.
    std::vector<pid_t> sessionProcesses() const;

private:
    bool start();
    void stop();

    std::filesystem::path folder_;
    std::string user_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// An ssh-agent of the test's own on a socket in `folder`, stopped at the end.
class TestSSHAgent {
public:
    explicit TestSSHAgent(const std::filesystem::path& folder);
    ~TestSSHAgent();
    TestSSHAgent(const TestSSHAgent&) = delete;
    TestSSHAgent& operator=(const TestSSHAgent&) = delete;
    const std::filesystem::path& socket() const { return socket_; }
    bool add(const std::filesystem::path& key) const;
    bool running() const { return pid_ > 0; }

private:
    std::filesystem::path socket_;
    pid_t pid_ = 0;
};

// All processes whose parent chain reaches `ancestor`.
std::vector<pid_t> descendantProcesses(pid_t ancestor);
// True when `pid` names a zombie child of this process.
bool isZombie(pid_t pid);

}  // namespace VelmarTesting
