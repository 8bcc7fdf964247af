#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "TmuxTestSupport.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/DiagnosticSessionInventoryCollector.h"

using namespace VelmarRuntime;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
namespace fs = std::filesystem;
using State = DiagnosticSocketState;
using Failure = DiagnosticSocketFailure;
using Collector = DiagnosticSessionInventoryCollector;

namespace {

// The tests count on every call giving a project with a new id, because the id names the socket.
VelmarProject project() { return {"P", "P", "#112233", "/tmp", "claude"}; }

class SessionInventory : public ::testing::Test {
protected:
    VelmarTesting::TemporaryHome home;
    fs::path root = home.root() / "velmarix-sockets";
    const fs::path tmux = "/usr/bin/tmux";

    // The mode is set explicitly because the umask could leave the folder open to others, and the
    // collector refuses such a folder. The limits test calls this again to start over with an
    // empty root.
    void SetUp() override {
        fs::create_directories(root);
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::path socketOf(const VelmarProject& p) const { return root / p.id().lowercaseString(); }
};

}  // namespace

TEST_F(SessionInventory, EmptyFolderAndNoProjects) {
    auto inventory = Collector(root).collect({}, tmux);
    EXPECT_EQ(inventory, (DiagnosticSessionInventory{DiagnosticSocketDirectoryState::valid, {}, 0, 0, 0, false}));
}

TEST_F(SessionInventory, FolderThatCannotBeUsed) {
    const auto a = project();
    // A folder that does not exist is an ordinary result: the project is listed as absent and
    // carries no failure.
    auto absent = Collector(root / "missing").collect({a}, tmux);
    EXPECT_EQ(absent.directoryState, DiagnosticSocketDirectoryState::absent);
    EXPECT_EQ(absent.sockets, (std::vector<DiagnosticSocketInventory>{{a.id(), true, State::absent, {}, {}}}));

    fs::create_symlink(root, home.root() / "link");
    fs::create_directories(home.root() / "open");
    fs::permissions(home.root() / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    // The link points at the valid root, so only its being a link can cause the refusal. The
    // second folder is readable by group and others, and the third path is relative.
    for (const auto& folder : {home.root() / "link", home.root() / "open", fs::path("relative/folder")}) {
        auto unsafe = Collector(folder).collect({a}, tmux);
        EXPECT_EQ(unsafe.directoryState, DiagnosticSocketDirectoryState::unsafe) << folder;
        EXPECT_EQ(unsafe.sockets, (std::vector<DiagnosticSocketInventory>{
                                      {a.id(), true, State::unavailable, Failure::directoryUnavailable, {}}}));
        EXPECT_EQ(unsafe.inspectedSocketCount, 0);
    }
}

TEST_F(SessionInventory, EachSocketByWhatItIs) {
    const auto live = project(), missing = project(), stale = project(), plain = project(), linked = project();
    VelmarRuntimeTesting::TmuxServer server(socketOf(live));
    ASSERT_TRUE(server.started()) << server.startError();
    ASSERT_TRUE(server.run({"new-session", "-d", "-s", "second", "/bin/sleep", "60"}));
    // The split gives the session a second pane, so its expected entry below counts 2 panes where
    // "main" has 1.
    ASSERT_TRUE(server.run({"split-window", "-t", "=second:", "/bin/sleep", "60"}));
    ASSERT_TRUE(VelmarRuntimeTesting::makeDeadSocket(socketOf(stale)));
    std::ofstream(socketOf(plain)) << "x";
    // The target answers queries, yet the entry must be refused because the name in the folder is
    // a link.
    fs::create_symlink(socketOf(live), socketOf(linked));

    const UUID extra = UUID::random();
    ASSERT_TRUE(VelmarRuntimeTesting::makeDeadSocket(root / extra.lowercaseString()));
    ASSERT_TRUE(VelmarRuntimeTesting::makeDeadSocket(root / UUID::random().uuidString()));  // upper case: not ours
    std::ofstream(root / "notes.txt") << "x";

    // The first project is passed twice but gets one entry. Six are expected: five distinct
    // projects in the order given, then the extra socket.
    auto inventory = Collector(root).collect({live, missing, stale, plain, linked, live}, tmux);
    EXPECT_EQ(inventory.directoryState, DiagnosticSocketDirectoryState::valid);
    ASSERT_EQ(inventory.sockets.size(), 6u);
    EXPECT_EQ(inventory.sockets[0],
              (DiagnosticSocketInventory{live.id(), true, State::observed, {},
                                         {{"main", 1, 0, 1, 0, 0, 0, 0}, {"second", 2, 0, 2, 0, 0, 0, 0}}}));
    EXPECT_EQ(inventory.sockets[1], (DiagnosticSocketInventory{missing.id(), true, State::absent, {}, {}}));
    EXPECT_EQ(inventory.sockets[2], (DiagnosticSocketInventory{stale.id(), true, State::staleSocket, {}, {}}));
    EXPECT_EQ(inventory.sockets[3],
              (DiagnosticSocketInventory{plain.id(), true, State::unavailable, Failure::unsafeSocket, {}}));
    EXPECT_EQ(inventory.sockets[4],
              (DiagnosticSocketInventory{linked.id(), true, State::unavailable, Failure::unsafeSocket, {}}));
    EXPECT_EQ(inventory.sockets[5], (DiagnosticSocketInventory{extra, false, State::staleSocket, {}, {}}));
    // Only the live, stale and extra sockets were queried. The absent one and the two refused ones
    // do not count.
    EXPECT_EQ(inventory.inspectedSocketCount, 3);
    EXPECT_EQ(inventory.extraSocketCount, 1);
    EXPECT_EQ(inventory.skippedSocketCount, 0);
    EXPECT_FALSE(inventory.truncated);

    // No path, a path to nothing and a path to a folder must all fail before any socket is
    // queried.
    for (const auto& runtime : {std::optional<fs::path>(), std::optional<fs::path>(home.root() / "none"),
                                std::optional<fs::path>(root)}) {
        auto without = Collector(root).collect({live}, runtime);
        EXPECT_EQ(without.sockets[0].failure, Failure::runtimeUnavailable);
        EXPECT_EQ(without.inspectedSocketCount, 0);
    }

    std::stop_source cancelled;
    // The stop comes before the call, so even the project without a socket is reported as skipped
    // and not as absent.
    cancelled.request_stop();
    auto skipped = Collector(root).collect({live, missing}, tmux, cancelled.get_token());
    for (const auto& entry : skipped.sockets) {
        EXPECT_EQ(entry.state, State::skipped);
        EXPECT_EQ(entry.failure, Failure::cancelled);
    }
    EXPECT_TRUE(skipped.truncated);
    EXPECT_EQ(skipped.skippedSocketCount, 2 + 0);  // the scan stopped at once, so no extra was found
}

TEST_F(SessionInventory, LimitsOnCandidatesAndExtraSockets) {
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 101; ++i) projects.push_back(project());
    // The project beyond the first 100 is no extra socket even though its socket exists.
    ASSERT_TRUE(VelmarRuntimeTesting::makeDeadSocket(socketOf(projects[100])));
    ASSERT_TRUE(VelmarRuntimeTesting::makeDeadSocket(root / UUID::random().lowercaseString()));

    auto inventory = Collector(root).collect(projects, tmux);
    // Known projects take all 100 places, so the unknown socket is counted as extra but not
    // listed. It and the project at index 100 make up the 2 skipped.
    EXPECT_EQ(inventory.sockets.size(), 100u);
    EXPECT_EQ(inventory.extraSocketCount, 1);
    EXPECT_EQ(inventory.skippedSocketCount, 2);
    EXPECT_TRUE(inventory.truncated);
    for (const auto& entry : inventory.sockets) EXPECT_TRUE(entry.knownProject);

    fs::remove_all(root);
    SetUp();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(VelmarRuntimeTesting::makeDeadSocket(root / UUID::random().lowercaseString()));
    auto extras = Collector(root).collect({}, tmux);
    EXPECT_EQ(extras.extraSocketCount, 100);
    EXPECT_EQ(extras.sockets.size(), 100u);
    // Reaching 100 extras already counts as truncated, although every socket in the folder is
    // listed.
    EXPECT_TRUE(extras.truncated);
}

TEST(SessionInventoryParse, RefusesMalformedOutput) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::stop_token none;
    const std::string self = std::to_string(::getpid());
    // Each row is one pane, and rows of one session are added up. "b" has two rows, one with this
    // process and one with process 1, giving 2 panes of which 1 is alive and 1 unknown. The result
    // is sorted by name, so "a" comes first.
    auto sessions = Collector::parse("b\t0\t0\t" + self + "\na\t2\t1\t" + self + "\nb\t0\t0\t1", deadline, none);
    ASSERT_TRUE(sessions);
    EXPECT_EQ(*sessions, (std::vector<DiagnosticLiveSession>{{"a", 1, 1, 0, 0, 0, 1, 2}, {"b", 2, 0, 1, 0, 0, 1, 0}}));
    // Empty output is a valid empty list, unlike the refused rows below, which give no value at
    // all.
    EXPECT_EQ(Collector::parse("", deadline, none), std::vector<DiagnosticLiveSession>{});

    // One bad row refuses the whole output. The cases are rows of one session that disagree in the
    // second column, an empty name, a fifth column, a flag other than 0 or 1, a negative process
    // id, hexadecimal digits, a number above the accepted range, an id one past the signed 32-bit
    // maximum, and a trailing newline.
    for (const std::string bad : {"a\t0\t0\t1\na\t1\t0\t1", "\t0\t0\t1", "a\t0\t0\t1\t5", "a\t0\t2\t1", "a\t0\t0\t-1",
                                  "a\t0x1\t0\t1", "a\t1000001\t0\t1", "a\t0\t0\t2147483648", "a\t0\t0\t1\n"})
        EXPECT_EQ(Collector::parse(bad, deadline, none), std::nullopt) << bad;
    // The row is well formed, so only the deadline, already reached, can refuse it.
    EXPECT_EQ(Collector::parse("a\t0\t0\t1", std::chrono::steady_clock::now(), none), std::nullopt);
}

TEST(SessionInventoryParse, ProcessStates) {
    using P = Collector::ProcessState;
    EXPECT_EQ(Collector::processState(::getpid(), false), P::alive);
    // With the flag set, even a running process is reported as unknown.
    EXPECT_EQ(Collector::processState(::getpid(), true), P::unknown);
    EXPECT_EQ(Collector::processState(1, false), P::unknown);
    EXPECT_EQ(Collector::processState(0, false), P::unknown);

    const pid_t zombie = ::fork();
    // _exit keeps the child from running the test program's exit handlers or flushing its buffers
    // a second time.
    if (zombie == 0) ::_exit(0);
    // The child stays a zombie until waitpid collects it. The loop gives it up to 200 times 5 ms,
    // one second, to exit.
    for (int i = 0; i < 200 && Collector::processState(zombie, false) != P::zombie; ++i) ::usleep(5000);
    EXPECT_EQ(Collector::processState(zombie, false), P::zombie);
    ::waitpid(zombie, nullptr, 0);
    EXPECT_EQ(Collector::processState(zombie, false), P::missing);
}

TEST_F(SessionInventory, HangingQueriesTimeOutAndTheBudgetSkipsTheRest) {
    const fs::path hanging = home.root() / "tmux";
    // exec replaces the shell with sleep, so there is no separate child left behind when the
    // query's process is ended.
    std::ofstream(hanging) << "#!/bin/sh\nexec /bin/sleep 5\n";
    fs::permissions(hanging, fs::perms::owner_all);
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 8; ++i) {
        projects.push_back(project());
        ASSERT_TRUE(VelmarRuntimeTesting::makeDeadSocket(socketOf(projects.back())));
    }
    // The budget shows in the entries (time-outs first, the rest skipped),
    // not in a measured time.
    auto inventory = Collector(root).collect(projects, hanging);

    ASSERT_EQ(inventory.sockets.size(), 8u);
    EXPECT_EQ(inventory.sockets.front().failure, Failure::timeout);
    EXPECT_EQ(inventory.sockets.back().state, State::skipped);
    EXPECT_EQ(inventory.sockets.back().failure, Failure::budgetExceeded);
    // How many queries fit in the budget depends on timing, so the counts are checked against the
    // entries. With 3 skipped, for example, 5 must count as inspected, time-outs included.
    std::int64_t skipped = 0;
    for (const auto& entry : inventory.sockets) skipped += entry.state == State::skipped;
    EXPECT_GE(skipped, 1);
    EXPECT_EQ(inventory.skippedSocketCount, skipped);
    EXPECT_EQ(inventory.inspectedSocketCount, 8 - skipped);
    EXPECT_TRUE(inventory.truncated);
}
