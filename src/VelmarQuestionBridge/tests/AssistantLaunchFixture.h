/*
 * Prepares an assistant launch inside a temporary home, runs its script as a child process and
 * lets a test follow the journal that launch names. Construction does everything up to the script:
 * project, session, adapter directory, private tmux server and launch info. The process begins
 * only with start(), which must come before finish(). Commands go out through the launch info, and
 * their effects are seen by polling the journal or a tmux pane option.
 */
#pragma once
// One assistant launch run from its launch script, and its journal read as
// the application reads it.
#include <gtest/gtest.h>
#include <signal.h>
#include <fstream>
#include <functional>
#include <thread>
#include "../../VelmarRuntime/tests/FakeHarnessSupport.h"
#include "BridgeProcess.h"
#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/PersonaConversation.h"
#include "VelmarRuntime/AssistantLaunchPreparation.h"


using namespace VelmarRuntimeTesting;
using VelmarCore::AssistantCommand;
using VelmarCore::AssistantEvent;
using VelmarCore::AssistantPhase;
using VelmarCore::AssistantRole;
using VelmarCore::JSON;
using VelmarCore::UUID;
namespace files = VelmarCore::AssistantFiles;

namespace AssistantBridgeTesting {


// Passed to prepare() for any harness other than "codex".
const std::vector<std::string> streamArguments = {
    "--print", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
    "--include-partial-messages", "--replay-user-messages", "--permission-prompt-tool", "stdio"};
const std::string token(64, 'e');

// A journal read as the application reads it, with waits on what it holds.
class Journal {
public:
    explicit Journal(fs::path path) : path_(std::move(path)) {}

    // Reads on from offset_, so an event is appended once however often this is called. When
    // nothing can be read, the events gathered so far are returned. The reference is to the
    // growing member vector, so iterators into it may not survive the next call.
    const std::vector<AssistantEvent>& events() {
        if (auto batch = files::events(path_, offset_)) {
            events_.insert(events_.end(), batch->events.begin(), batch->events.end());
            offset_ = batch->offset;
        }
        return events_;
    }

    // The first event (after `from`) that matches, waiting up to 60 s (a
    // busy machine runs these bridges slowly).
    std::optional<AssistantEvent> waitFor(const std::function<bool(const AssistantEvent&)>& match, std::size_t from = 0) {
        // 3000 rounds of 20 ms make the 60 s; time spent reading comes on top. Each round scans
        // again from `from`, so an event already in the journal matches at once.
        for (int i = 0; i < 3000; ++i) {
            const auto& all = events();
            for (std::size_t k = from; k < all.size(); ++k)
                if (match(all[k])) return all[k];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    std::optional<AssistantEvent> waitForPhase(AssistantPhase phase, std::size_t from = 0) {
        return waitFor([&](const AssistantEvent& e) { return e.kind == "phase" && e.phase == phase; }, from);
    }
    std::optional<AssistantEvent> receiptOf(const UUID& command, std::size_t from = 0) {
        return waitFor([&](const AssistantEvent& e) { return e.kind == "receipt" && e.commandID == command; }, from);
    }
    // Reads the journal first, so the count is current. Taken before a command is sent, it serves
    // as `from`: with 7 events, a wait from 7 ignores indexes 0 to 6.
    std::size_t size() { return events().size(); }

private:
    fs::path path_;
    std::uint64_t offset_ = 0;
    std::vector<AssistantEvent> events_;
};

// One assistant launch run directly from its launch script.
class AssistantLaunch {
public:
    // `before` runs once the adapter directory exists but ahead of prepare(), so a test can plant
    // files that preparation will find. A failed preparation throws.
    explicit AssistantLaunch(bool ignoreTerm = false, const std::string& harness = "claude",
                             std::optional<std::string> resume = std::nullopt,
                             const std::function<void(const fs::path& adapter)>& before = {}) {
        root = home.root();
        projectRoot = root / "project";
        fs::create_directories(projectRoot);
        if (ignoreTerm) std::ofstream(projectRoot / "fake-claude-ignore-term") << "";
        fs::copy_file(harness == "codex" ? VELMAR_FAKE_CODEX_PROGRAM : VELMAR_FAKE_CLAUDE_PROGRAM, root / harness);
        SessionFields fields;
        fields.harnessPath = (root / harness).string();
        fields.harnessID = harness;
        fields.personaID = UUID::random();
        fields.assistant = true;
        fields.resumeConversationID = resume;
        session = fields.build();
        project = makeProject(projectRoot.string(), harness, {session});
        // The directory depends on the session's id, so the session must be built first.
        adapter = VelmarCore::PersonaConversation::directory(session.id());
        fs::create_directories(adapter);
        // Replacing the mode leaves 0700, whatever the umask gave.
        fs::permissions(adapter, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(adapter / "persona-launch") << "";
        if (before) before(adapter);

        socket = root / "tmux.sock";
        // An empty configuration keeps the user's tmux settings out, and the sleep holds the pane
        // open for ten minutes.
        tmux({"-f", "/dev/null", "new-session", "-d", "-s", session.tmuxName(), "sleep 600"});

        HarnessStatusContext context(session, socket.string(), adapter, {});
        auto prepared = VelmarRuntime::AssistantLaunchPreparation::prepare(
            context, project, session, adapter, VelmarQuestionBridgeTesting::program.string(),
            harness == "codex" ? std::vector<std::string>{"-c", "model=test"} : streamArguments);
        if (!prepared) throw std::runtime_error("prepare: " + VelmarRuntime::describe(prepared.error()));
        script = prepared->command[1];
        info = files::launch(session.id(), project.id(), adapter / "assistant").value();
        journal = std::make_unique<Journal>(fs::path(info.directory) / "events.jsonl");
    }

    // The process is null if start() was never called. It is ended before the tmux server whose
    // socket it was given.
    ~AssistantLaunch() {
        // Stopped as a user's stop ends it, so the harness processes the
        // bridge started end with it (a killed bridge would orphan them).
        if (process && process->running()) {
            ::kill(process->pid(), SIGTERM);
            (void)process->wait();
        }
        process.reset();
        tmux({"kill-server"});
    }

    void start() {
        std::map<std::string, std::string> env = {
            {"HOME", home.home().string()},       {"XDG_DATA_HOME", home.dataHome().string()},
            {"XDG_CONFIG_HOME", home.configHome().string()}, {"TMPDIR", home.tmp().string()},
            {"PATH", "/usr/bin:/bin"},            {"VELMARIX_TMUX", "/usr/bin/tmux"},
            {"VELMARIX_SOCKET", socket.string()}, {"VELMARIX_CONTROL_TOKEN", token},
            {"VELMARIX_CONTROL_ROOT", (root / "control").string()}};
        process = std::make_unique<VelmarQuestionBridgeTesting::BridgeProcess>(root / "run", std::vector<std::string>{script},
                                                                                env, "", "/bin/sh");
    }

    std::string tmux(const std::vector<std::string>& arguments) const {
        // -N stops tmux from starting a server, so a late query cannot bring one back. The call
        // that leads with -f must start it, so it goes without -N. `arguments` must not be empty.
        std::vector<std::string> all = {"-N", "-S", socket.string()};
        if (arguments.front() == "-f") all = {"-S", socket.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto out = VelmarRuntime::CommandRunner().run("/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(5), 65536);
        // A failed run and empty output both give "".
        return out ? *out : "";
    }

    std::string status() const {
        // The "=" demands an exact session name, not a prefix match, and the colon selects that
        // session's current pane.
        return tmux({"show-options", "-p", "-v", "-t", "=" + session.tmuxName() + ":", "@velmarix_status"});
    }
    bool waitForStatus(const std::string& wanted) const {
        // 500 sleeps of 20 ms make 10 s, plus the time the tmux calls take.
        for (int i = 0; i < 500; ++i) {
            if (status() == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    UUID send(AssistantCommand command) {
        // Overwrites the caller's launch id, so a command built by hand still belongs to this
        // launch.
        command.launchID = info.launchID;
        auto sent = files::send(command, info);
        // A failed send marks the test as failed but does not stop it; the id is still returned,
        // ready for receiptOf().
        EXPECT_TRUE(sent);
        return command.id;
    }
    UUID say(const std::string& text) { return send(AssistantCommand::make(info.launchID, AssistantCommand::Action::send, text)); }

    int finish() { return process->wait().status; }

    // Declared first, so it is destroyed last, after the members that use paths inside it.
    VelmarTesting::TemporaryHome home;
    fs::path root, projectRoot, adapter, socket, script;
    // Session and project start with throwaway values, which the constructor replaces.
    AgentSession session = SessionFields().build();
    VelmarProject project = makeProject("/", "claude");
    VelmarCore::AssistantLaunchInfo info;
    std::unique_ptr<Journal> journal;
    std::unique_ptr<VelmarQuestionBridgeTesting::BridgeProcess> process;
};

// The text must be equal in full, so a partial message matches only its own fragment.
inline bool isMessage(const AssistantEvent& e, const std::string& kind, AssistantRole role, const std::string& text) {
    return e.kind == kind && e.role == role && e.text == text;
}

}  // namespace AssistantBridgeTesting
