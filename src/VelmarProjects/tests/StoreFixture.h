/*
 * Supplies what the project store tests share. The store under test is real and works on a real
 * projects file, while session launching and harness support are answered by fakes that record
 * calls and return what the test has set. A gate can hold a fake call open, which lets a test act
 * on the store from one thread while an operation waits on another. Seeding writes the file first
 * and then replaces the store, so the new one starts from that file.
 */
#pragma once
// A fake session backend at the store's interface, fake harness helpers and a
// fixture with a private home, a project folder and executables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VelmarCore/PersonaConversation.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarProjects/ProjectStore.h"

namespace StoreTesting {

using namespace VelmarProjects;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using VelmarRuntime::SessionResult;

// Holds one chosen backend call until released, so a test can act while a
// store operation waits.
class Gate {
public:
    // Closes the gate for one operation and forgets an earlier round. Call it before the operation
    // starts; a call that has already gone past is not held.
    void arm(std::string operation) {
        std::lock_guard lock(mutex_);
        operation_ = std::move(operation);
        entered_ = released_ = false;
    }
    void pass(const std::string& operation) {
        std::unique_lock lock(mutex_);
        // Once released, the gate lets later calls of the same operation through until it is armed
        // again.
        if (operation != operation_ || released_) return;
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    // Returns at once if the call is already waiting, as the flag stays set until the next arm, so
    // it does not matter which thread gets there first.
    void awaitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string operation_;
    bool entered_ = false;
    bool released_ = false;
};

class FakeSessions final : public ProjectSessionManaging {
public:
    Gate gate;
    // Runs on the reading thread at each status read.
    std::function<void()> onStatuses;
    // When false, start succeeds but the session does not become live, like a process that ends at
    // once.
    bool startKeepsAlive = true;
    // When false, restart succeeds and takes the session out of the live set. When true, the set
    // stays as it is, so a session that was not live does not become so.
    bool restartKeepsAlive = true;
    std::optional<VelmarRuntime::SessionError> startError, restartError, activeError;
    std::set<std::string> failingTerminations;  // fail; the session ends all the same when also in endsAnyway
    std::set<std::string> endsAnyway;
    // Runs on the calling thread at each active call, before the gate and without the mutex held,
    // so it may use the fake's other methods.
    std::function<void()> onActive;

    SessionResult<void> start(const VelmarProject& project, const AgentSession& session) override {
        record("start " + session.tmuxName());
        // Passes the gate before taking the mutex. A call held there would otherwise block the
        // methods a test uses meanwhile, such as calls and liveNames.
        gate.pass("start");
        std::lock_guard lock(mutex_);
        startedProjects.push_back(project);
        if (startError) return std::unexpected(*startError);
        if (startKeepsAlive) live.insert(session.tmuxName());
        return {};
    }
    SessionResult<void> restart(const VelmarProject& project, const AgentSession& session) override {
        record("restart " + session.tmuxName());
        gate.pass("restart");
        std::lock_guard lock(mutex_);
        restartedProjects.push_back(project);
        restartedSessions.push_back(session);
        if (restartError) return std::unexpected(*restartError);
        if (!restartKeepsAlive) live.erase(session.tmuxName());
        return {};
    }
    SessionResult<void> terminate(const VelmarProject&, const AgentSession& session) override {
        record("terminate " + session.tmuxName());
        gate.pass("terminate");
        std::lock_guard lock(mutex_);
        const auto& name = session.tmuxName();
        if (failingTerminations.contains(name)) {
            if (endsAnyway.contains(name)) live.erase(name);
            return std::unexpected(VelmarRuntime::CommandFailure("tmux exited 1: kill failed"));
        }
        if (live.erase(name) == 0) return std::unexpected(VelmarRuntime::CommandFailure("tmux exited 1: no session"));
        return {};
    }
    SessionResult<std::map<std::string, VelmarCore::AgentStatus>> statuses(const VelmarProject&) override {
        record("statuses");
        // Called before the lock, as the mutex is not recursive and a callback that uses setLive
        // would otherwise deadlock.
        if (onStatuses) onStatuses();
        std::lock_guard lock(mutex_);
        std::map<std::string, VelmarCore::AgentStatus> out;
        for (const auto& name : live) out[name] = VelmarCore::AgentStatus::working;
        return out;
    }
    SessionResult<std::set<std::string>> active(const VelmarProject&) override {
        record("active");
        if (onActive) onActive();
        gate.pass("active");
        std::lock_guard lock(mutex_);
        if (activeError) return std::unexpected(*activeError);
        return live;
    }
    void cleanupStaleSockets() override {}

    void setLive(std::set<std::string> names) {
        std::lock_guard lock(mutex_);
        live = std::move(names);
    }
    std::set<std::string> liveNames() {
        std::lock_guard lock(mutex_);
        return live;
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // These lists are public and have no locking accessor, so read them after the operation that
    // fills them has returned.
    std::vector<AgentSession> restartedSessions;
    std::vector<VelmarProject> restartedProjects;
    std::vector<VelmarProject> startedProjects;

private:
    // Takes the mutex itself, so callers use it before they lock. It also runs before the gate, so
    // a held call already shows up in calls.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::set<std::string> live;
    std::vector<std::string> calls_;
};

// The OpenCode helpers and local-model check, answering what a test sets.
class FakeSupport final : public HarnessLaunchSupport {
public:
    // When unset, validation accepts the binding. The binding is noted in either case.
    std::optional<ProjectError> localModelError;
    OpenCodeLaunchSelection selection{"/data/opencode.db", 1};
    std::vector<VelmarCore::LocalModelBinding> validated;
    struct Resolution {
        std::string executable;
        std::optional<std::string> pinnedPath;
        std::optional<std::int64_t> majorVersion;
        std::optional<std::string> resumeID;
    };
    std::vector<Resolution> resolutions;
    // Returned whatever arguments come in; the fixture sets it to the opencode-compatible stub.
    std::string resumeExecutable;

    ProjectResult<> validateLocalModel(const VelmarCore::LocalModelBinding& binding) override {
        validated.push_back(binding);
        if (localModelError) return std::unexpected(*localModelError);
        return {};
    }
    ProjectResult<OpenCodeLaunchSelection> resolveOpenCode(const std::string& executable,
                                                          const std::optional<std::string>& pinnedPath,
                                                          const std::optional<std::int64_t>& majorVersion,
                                                          const std::optional<std::string>& resumeID) override {
        resolutions.push_back({executable, pinnedPath, majorVersion, resumeID});
        return selection;
    }
    ProjectResult<std::string> openCodeResumeExecutable(const std::string&, const std::string&,
                                                       const std::optional<std::int64_t>&) override {
        return resumeExecutable;
    }
};

// Needs both the error type and its value to match, and on a mismatch puts the actual error in the
// test's message. The expected value decides E, so callers do not have to name the type.
template <typename E, typename T>
::testing::AssertionResult FailsWith(const ProjectResult<T>& result, E expected) {
    if (result) return ::testing::AssertionFailure() << "succeeded";
    if (const auto* e = std::get_if<E>(&result.error()); e && *e == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed with " << describe(result.error());
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a record without starting or saving anything. With a persona, the session takes the
// persona's identifier as its own; otherwise the identifier is random.
inline AgentSession makeSession(std::int64_t number, const std::filesystem::path& tools,
                                std::optional<UUID> persona = std::nullopt,
                                std::optional<std::string> harnessID = std::nullopt,
                                std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt,
                                std::optional<VelmarCore::LocalModelBinding> localModel = std::nullopt,
                                std::optional<bool> assistant = std::nullopt) {
    return AgentSession(number, (tools / "tmux").string(), (tools / "zsh").string(), (tools / "claude").string(),
                        persona ? *persona : UUID::random(), persona, harnessID, std::nullopt, localModel, kind,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, assistant);
}

// A runtime preparation whose assistant bridge exists for both assistant harnesses.
class BridgedPreparation final : public VelmarRuntime::HarnessPreparation {
public:
    bool hasAssistantBridge(VelmarRuntime::HarnessKind harness) override {
        return harness == VelmarRuntime::HarnessKind::claude || harness == VelmarRuntime::HarnessKind::codex;
    }
};

class StoreTest : public ::testing::Test {
protected:
    // The paths are already set here, as members are initialized before the constructor body. The
    // stubs are shell scripts that do nothing, marked executable so that the store's launch checks
    // accept them.
    StoreTest() {
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(tools);
        for (const char* name : {"tmux", "zsh", "bash", "claude", "codex", "gemini", "opencode", "opencode-compatible"}) {
            writeText(tools / name, "#!/bin/sh\n");
            std::filesystem::permissions(tools / name, std::filesystem::perms(0755));
        }
        support->resumeExecutable = tool("opencode-compatible");
        store = std::make_unique<ProjectStore>(std::nullopt, fake, support, bridged);
    }

    std::filesystem::path file() const { return VelmarPlatform::applicationSupportDirectory() / "projects.json"; }
    std::string tool(const char* name) const { return (tools / name).string(); }

    // A project written to the file before the store reads it.
    VelmarProject seed(VelmarProject project) {
        // The list grows with each call, so a second seed keeps the first project. It holds
        // projects as they were seeded, so changes the store has saved in between are overwritten.
        seeded.push_back(project);
        writeText(file(), VelmarCore::encodeJSON(VelmarCore::encode(seeded)));
        // A new store replaces the old one, which could still hold the earlier list in memory.
        store = std::make_unique<ProjectStore>(std::nullopt, fake, support, bridged);
        return project;
    }
    VelmarProject seedProject(std::string harness = "claude", std::vector<AgentSession> sessions = {},
                              std::vector<VelmarCore::Persona> personas = {}) {
        return seed(VelmarProject(UUID::random(), "Web", "WEB", "3366FF", root.string(), std::move(harness), 1,
                                  std::move(sessions), std::move(personas)));
    }
    VelmarProject current(const UUID& id) {
        auto list = store->load();
        EXPECT_TRUE(list.has_value());
        for (const auto& p : *list)
            if (p.id() == id) return p;
        ADD_FAILURE() << "no project";
        return VelmarProject("", "", "", "", "");
    }
    // The file as another reader sees it.
    std::vector<VelmarProject> onDisk() {
        // Decodes the file directly and not through the store, so a list the store holds in memory
        // cannot hide a missing write.
        auto list = VelmarCore::decodeText<std::vector<VelmarProject>>(readText(file()));
        EXPECT_TRUE(list.has_value());
        return list ? *list : std::vector<VelmarProject>{};
    }
    static void recordConversation(const UUID& session, const std::string& conversation, bool pending = false) {
        // For conversation abc this gives {"sessionID":"abc"}, with "pending":true added when
        // asked for. The text is inserted without escaping, so it must not contain quotes or
        // backslashes.
        std::string json = R"({"sessionID":")" + conversation + "\"" + (pending ? R"(,"pending":true)" : "") + "}";
        writeText(VelmarCore::PersonaConversation::directory(session) / "conversation.json", json);
    }

    // Members are set up in the order they stand here: the home has to exist before root and tools
    // are derived from it.
    VelmarTesting::TemporaryHome home;
    std::filesystem::path root = home.root() / "project";
    std::filesystem::path tools = home.root() / "tools";
    // Shared, so a store that a test creates anew uses the same fake, with its recorded calls and
    // live sessions.
    std::shared_ptr<FakeSessions> fake = std::make_shared<FakeSessions>();
    std::shared_ptr<FakeSupport> support = std::make_shared<FakeSupport>();
    std::shared_ptr<BridgedPreparation> bridged = std::make_shared<BridgedPreparation>();
    std::vector<VelmarProject> seeded;
    // Declared last, so it is destroyed first, while the fakes and the temporary home still exist.
    std::unique_ptr<ProjectStore> store;
};

}  // namespace StoreTesting
