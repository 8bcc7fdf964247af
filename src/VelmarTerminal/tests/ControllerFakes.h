/*
 * Lets tests drive a real TerminalSessionController without a window, a child process or a second
 * thread. PaneFixture passes the fake host, runtime, executor and signal function to the
 * controller, which gets its views from the host and its attach command from the runtime. Work
 * moves on only when a test asks for it: background closures wait in a queue until settle() runs
 * them, and a child's end is reported only through exit().
 */
#pragma once
// Fakes at the controller's interfaces: a terminal view whose child "runs"
// until signalled, a host whose windows accept focus, a launcher that
// answers what the test tells it, and background work the test releases.
#include <signal.h>

#include <deque>
#include <map>

#include "VelmarCore/AgentSession.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarTerminal/TerminalSessionController.h"

namespace VelmarTerminalTesting {

using namespace VelmarTerminal;

// Only the harness, kind and local model vary. The identifier is random, so two sessions made with
// the same arguments are still different sessions.
inline VelmarCore::AgentSession makeSession(std::optional<std::string> harness,
                                            std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt,
                                            std::optional<VelmarCore::LocalModelBinding> localModel = std::nullopt) {
    return VelmarCore::AgentSession(1, "/usr/bin/tmux", "/bin/bash", "/usr/bin/true", VelmarCore::UUID::random(),
                                    std::nullopt, std::move(harness), std::nullopt, std::move(localModel), kind,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

inline VelmarCore::VelmarProject makeProject(std::vector<VelmarCore::AgentSession> sessions, std::string harness = "claude") {
    VelmarCore::VelmarProject project("Demo", "DE", "#336699", "/tmp", std::move(harness));
    project.sessions = std::move(sessions);
    return project;
}

class FakeView final : public TerminalPaneView {
public:
    // Shared by all views and raised before use, so the first child gets 1001 and a restarted one
    // gets a new number. Signals can therefore be counted per child.
    static inline int nextPid = 1000;
    std::vector<FakeView*>* live = nullptr;  // the host's list of views not yet released
    // Shared with the host, so what was sent can still be read after the view is gone.
    std::shared_ptr<std::vector<std::string>> sentLog = std::make_shared<std::vector<std::string>>();
    // Leaves the host's list, so that the signal loop never touches a released view. The pointer
    // leads into the host, which must therefore outlive its views.
    ~FakeView() override {
        if (live) std::erase(*live, this);
    }
    TerminalPaneViewHooks hooks;
    std::optional<std::vector<unsigned char>> shiftReturn;
    AgentNewlinePredicate newline;
    TextHookProbe probe;
    TextHookActivate activate;
    TextHookLeft left;
    // Installing hooks counts too, so the first setTextHooks() already brings this to 1.
    int textHookInvalidations = 0;
    double font = 0;
    // Empty until the controller sets it, which tells "never set" apart from "set to off".
    std::optional<bool> optionAsMeta;
    std::optional<VelmarRuntime::TerminalAttachment> started;
    bool running = false;
    bool startSucceeds = true;
    bool ignoresSIGTERM = false;
    pid_t pid = 0;
    std::vector<std::string> sent;
    bool bracketed = false;
    std::int64_t input = 0;
    std::vector<std::pair<std::string, bool>> finds;
    int searchClears = 0;
    bool clipboardHasImage = false;

    void setHooks(TerminalPaneViewHooks h) override { hooks = std::move(h); }
    void setShiftReturnSequence(std::optional<std::vector<unsigned char>> s) override { shiftReturn = std::move(s); }
    void setAgentNewlineMatches(AgentNewlinePredicate p) override { newline = std::move(p); }
    void setTextHooks(TextHookProbe p, TextHookActivate a, TextHookLeft l) override {
        probe = std::move(p);
        activate = std::move(a);
        left = std::move(l);
        ++textHookInvalidations;
    }
    void invalidateTextHooks() override { ++textHookInvalidations; }
    void setFontSize(double points) override { font = points; }
    void setOptionAsMetaKey(bool on) override { optionAsMeta = on; }
    void startProcess(const VelmarRuntime::TerminalAttachment& command) override {
        // A second start while the child runs changes nothing: command and pid stay those of the
        // first.
        if (running) return;
        started = command;
        // A failed start still records the command but leaves the pid at 0, so a test can see what
        // was tried.
        running = startSucceeds;
        pid = running ? ++nextPid : 0;
    }
    bool processRunning() const override { return running; }
    pid_t shellPid() const override { return pid; }
    void send(std::string_view bytes) override {
        sent.emplace_back(bytes);
        sentLog->emplace_back(bytes);
    }
    bool bracketedPasteMode() const override { return bracketed; }
    std::int64_t inputRevision() const override { return input; }
    bool find(const std::string& query, bool backwards) override {
        finds.emplace_back(query, backwards);
        // The search text picks the outcome: "hit" is found, anything else is not.
        return query == "hit";
    }
    void clearSearch() override { ++searchClears; }
    bool receiveClipboardImages() override {
        // A missing canReceiveInput counts as a no. The next call has no such check, so
        // receiveImage must be installed whenever canReceiveInput is.
        if (!clipboardHasImage || !hooks.canReceiveInput || !hooks.canReceiveInput()) return false;
        hooks.receiveImage(clipboardImage);
        return true;
    }
    std::string clipboardImage;

    // The child ends: as the process layer reports it.
    void exit() {
        // Cleared before the hook runs, so that a restart from inside the callback is not ignored
        // by startProcess() as a second start.
        running = false;
        if (hooks.onExit) hooks.onExit();
    }
};

class FakeHost final : public TerminalPaneHost {
public:
    std::vector<FakeView*> views;      // every view made, in order (released ones dangle)
    std::vector<FakeView*> live;       // views not yet released
    std::vector<std::shared_ptr<std::vector<std::string>>> sentLogs;  // what each view sent, kept
    std::vector<FakeView*> embedded;   // the container's subviews
    bool viewsStart = true;
    bool inWindow = true;
    bool windowAccepts = true;
    const TerminalPaneView* firstResponder = nullptr;
    bool searchFocused = false;
    SearchFocusOutcome searchOutcome = SearchFocusOutcome::done;
    int searchAttempts = 0;
    std::function<void(std::vector<std::filesystem::path>)> pendingChooser;

    // The caller owns the view; the host keeps plain pointers only. viewsStart is copied at this
    // point, so changing it later affects new views but not existing ones.
    std::unique_ptr<TerminalPaneView> makeView() override {
        auto view = std::make_unique<FakeView>();
        view->startSucceeds = viewsStart;
        view->live = &live;
        live.push_back(view.get());
        sentLogs.push_back(view->sentLog);
        views.push_back(view.get());
        return view;
    }
    void embed(TerminalPaneView& view) override { embedded.push_back(static_cast<FakeView*>(&view)); }
    void remove(TerminalPaneView& view) override { std::erase(embedded, static_cast<FakeView*>(&view)); }
    bool canFocus(const TerminalPaneView&) const override { return inWindow; }
    bool makeFirstResponder(TerminalPaneView& view) override {
        // A refusal leaves the previous first responder in place.
        if (!windowAccepts) return false;
        firstResponder = &view;
        return true;
    }
    bool isFirstResponder(const TerminalPaneView& view) const override { return firstResponder == &view; }
    bool searchFieldHasFocus() const override { return searchFocused; }
    void prepareSearchFocus() override {}
    SearchFocusOutcome applySearchFocus() override {
        ++searchAttempts;
        return searchOutcome;
    }
    void chooseFiles(std::function<void(std::vector<std::filesystem::path>)> confirmed) override {
        // Keeps the callback instead of opening a dialog; a test confirms by calling it with
        // paths. A second request replaces the first.
        pendingChooser = std::move(confirmed);
    }
};

class FakeRuntime final : public TerminalSessionRuntime {
public:
    std::vector<VelmarCore::UUID> attachCalls;
    int directoryCalls = 0;
    std::optional<VelmarRuntime::SessionError> attachError;
    VelmarRuntime::SessionResult<std::optional<std::string>> directory = std::optional<std::string>("/work/project");

    VelmarRuntime::SessionResult<VelmarRuntime::TerminalAttachment> attachment(
        const VelmarCore::VelmarProject&, const VelmarCore::AgentSession& session) override {
        // Recorded before the error check, so failed attempts count as well.
        attachCalls.push_back(session.id());
        if (attachError) return std::unexpected(*attachError);
        // The "=" makes tmux match the session name exactly; without it, a target may also match
        // as the beginning of another name.
        return VelmarRuntime::TerminalAttachment{"/usr/bin/tmux", {"attach-session", "-t", "=" + session.tmuxName()},
                                                 {"TERM=xterm-256color"}};
    }
    VelmarRuntime::SessionResult<std::optional<std::string>> workingDirectory(const VelmarCore::VelmarProject&,
                                                                             const VelmarCore::AgentSession&) override {
        ++directoryCalls;
        return directory;
    }
};

// One pane controller with its fakes; background work waits until released.
struct PaneFixture {
    // Declared before pane and so destroyed after it, since the controller is given a plain
    // pointer to it. The callbacks capture this, so the fixture must not be copied or moved.
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::deque<std::function<void()>> background;
    std::map<pid_t, int> signals;  // pid → SIGTERMs received
    std::shared_ptr<TerminalSessionController> pane;

    explicit PaneFixture(std::optional<std::filesystem::path> attachmentRoot = std::nullopt) {
        TerminalSessionController::Dependencies d;
        d.runtime = runtime;
        d.host = host;
        d.main = &main;
        d.background = [this](std::function<void()> work) { background.push_back(std::move(work)); };
        // Takes the place of kill(), so the made-up pids never reach the system. A SIGTERM is
        // counted even if the child ignores it or its view is already released.
        d.signal = [this](pid_t pid, int sig) {
            if (sig == SIGTERM) ++signals[pid];
            for (auto* v : host->live)
                if (v->pid == pid && !v->ignoresSIGTERM) v->running = false;  // ends; the exit report comes later
            return 0;
        };
        d.attachmentRoot = std::move(attachmentRoot);
        pane = TerminalSessionController::make(std::move(d));
    }

    // Releases background work and runs what it hands back, until quiet.
    void settle() {
        // Background work can queue main-thread work and the other way round, so both are drained
        // in turn until a round finds nothing. The limit ends an exchange between them that never
        // dies down; work may then still be queued.
        for (int round = 0; round < 100; ++round) {
            bool any = main.runPending() > 0;
            while (!background.empty()) {
                // Taken off the queue before it runs, because the work may itself add to the
                // queue.
                auto work = std::move(background.front());
                background.pop_front();
                work();
                any = true;
            }
            // The call stands on the left so that it runs even when any is already true; the other
            // order would skip it.
            any = main.runPending() > 0 || any;
            if (!any) return;
        }
    }
    // Runs main-thread work only; background work stays queued.
    void runMain() { main.runPending(); }

    // The cast holds because the host makes nothing but FakeViews. The pointer is good only while
    // the controller keeps that view.
    FakeView* view() const { return static_cast<FakeView*>(pane->view()); }
};

}  // namespace VelmarTerminalTesting
