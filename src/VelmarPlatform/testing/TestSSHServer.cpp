/*
 * Runs a real sshd, and on request an ssh-agent, as child processes of the test, and writes the
 * keys, configuration and wrapper script a client needs to reach them. The server's constructor
 * makes the keys, starts sshd and only then writes the client configuration, because the port is
 * chosen in start(). A pid_ above zero marks a child that still has to be ended and reaped.
 * Programs are started through spawn; waitFor, or a waitpid that does not block while a daemon
 * starts up, collects them.
 */
#include "TestSSHServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace VelmarTesting {

namespace fs = std::filesystem;

namespace {

// How long sshd or ssh-agent may take to start: generous, for a loaded
// machine.
constexpr auto startLimit = std::chrono::seconds(60);

// Starts `executable` without a shell and returns its pid at once, or -1 when posix_spawn fails;
// the caller must reap the child. The name is used as a path, with no PATH search, and becomes
// argv[0] too. Standard output and errors are appended to `output`, or dropped when none is given.
pid_t spawn(const std::string& executable, const std::vector<std::string>& arguments,
            const std::optional<fs::path>& output, const std::map<std::string, std::string>& extraEnvironment = {}) {
    std::vector<std::string> argStorage{executable};
    argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
    // The pointers are taken only once argStorage is complete: growing it afterwards would move
    // the strings and leave argv dangling. The same holds for envp below.
    std::vector<char*> argv;
    for (auto& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        // An inherited entry that is overridden is left out, so the child sees one value per name.
        // With SSH_AUTH_SOCK given, ssh-add cannot pick up the agent of the user who runs the
        // tests.
        if (!extraEnvironment.contains(name)) envStorage.push_back(entry);
    }
    for (const auto& [k, v] : extraEnvironment) envStorage.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out = output ? output->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order they were added, so stderr is copied from the stdout that was
    // just redirected.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The signal mask and ignored signals would otherwise be inherited. A child that started with
    // SIGTERM blocked or ignored could keep stop() waiting for its end.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

// Blocks until `pid` ends, starting over when a signal interrupts the wait. Returns the exit
// status, or -1 for a child that a signal ended or that cannot be waited for, such as one already
// reaped.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Replaces the whole content, then sets exactly `mode`, so the umask has no say in the result:
// 0600 by default, 0700 for the wrapper script.
void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, mode);
}

// A file that cannot be opened reads as empty text, which lets log() and recordedArguments() be
// called before anything was written.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binds to port 0 so that the kernel picks a free port, reads the number back and closes the
// socket; 0 means failure. Nothing reserves the port after the close, which is why start() watches
// for sshd ending early and the constructor tries again.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Makes a full TCP connection and drops it, so sshd sees each successful probe as a client that
// left before logging in.
bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A process's stat line, empty once it is gone. Read with read(2): a stream
// throws when the process ends between the open and the read (ESRCH), and
// the scan below reads every process of the machine.
std::string procStat(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // A failed read discards what was collected so far: callers get the whole line or nothing.
    return n < 0 ? std::string() : text;
}

// Returns 0 for a process that is gone, which ends the climb in descendantProcesses.
pid_t parentOf(pid_t pid) {
    const std::string text = procStat(pid);
    // The program name in parentheses may itself hold spaces or a ')', so the last ')' is the one
    // that closes it. In "42 (a) b) S 7" the text from close + 2 is "S 7": state S, parent 7.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

}  // namespace

// The result is also -1 when a signal ended the program, as waitFor reports it that way.
int runProgram(const std::string& executable, const std::vector<std::string>& arguments,
               const std::optional<fs::path>& output) {
    const pid_t pid = spawn(executable, arguments, output);
    return pid > 0 ? waitFor(pid) : -1;
}

// Takes a snapshot of every process's parent first, then climbs from each process towards
// `ancestor`. With 200 a child of 100 and 300 a child of 200, asking for 100 gives 200 and 300, in
// ascending order and without 100 itself.
std::vector<pid_t> descendantProcesses(pid_t ancestor) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Other entries of /proc, such as "self" or "meminfo", are skipped here; std::stoi would
        // throw on them.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        parents[pid] = parentOf(pid);
    }
    std::vector<pid_t> result;
    for (const auto& [pid, parent] : parents) {
        pid_t p = parent;
        // The climb ends at pid 1 or at a parent that the snapshot lacks. The snapshot is not
        // taken in one instant, so the limit of 64 steps also ends a climb through a loop that
        // reused pids could form.
        for (int depth = 0; p > 1 && depth < 64; ++depth) {
            if (p == ancestor) {
                result.push_back(pid);
                break;
            }
            auto it = parents.find(p);
            p = it == parents.end() ? 0 : it->second;
        }
    }
    return result;
}

// Looks only at the state letter, two characters after the last ')', whoever the parent is. A
// process that is gone gives false.
bool isZombie(pid_t pid) {
    const std::string text = procStat(pid);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TestSSHServer::TestSSHServer(fs::path folder) : folder_(std::move(folder)) {
    if (const passwd* pw = getpwuid(getuid())) user_ = pw->pw_name;
    const auto log = folder_ / "keygen.log";
    runProgram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "host", "-f", (folder_ / "host_key").string()}, log);
    runProgram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "client", "-f", clientKey().string()}, log);
    writeFile(folder_ / "authorized_keys", readFile(folder_ / "client_key.pub"));
    // Running as root, sshd needs its privilege-separation folder.
    if (getuid() == 0 && !fs::exists("/run/sshd")) {
        std::error_code ignored;
        fs::create_directories("/run/sshd", ignored);
        fs::permissions("/run/sshd", fs::perms::owner_all, ignored);
    }
    // The work is in the condition. Each attempt picks a new port, so losing one to another
    // process costs one attempt; after five failures the constructor still finishes, with
    // running() false.
    for (int attempt = 0; attempt < 5 && !start(); ++attempt) {
    }
    writeClientConfig();
    // The script's `>` replaces the record at each run, so the file holds the arguments of the
    // latest run. The paths stand in single quotes, so the folder's path must not contain one.
    // exec keeps ssh under the pid that the client started.
    writeFile(wrapper(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argumentsFile().string() + "'\nexec /usr/bin/ssh -F '" +
                             clientConfig().string() + "' \"$@\"\n",
              fs::perms::owner_all);
}

TestSSHServer::~TestSSHServer() { stop(); }

bool TestSSHServer::start() {
    port_ = freePort();
    if (port_ == 0) return false;
    std::ostringstream config;
    config << "Port " << port_ << "\n"
           << "ListenAddress 127.0.0.1\n"
           << "HostKey " << (folder_ / "host_key").string() << "\n"
           << "PidFile " << (folder_ / "sshd.pid").string() << "\n"
           << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
           << "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
           << "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nAllowTcpForwarding no\n"
           << "X11Forwarding no\nPrintMotd no\nLogLevel VERBOSE\nMaxStartups 100\n"
           // A client answering prompts (typed keys into an askpass) on a
           // loaded machine may take longer than the default two minutes.
           << "LoginGraceTime 600\n"
           << "Subsystem sftp internal-sftp\n";
    writeFile(folder_ / "sshd_config", config.str());
    // -D keeps sshd in the foreground, so pid_ is the listener itself. -e sends its log to stderr,
    // which spawn appends to sshd.log; the file gathers the output of all attempts.
    pid_ = spawn("/usr/sbin/sshd", {"-D", "-e", "-f", (folder_ / "sshd_config").string()}, folder_ / "sshd.log");
    if (pid_ <= 0) {
        pid_ = 0;
        return false;
    }
    // Until it accepts or ends (a port taken meanwhile), within a time a
    // loaded machine surely starts it in.
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before accepts(), since a foreign listener on a port lost to another process
        // would answer the probe too. Once reaped, the pid must be forgotten, or stop() might
        // signal a process that was given the same number.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            return false;
        }
        if (accepts(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
}

void TestSSHServer::stop() {
    if (pid_ <= 0) return;
    // The sessions have to be listed while the listener lives. When it ends, its children get
    // another parent and the climb from them no longer reaches pid_.
    const auto sessions = descendantProcesses(pid_);
    for (pid_t p : sessions) {
        kill(p, SIGCONT);
        kill(p, SIGKILL);
    }
    kill(pid_, SIGTERM);
    waitFor(pid_);
    pid_ = 0;
}

std::string TestSSHServer::log() const { return readFile(folder_ / "sshd.log"); }

fs::path TestSSHServer::encryptedKey(const std::string& passphrase) {
    const auto path = folder_ / "encrypted_key";
    // The key is made on the first call only. A later call with a different passphrase returns the
    // same file, still encrypted with the first one.
    if (!fs::exists(path)) {
        runProgram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", passphrase, "-C", "encrypted", "-f", path.string()},
                   folder_ / "keygen.log");
        // Appended, so the plain client key stays authorized as well.
        std::ofstream(folder_ / "authorized_keys", std::ios::app) << readFile(path.string() + ".pub");
    }
    return path;
}

// Rewrites both the configuration and the known-hosts file in full, so a test may call it again to
// switch identity or trust; nothing of the earlier call remains.
void TestSSHServer::writeClientConfig(const std::optional<fs::path>& identity, bool trustHost, bool identitiesOnly) {
    std::ostringstream config;
    config << "Host " << alias << "\n"
           << "  HostName 127.0.0.1\n"
           << "  Port " << port_ << "\n"
           << "  User " << user_ << "\n"
           << "  IdentityFile " << (identity ? *identity : clientKey()).string() << "\n"
           << "  IdentitiesOnly " << (identitiesOnly ? "yes" : "no") << "\n"
           << "  UserKnownHostsFile " << knownHosts().string() << "\n"
           << "  GlobalKnownHostsFile /dev/null\n"
           << "  HashKnownHosts no\n"
           << "  LogLevel ERROR\n";
    writeFile(clientConfig(), config.str());
    std::string known;
    if (trustHost) {
        std::string key = readFile(folder_ / "host_key.pub");
        // The public key file reads "type base64 host", where "host" is the comment given to
        // ssh-keygen. Cutting at " host" leaves type and key, and base64 has no space that could
        // match earlier.
        key = key.substr(0, key.find(" host"));
        known = "[127.0.0.1]:" + std::to_string(port_) + " " + key + "\n";
    }
    writeFile(knownHosts(), known);
}

// Relies on the wrapper writing one argument a line: an argument that contains a newline comes
// back as several entries. Before the wrapper's first run the list is empty.
std::vector<std::string> TestSSHServer::recordedArguments() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(argumentsFile()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<pid_t> TestSSHServer::sessionProcesses() const { return pid_ > 0 ? descendantProcesses(pid_) : std::vector<pid_t>{}; }

TestSSHAgent::TestSSHAgent(const fs::path& folder) : socket_(folder / "agent.sock") {
    // -D keeps the agent in the foreground, so pid_ is the agent and not a parent that exits at
    // once.
    pid_ = spawn("/usr/bin/ssh-agent", {"-D", "-a", socket_.string()}, folder / "agent.log");
    if (pid_ <= 0) {
        pid_ = 0;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    // The socket appearing in the file system is the sign that the agent is up; an agent that ends
    // before that is reaped and leaves running() false.
    while (!fs::exists(socket_) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TestSSHAgent::~TestSSHAgent() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitFor(pid_);
    }
}

// The socket is passed in the environment of this one ssh-add, so the test's own SSH_AUTH_SOCK
// stays as it is. True only when ssh-add exits with 0.
bool TestSSHAgent::add(const fs::path& key) const {
    const pid_t pid = spawn("/usr/bin/ssh-add", {"-q", key.string()}, std::nullopt, {{"SSH_AUTH_SOCK", socket_.string()}});
    return pid > 0 && waitFor(pid) == 0;
}

}  // namespace VelmarTesting
