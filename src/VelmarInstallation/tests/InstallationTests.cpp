/*
 * Runs harness installation from end to end against local fakes: a shell script in npm's place, a
 * package registry served by node on loopback, and an HTTPS server with a certificate of its own.
 * Fixtures build these below a temporary home; a test then calls install and compares the returned
 * path or failure, the reported phases and the files on disk. The fakes are steered through
 * environment variables of this process, so a ScopedEnv has to be alive before install starts a
 * command. A successful install is judged through the "current" link to its generation folder, and
 * a failed one must leave that link as it was.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "VelmarDiscovery/LocalToolDiscovery.h"
#include "VelmarInstallation/HarnessInstaller.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/CommandRunner.h"

using namespace VelmarInstallation;
using VelmarCore::InstallationPhase;
using VelmarCore::ToolCategory;
using VelmarCore::ToolDescriptor;
using VelmarCore::ToolInstallationFailure;
using VelmarCore::ToolProvisioning;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is closed before chmod runs and before anyone executes
// it; Linux refuses to run a file that is still open for writing. chmod also sets the exact mode
// regardless of the umask.
void writeExecutable(const fs::path& path, const std::string& text, mode_t mode = 0755) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// A missing file reads as an empty string, so a comparison fails with a readable difference
// instead of an exception. The bytes come back unchanged, which lets tarOf use this for compressed
// archives too.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets a variable for the length of a scope. The change applies to the whole process and is
// inherited by programs started meanwhile, which is how the tests reach the fake npm and curl.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv, because the pointer from getenv may no longer be
        // valid once the variable changes.
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // An empty optional means the variable did not exist before, so it is removed again rather
        // than left behind as an empty value.
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

ToolDescriptor harness(const std::string& id) {
    return {id, id, id, ToolCategory::harness, "", ToolProvisioning::external};
}

// A fake npm at the real program's interface: it records its arguments and
// installs a package executable below --prefix.
constexpr const char* fakeNpm = R"(#!/bin/sh
printf '%s\n' "$@" > "$VELMAR_TEST_NPM_ARGS"
if [ -n "$VELMAR_TEST_NPM_FAIL" ]; then echo "npm ERR! boom" >&2; exit 1; fi
if [ -n "$VELMAR_TEST_NPM_SLEEP" ]; then sleep "$VELMAR_TEST_NPM_SLEEP"; fi
prefix=""
while [ $# -gt 0 ]; do
  if [ "$1" = "--prefix" ]; then prefix="$2"; fi
  shift
done
[ -n "$VELMAR_TEST_NPM_EMPTY" ] && exit 0
mkdir -p "$prefix/bin"
for tool in claude codex gemini; do
  printf '#!/bin/sh\necho 2.0.0\n' > "$prefix/bin/$tool"
  chmod 755 "$prefix/bin/$tool"
done
)";

// Members are built in the order they are declared: the folders derive from home, and the variable
// and the discovery from those folders. Discovery exists before the constructor body writes node
// and npm, so it can find them only by looking later, during an install.
struct NpmFixture {
    VelmarTesting::TemporaryHome home;
    fs::path bin = home.root() / "tools";
    fs::path argsFile = home.root() / "npm-args";
    ScopedEnv args{"VELMAR_TEST_NPM_ARGS", argsFile.string()};
    std::shared_ptr<VelmarDiscovery::LocalToolDiscovery> discovery =
        std::make_shared<VelmarDiscovery::LocalToolDiscovery>(std::vector<fs::path>{bin}, VelmarDiscovery::LocalToolDiscovery::ManagedTools{});

    // The default version passes the version gate, so tests that don't care about node go straight
    // to npm. The fake node prints this version whatever its arguments are.
    explicit NpmFixture(const std::string& nodeVersion = "v22.1.0") {
        writeExecutable(bin / "node", "#!/bin/sh\necho " + nodeVersion + "\n");
        // The script overwrites the argument file on each run and does so first, so the file
        // describes the latest npm call even when that call then fails. The failure, sleep and
        // empty switches count only when their variable is not empty.
        writeExecutable(bin / "npm", fakeNpm);
    }
};

// The callback holds a pointer to this object, so Phases must outlive each use of it. The lock
// covers the writes; the tests read `seen` without it, once install has returned.
struct Phases {
    std::mutex mutex;
    std::vector<InstallationPhase> seen;
    std::function<void(InstallationPhase)> callback() {
        return [this](InstallationPhase p) {
            std::lock_guard lock(mutex);
            seen.push_back(p);
        };
    }
};

}  // namespace

TEST(HarnessInstaller, RefusesWhatItCannotInstallWithoutReporting) {
    NpmFixture f;
    HarnessInstaller installer(f.discovery, f.home.root() / "Harnesses");
    Phases phases;
    // One tool is no harness at all; the other has the right category but an id without an
    // installer. Both must get the same refusal.
    for (const auto& tool : {ToolDescriptor{"tmux", "tmux", "tmux", ToolCategory::infrastructure, "", ToolProvisioning::bundled},
                             harness("aider")}) {
        auto r = installer.install(tool, phases.callback());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ToolInstallationFailure::failed("No installer available or another installation is running."));
    }
    // No phase and no folder: the refusal comes before the checking phase is reported and before
    // anything is written.
    EXPECT_TRUE(phases.seen.empty());
    EXPECT_FALSE(fs::exists(f.home.root() / "Harnesses"));
}

TEST(HarnessInstaller, NodeVersionGate) {
    // An older node leads to the private one (which this fake npm cannot
    // provide); an unreadable version is a missing prerequisite.
    const auto noPrivateNode = ToolInstallationFailure::failed("The Node.js package did not provide the expected executable.");
    // An empty second value means the install succeeds. The limit is the major number: 21.7.3 is
    // too old however high its minor number, and 22.0.0 is the lowest version accepted. "vx.1" has
    // no major number, and the empty string makes node print a blank line.
    for (const auto& [version, expected] : std::vector<std::pair<std::string, std::optional<ToolInstallationFailure>>>{
             {"v21.7.3", noPrivateNode},
             {"v18.19.0", noPrivateNode},
             {"v22.0.0", std::nullopt},
             {"v24.1.0", std::nullopt},
             {"vx.1", ToolInstallationFailure::prerequisiteMissing()},
             {"", ToolInstallationFailure::prerequisiteMissing()}}) {
        NpmFixture f(version);
        HarnessInstaller installer(f.discovery, f.home.root() / "Harnesses");
        Phases phases;
        auto r = installer.install(harness("claude"), phases.callback());
        EXPECT_EQ(r.has_value(), !expected) << version;
        if (expected) {
            EXPECT_EQ(r.error(), *expected) << version;
            // With an unreadable version the install stops inside the checking phase. With an old
            // node the fake npm is asked for the pinned node package and ends successfully, but it
            // creates only claude, codex and gemini, hence the failure about the missing node
            // executable.
            if (*expected == ToolInstallationFailure::prerequisiteMissing())
                EXPECT_EQ(phases.seen, std::vector<InstallationPhase>{InstallationPhase::checking});
            else
                EXPECT_EQ(readText(f.argsFile).ends_with("--ignore-scripts\nnode-linux-x64@22.24.0\n"), true)
                    << readText(f.argsFile);
        }
        // These two hold for each row: an accepted node needs no private one, and a private node
        // that failed its check is not published.
        EXPECT_FALSE(installer.busy());
        EXPECT_FALSE(fs::exists(f.home.root() / "Harnesses/node/current"));
    }
}

namespace {

// Searches PATH as a shell would. With "/a:/b" it tries /a/name, then keeps "/b" as the rest,
// tries /b/name and ends with an empty rest. An unset PATH gives no result.
std::optional<fs::path> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        // Links are resolved because the result for npm is later loaded by its path from a
        // JavaScript file elsewhere, so it should name the real script and not a link in a bin
        // folder.
        if (::access(candidate.c_str(), X_OK) == 0) return fs::canonical(candidate);
        // The last entry needs its own case: npos + 1 wraps to 0, so substr would return the same
        // text again and the loop would not end.
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return std::nullopt;
}

// A registry on 127.0.0.1 serving the package folders below `folder`.
class LocalRegistry {
public:
    // Starts the registry script as a child whose standard output is a pipe, then waits for its
    // first line, which holds the port. Once the constructor returns with a port, the address can
    // be used; if anything failed, the port stays empty and running() is false.
    LocalRegistry(const fs::path& node, const fs::path& folder) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // This branch is the child process. It must end in execl or _exit and not return, or a
            // second copy of the test program would go on running the tests.
            const std::string script = VELMAR_TEST_SOURCE_DIR "/fixtures/registry.js";
            ::execl(node.c_str(), node.c_str(), script.c_str(), folder.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own write end by now. If the child dies without printing a
        // line, read therefore returns 0 and the loop ends; with that end still open it would wait
        // forever.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        port_ = line;
    }
    // The check for a positive pid matters: after a failed pipe or fork pid_ is -1, and kill(-1)
    // would signal every process this user may signal. waitpid collects the child, so it has ended
    // before the temporary folder it serves is removed.
    ~LocalRegistry() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string address() const { return "http://127.0.0.1:" + port_ + "/"; }
    bool running() const { return !port_.empty(); }

private:
    pid_t pid_ = -1;
    std::string port_;
};

// Lays out one package as registry/name/package. A scoped name such as "@google/gemini-cli"
// contains a slash and so becomes two nested folders. The executable is written first because that
// creates the folder package.json needs.
void writePackage(const fs::path& registry, const std::string& name, const std::string& version,
                  const std::string& executable, const std::string& file, const std::string& text) {
    const fs::path folder = registry / name / "package";
    writeExecutable(folder / file, text);
    // The inner braces around the executable and its file form an object with one key, for example
    // {"claude": "cli.js"}.
    nlohmann::json manifest{{"name", name}, {"version", version}, {"bin", {{executable, file}}}};
    std::ofstream(folder / "package.json") << manifest.dump();
}

}  // namespace

// Uses the real node and npm behind wrappers, so launchers and package installs truly run. A
// marker variable, exported only by the private node's wrapper, shows afterwards which node a
// program ran on.
TEST(HarnessInstaller, AnOlderNodeGetsAPrivateNode22FromTheRegistry) {
    const auto node = onPath("node");
    const auto npm = onPath("npm");
    if (!node || !npm) GTEST_SKIP() << "needs node and npm";
    // Each row: whether the system's npm runs on the private node.
    for (const bool systemNpmRuns : {true, false}) {
        SCOPED_TRACE(systemNpmRuns);
        VelmarTesting::TemporaryHome home;
        const fs::path bin = home.root() / "tools";
        const fs::path registry = home.root() / "registry";
        // The user's node reports 18 and runs JavaScript as the real one does.
        writeExecutable(bin / "node", "#!/bin/sh\nif [ \"$1\" = --version ]; then echo v18.19.0; exit 0; fi\nexec " +
                                          HarnessInstaller::shellQuoted(node->string()) + " \"$@\"\n");
        // Writing the path as JSON gives a quoted and escaped string that is also a valid
        // JavaScript literal, so unusual characters in the path do no harm.
        const std::string realNpm = "require(" + nlohmann::json(npm->string()).dump() + ");\n";
        // In the second row this npm exits with 1 as soon as it sees the private node's marker. On
        // the user's node it still works, so it can fetch the private node and, after that, an npm
        // that fits it.
        writeExecutable(bin / "npm", "#!/usr/bin/env node\n" +
                                         std::string(systemNpmRuns ? "" : "if (process.env.VELMAR_TEST_PRIVATE_NODE) { console.error('npm ERR! unsupported'); process.exit(1); }\n") +
                                         realNpm);
        // The private node marks what runs on it.
        writePackage(registry, "node-linux-x64", "22.24.0", "node", "bin/node",
                     "#!/bin/sh\nexport VELMAR_TEST_PRIVATE_NODE=1\nif [ \"$1\" = --version ]; then echo v22.24.0; exit 0; fi\nexec " +
                         HarnessInstaller::shellQuoted(node->string()) + " \"$@\"\n");
        // This npm lacks the marker check, so it runs on the private node. It is needed only in
        // the row where the system's npm refuses to.
        writePackage(registry, "npm", "10.9.4", "npm", "bin/npm-cli.js", "#!/usr/bin/env node\n" + realNpm);
        const std::string reportsItsNode =
            "#!/usr/bin/env node\nconsole.log(process.env.VELMAR_TEST_PRIVATE_NODE === '1' ? 'private' : 'system');\n";
        writePackage(registry, "@anthropic-ai/claude-code", "2.0.0", "claude", "cli.js", reportsItsNode);
        writePackage(registry, "@google/gemini-cli", "0.1.0", "gemini", "cli.js", reportsItsNode);
        // Declared after home and therefore destroyed first, so the registry stops before its
        // folder disappears.
        LocalRegistry server(*node, registry);
        ASSERT_TRUE(server.running());

        // Discovery is given only the tools folder, so the node it offers is the wrapper reporting
        // 18, not the newer one on this machine's PATH.
        auto discovery = std::make_shared<VelmarDiscovery::LocalToolDiscovery>(
            std::vector<fs::path>{bin}, VelmarDiscovery::LocalToolDiscovery::ManagedTools{});
        const fs::path root = home.root() / "Harnesses";
        HarnessInstaller installer(discovery, root, OpenCodeNativeInstaller(), server.address());
        Phases phases;
        auto claude = installer.install(harness("claude"), phases.callback());
        ASSERT_TRUE(claude) << claude.error().message().value_or("");
        // The private node as one step (with npm where needed), then the harness's download and check.
        const std::vector<InstallationPhase> expected{InstallationPhase::checking, InstallationPhase::installingNode,
                                                      InstallationPhase::downloading, InstallationPhase::verifying};
        EXPECT_EQ(phases.seen, expected);
        // An npm beside the private node is expected only where the system's npm could not run on
        // it; otherwise the extra download must not have happened.
        EXPECT_EQ(fs::exists(fs::read_symlink(root / "node/current") / "package/bin/npm"), !systemNpmRuns);
        const fs::path generation = fs::read_symlink(root / "claude/current");
        // The launcher names the node/current link rather than the generation behind it, so it
        // follows that link if another private node is published later.
        EXPECT_EQ(readText(generation / "claude"),
                  HarnessInstaller::launcherScript(root / "node/current", generation / "package/bin/claude"));
        VelmarRuntime::CommandRunner runner;
        // The tools folder is not on this PATH, so the launcher has to find the private node by
        // itself. The script prints a line break that the expected text lacks, so this also relies
        // on run trimming its output.
        EXPECT_EQ(runner.run(*claude, {}, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(60), 1000).value(), "private");

        // The next harness finds the private node installed.
        auto gemini = installer.install(harness("gemini"), [](InstallationPhase) {});
        ASSERT_TRUE(gemini) << gemini.error().message().value_or("");
        EXPECT_EQ(runner.run(*gemini, {}, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(60), 1000).value(), "private");
        std::size_t generations = 0;
        // Counts each entry except the link. One generation after two harness installs means the
        // second reused the private node instead of fetching another.
        for (const auto& entry : fs::directory_iterator(root / "node")) generations += entry.path().filename() != "current";
        EXPECT_EQ(generations, 1u);
        // The user's own node is untouched.
        EXPECT_EQ(runner.run(bin / "node", {"--version"}, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(10), 100).value(),
                  "v18.19.0");
    }
}

// Node alone is not enough. The npm file is removed after the discovery object was built, so the
// lookup during install has to notice its absence.
TEST(HarnessInstaller, MissingNodeOrNpmIsAPrerequisite) {
    NpmFixture f;
    fs::remove(f.bin / "npm");
    HarnessInstaller installer(f.discovery, f.home.root() / "Harnesses");
    auto r = installer.install(harness("codex"), [](InstallationPhase) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ToolInstallationFailure::prerequisiteMissing());
}

TEST(HarnessInstaller, InstallsAnNpmHarnessIntoANewGenerationAndPublishesIt) {
    NpmFixture f;
    const fs::path root = f.home.root() / "Harnesses";
    HarnessInstaller installer(f.discovery, root);
    Phases phases;
    auto first = installer.install(harness("claude"), phases.callback());
    ASSERT_TRUE(first) << first.error().message().value_or("");
    // The returned path goes through the link, not the generation, so a caller may keep it across
    // later installs.
    EXPECT_EQ(*first, root / "claude/current/claude");
    EXPECT_EQ(phases.seen, (std::vector<InstallationPhase>{InstallationPhase::checking, InstallationPhase::downloading,
                                                           InstallationPhase::verifying}));
    // read_symlink resolves one step only, which gives the generation folder itself. The target
    // must be absolute and lie directly in the harness's own folder.
    const fs::path generation = fs::read_symlink(root / "claude/current");
    EXPECT_TRUE(generation.is_absolute());
    EXPECT_EQ(generation.parent_path(), root / "claude");
    struct stat st {};
    ::stat(generation.c_str(), &st);
    // Owner only, both for the generation and for the launcher below it, so other users can
    // neither read nor run them.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::stat((generation / "claude").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Here the user's node is new enough, so the launcher gets the folder where it was found
    // instead of a private one.
    EXPECT_EQ(readText(generation / "claude"),
              HarnessInstaller::launcherScript(f.bin, generation / "package/bin/claude"));
    // Compares the whole argument list, one per line, so an added, dropped or reordered option
    // fails here. The prefix lies inside the new generation, which keeps a global install out of
    // the system's folders, and --engine-strict makes npm refuse a package that does not support
    // this node.
    EXPECT_EQ(readText(f.argsFile),
              "install\n--global\n--prefix\n" + (generation / "package").string() +
                  "\n--registry=https://registry.npmjs.org/\n--no-audit\n--no-fund\n--engine-strict\n@anthropic-ai/claude-code\n");
    VelmarRuntime::CommandRunner runner;
    EXPECT_EQ(runner.run(*first, {"--version"}, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(10), 1000).value(), "2.0.0");

    // A second installation gets a generation of its own; the first stays.
    ASSERT_TRUE(installer.install(harness("claude"), [](InstallationPhase) {}));
    // Only the link moves. The old generation keeps its files, so a program started from it is not
    // disturbed.
    EXPECT_NE(fs::read_symlink(root / "claude/current"), generation);
    EXPECT_TRUE(fs::exists(generation));
}

TEST(HarnessInstaller, FailuresLeaveTheCurrentLinkAlone) {
    NpmFixture f;
    const fs::path root = f.home.root() / "Harnesses";
    HarnessInstaller installer(f.discovery, root);
    ASSERT_TRUE(installer.install(harness("claude"), [](InstallationPhase) {}));
    // A good install comes first, so the failures below have an existing link they could damage.
    const auto before = fs::read_symlink(root / "claude/current");
    {
        // The inner scope clears this variable before the next case; otherwise the fake npm would
        // fail there for the wrong reason.
        ScopedEnv fail("VELMAR_TEST_NPM_FAIL", "1");
        auto r = installer.install(harness("claude"), [](InstallationPhase) {});
        ASSERT_FALSE(r);
        // The message consists of the program's name, its exit status in brackets and what it
        // wrote to standard error.
        EXPECT_EQ(r.error().message(), "npm (1)\nnpm ERR! boom\n");
    }
    {
        // Now npm ends with 0 but installs nothing. Its exit status alone must not count as
        // success; the executable has to be there.
        ScopedEnv empty("VELMAR_TEST_NPM_EMPTY", "1");
        auto r = installer.install(harness("claude"), [](InstallationPhase) {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "The package did not provide the expected executable.");
    }
    EXPECT_EQ(fs::read_symlink(root / "claude/current"), before);

    // "current" taken by a real file is never replaced.
    fs::create_directories(root / "gemini");
    // A plain file stands where the link belongs, as if the user had put it there. The install
    // must fail and leave its content as it is.
    std::ofstream(root / "gemini/current") << "mine";
    auto occupied = installer.install(harness("gemini"), [](InstallationPhase) {});
    ASSERT_FALSE(occupied);
    EXPECT_EQ(occupied.error().message(), "The managed installation link is occupied by another file.");
    EXPECT_EQ(readText(root / "gemini/current"), "mine");
    EXPECT_FALSE(installer.busy());
}

// The fake npm sleeps for 600 seconds, so the first install is certainly still running while the
// second is refused and the stop is requested.
TEST(HarnessInstaller, CancellingEndsTheRunningCommandAndRefusesASecondInstallMeanwhile) {
    NpmFixture f;
    ScopedEnv slow("VELMAR_TEST_NPM_SLEEP", "600");
    HarnessInstaller installer(f.discovery, f.home.root() / "Harnesses");
    std::stop_source stop;
    std::optional<std::expected<fs::path, ToolInstallationFailure>> result;
    std::atomic<bool> downloading = false;
    std::thread worker([&] {
        // The callback runs on the worker thread, hence the atomic flag. Once downloading is
        // reported the installer is occupied, so the second call below cannot get in first.
        result = installer.install(harness("claude"), [&](InstallationPhase p) {
            if (p == InstallationPhase::downloading) downloading = true;
        }, stop.get_token());
    });
    while (!downloading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A different harness on purpose: the refusal applies to the installer as a whole, not to one
    // tool.
    auto second = installer.install(harness("codex"), [](InstallationPhase) {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "No installer available or another installation is running.");
    const auto started = std::chrono::steady_clock::now();
    stop.request_stop();
    // The worker writes `result` without a lock, so it may be read only after the join.
    worker.join();
    // Far before the command's own end: the cancellation ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // Two conditions in one: the worker stored a result, and that result is a failure.
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message(), "Installation timed out or was cancelled. It can be retried.");
    EXPECT_FALSE(installer.busy());
}

TEST(OpenCodeNativeInstaller, TextRules) {
    // A tag is "v" and exactly three numbers joined by dots. Suffixes, a trailing space, an empty
    // part and a fourth number are refused, while numbers of several digits are fine.
    for (auto [tag, ok] : std::vector<std::pair<const char*, bool>>{
             {"v1.2", false}, {"1.2.3", false}, {"v1.2.3-beta", false}, {"v1.2.3 ", false}, {"v10.20.30", true},
             {"v1.2.3", true}, {"v1..3", false}, {"v1.2.3.4", false}})
        EXPECT_EQ(OpenCodeNativeInstaller::validTag(tag), ok) << tag;
    // A digest is the prefix "sha256:" and exactly 64 lower-case hex digits. The cases break one
    // rule each: letter case, algorithm and length.
    const std::string hex(64, 'a');
    EXPECT_TRUE(OpenCodeNativeInstaller::validDigest("sha256:" + hex));
    EXPECT_FALSE(OpenCodeNativeInstaller::validDigest("sha256:" + std::string(64, 'A')));
    EXPECT_FALSE(OpenCodeNativeInstaller::validDigest("sha512:" + hex));
    EXPECT_FALSE(OpenCodeNativeInstaller::validDigest("sha256:" + hex + "a"));
    // Two forms count: the bare version, with a line break allowed after it, and the name followed
    // by "v" and the version. Mixtures of the two, such as "opencode 1.2.3", do not.
    for (auto [out, ok] : std::vector<std::pair<const char*, bool>>{
             {"1.2.3\n", true}, {"opencode v1.2.3", true}, {"opencode 1.2.3", false}, {"v1.2.3", false}})
        EXPECT_EQ(OpenCodeNativeInstaller::reportsVersion(out, "1.2.3"), ok) << out;
}

namespace {

// An HTTPS server on 127.0.0.1 with a certificate of its own, serving fixed
// bodies by path; curl trusts it through CURL_CA_BUNDLE.
class TestHTTPSServer {
public:
    // The steps depend on each other: the certificate must exist before the context loads it, the
    // port is known only after bind, and the thread starts last because its loop uses the context
    // and the listener.
    explicit TestHTTPSServer(const fs::path& folder) {
        const auto cert = folder / "cert.pem";
        const auto key = folder / "key.pem";
        VelmarRuntime::CommandRunner runner;
        // -nodes leaves the key unencrypted, so loading it asks for no password. The address is
        // also given as a subjectAltName because curl checks the host of the URL against it.
        auto made = runner.run("/usr/bin/openssl",
                               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                                "-addext", "subjectAltName=IP:127.0.0.1"},
                               {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(30), 65536);
        if (!made) throw std::runtime_error(made.error().message);
        certificate = cert;
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(context_, cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the system picks a free one and parallel test runs don't
        // collide. getsockname below then reads back which port it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    // The loop looks at the flag at least every 50 ms while idle, so the join is short. The
    // listener and the context are released only after it, since the thread uses both until then.
    ~TestHTTPSServer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }
    // A second call for the same path replaces the body, which is how one server offers a
    // different release in each case. The lock is shared with loop().
    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        bodies_[path] = std::move(body);
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    fs::path certificate;

private:
    // Serves one connection at a time and one request per connection, which is enough because curl
    // is told that the connection closes.
    void loop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            // The timeout lets the loop notice stopping_ when no client comes. An interrupted or
            // failed poll simply leads to another round.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, client);
            // A client that rejects the certificate fails here; its connection is freed below and
            // the server goes on.
            if (SSL_accept(ssl) == 1) {
                std::string request;
                char buffer[4096];
                // Reads up to the blank line that ends the headers, since one read may return only
                // part of them. If the client leaves early, the partial text is parsed as it is.
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
                // For "GET /latest HTTP/1.1" the first space is at 3, so start is 4; the next
                // space is at 11, which gives 7 characters: "/latest". Without any space npos + 1
                // wraps to 0 and the whole text becomes the path, which matches nothing and ends
                // as a 404.
                const auto start = request.find(' ') + 1;
                const std::string path = request.substr(start, request.find(' ', start) - start);
                std::optional<std::string> body;
                {
                    // The body is copied under the lock, so a slow transfer does not keep serve()
                    // waiting.
                    std::lock_guard lock(mutex_);
                    if (auto it = bodies_.find(path); it != bodies_.end()) body = it->second;
                }
                // Content-Length is the body's real size. A wrong size in a test therefore stands
                // only in the release description, and the HTTP transfer itself stays correct.
                const std::string response =
                    body ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n" + *body
                         : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                // Goes on until all bytes are sent, however many each call takes. A client that
                // closes early ends the loop through the error result.
                for (std::size_t done = 0; done < response.size();) {
                    const int n = SSL_write(ssl, response.data() + done, static_cast<int>(response.size() - done));
                    if (n <= 0) break;
                    done += static_cast<std::size_t>(n);
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(client);
        }
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
};

// Packs the named entries of a folder and returns the archive's bytes. -C makes the entry names
// relative, so the archive holds "opencode" and not a full path. The output goes beside the
// folder, for example archive-0.tar.gz next to archive-0, and so cannot pack itself.
std::string tarOf(const fs::path& folder, const std::vector<std::string>& entries) {
    const fs::path out = folder.parent_path() / (folder.filename().string() + ".tar.gz");
    std::vector<std::string> args{"-czf", out.string(), "-C", folder.string()};
    args.insert(args.end(), entries.begin(), entries.end());
    VelmarRuntime::CommandRunner runner;
    auto r = runner.run("/bin/tar", args, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(30), 65536);
    if (!r) throw std::runtime_error(r.error().message);
    return readText(out);
}

// The order of the members matters: the server writes its certificate into home, and the variable
// then points curl at that file. They are destroyed in reverse, so the server has stopped before
// home is removed.
struct OpenCodeFixture {
    VelmarTesting::TemporaryHome home;
    TestHTTPSServer server{home.root()};
    ScopedEnv trust{"CURL_CA_BUNDLE", server.certificate.string()};
    OpenCodePlatform platform = OpenCodePlatform::current();
    fs::path root = home.root() / "Harnesses";

    // A release whose asset is `archive` with its real size and digest unless told otherwise.
    void publish(const std::string& archive, std::optional<std::int64_t> size = std::nullopt,
                 std::optional<std::string> digest = std::nullopt, const std::string& tag = "v1.2.3") {
        // The path matches the download address given to the installer in install(): "/download/",
        // the tag, then the asset's name. The archive is served before the release that refers to
        // it.
        server.serve("/download/" + tag + "/" + platform.assetName, archive);
        // The extra braces around the asset make a list with one object in it. An explicit size or
        // digest changes only this description, never the served bytes, so a test can let the two
        // disagree.
        nlohmann::json release{{"tag_name", tag},
                               {"draft", false},
                               {"prerelease", false},
                               {"assets",
                                {{{"name", platform.assetName},
                                  {"browser_download_url", server.url("/download/" + tag + "/" + platform.assetName)},
                                  {"size", size.value_or(static_cast<std::int64_t>(archive.size()))},
                                  {"digest", digest.value_or("sha256:" + VelmarPlatform::sha256Hex(archive))}}}}};
        server.serve("/latest", release.dump());
    }
    // Each call builds a new installer on the same root. Discovery gets no folders at all, so this
    // harness has to install without node or npm.
    std::expected<fs::path, ToolInstallationFailure> install() {
        auto discovery = std::make_shared<VelmarDiscovery::LocalToolDiscovery>(std::vector<fs::path>{},
                                                                             VelmarDiscovery::LocalToolDiscovery::ManagedTools{});
        HarnessInstaller installer(discovery, root,
                                   OpenCodeNativeInstaller(server.url("/latest"), server.url("/download/"), platform));
        return installer.install(harness("opencode"), [](InstallationPhase) {});
    }
    // Builds an archive around the fake native executable. Entries in `extra` become further small
    // files, which gives an archive with more than the one expected entry.
    std::string nativeArchive(const std::vector<std::string>& extra = {}) {
        // The counter gives each call its own folder; copy_file fails when the target already
        // exists.
        const fs::path folder = home.root() / ("archive-" + std::to_string(counter++));
        fs::create_directories(folder);
        fs::copy_file(VELMAR_FAKE_OPENCODE, folder / "opencode");
        for (const auto& e : extra) std::ofstream(folder / e) << "x";
        std::vector<std::string> entries{"opencode"};
        entries.insert(entries.end(), extra.begin(), extra.end());
        return tarOf(folder, entries);
    }
    int counter = 0;
};

}  // namespace

TEST(OpenCodeNativeInstaller, InstallsAVerifiedReleaseOverHTTPS) {
    OpenCodeFixture f;
    f.publish(f.nativeArchive());
    auto installed = f.install();
    ASSERT_TRUE(installed) << installed.error().message().value_or("");
    EXPECT_EQ(*installed, f.root / "opencode/current/opencode");
    const fs::path generation = fs::read_symlink(f.root / "opencode/current");
    std::vector<std::string> names;
    // Directory order is unspecified, hence the sort. Exactly two names may remain, so the
    // downloaded archive has to be gone once it is unpacked.
    for (const auto& e : fs::directory_iterator(generation)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"opencode", "release.json"}));
    struct stat st {};
    ::stat((generation / "opencode").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(OpenCodeNativeInstaller, RefusesDownloadsThatDoNotMatchTheRelease) {
    OpenCodeFixture f;
    const std::string good = f.nativeArchive();
    struct Case {
        const char* name;
        std::string archive;
        std::optional<std::int64_t> size;
        std::optional<std::string> digest;
        std::string expected;
    };
    // An unset size or digest means the true one, so each row spoils one thing. One byte too many
    // is reported as a size mismatch, one too few as a checksum mismatch. 536'870'913 is one above
    // maximumArchiveBytes, and the rows refused for the description itself fail on its text even
    // though the served archive is good.
    const std::vector<Case> cases{
        {"one byte longer", good + "x", static_cast<std::int64_t>(good.size()), "sha256:" + VelmarPlatform::sha256Hex(good),
         "OpenCode: The download size does not match the release."},
        {"one byte shorter", good.substr(0, good.size() - 1), static_cast<std::int64_t>(good.size()),
         "sha256:" + VelmarPlatform::sha256Hex(good), "OpenCode: The download checksum does not match the release. Please retry."},
        {"wrong digest", good, std::nullopt, "sha256:" + std::string(64, '0'),
         "OpenCode: The download checksum does not match the release. Please retry."},
        {"upper-case digest", good, std::nullopt, "sha256:" + std::string(64, 'A'),
         "OpenCode: The stable release has no verifiable Linux download for this machine."},
        {"size zero", good, 0, std::nullopt, "OpenCode: The stable release has no verifiable Linux download for this machine."},
        {"too large", good, 536'870'913, std::nullopt,
         "OpenCode: The stable release has no verifiable Linux download for this machine."},
        {"two entries", f.nativeArchive({"README"}), std::nullopt, std::nullopt,
         "OpenCode: The download contains an unexpected archive layout."},
    };
    for (const auto& c : cases) {
        // Replaces the release from the previous row on the same server, so the rows share only
        // the root folder.
        f.publish(c.archive, c.size, c.digest);
        auto r = f.install();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(f.root / "opencode/current")) << c.name;
    }

    // A script is no native executable; a lying version is refused.
    const fs::path scriptFolder = f.home.root() / "script";
    // The script prints the right version and its size, digest and layout are right too, so it can
    // be refused only for its file format.
    writeExecutable(scriptFolder / "opencode", "#!/bin/sh\necho 1.2.3\n");
    f.publish(tarOf(scriptFolder, {"opencode"}));
    EXPECT_EQ(f.install().error().message(), "OpenCode: The download is not a native executable for this machine.");
    {
        // The variable makes the fake executable print "opencode 1.2.3", a form that
        // reportsVersion refuses for its missing "v". The archive is the good one, so the checks
        // before this one pass.
        ScopedEnv lie("VELMAR_FAKE_OPENCODE_VERSION", "opencode 1.2.3");
        f.publish(good);
        EXPECT_EQ(f.install().error().message(),
                  "OpenCode: The installed executable does not report the expected release version.");
    }
    // Drafts and an address elsewhere than the release's own.
    f.publish(good, std::nullopt, std::nullopt, "v1.2");
    // The tag "v1.2" has two numbers instead of three, so validTag refuses it although the
    // archive, size and digest agree.
    EXPECT_EQ(f.install().error().message(),
              "OpenCode: The stable release has no verifiable Linux download for this machine.");
    EXPECT_FALSE(fs::exists(f.root / "opencode/current"));
}
