/*
 * Runs a real TerminalWorkspaceController against fakes, with main-thread work and time under the
 * test's control. WorkspaceFixture hands the same host to the windows fake and to every pane, so
 * keyboard focus is one shared pointer, `firstResponder`, that the rail and the panes take from
 * each other. Tests change the public fields, let settle() run the queued work, then look at the
 * workspace, the views and the recorded calls. The free functions build the sessions to feed in.
 */
#pragma once
// A workspace controller whose pane controllers run on the controller fakes:
// one window (the fake host's first responder) holding every pane and the
// overflow rail's focus view, pane frames the test lays out, launcher work
// done at once.
#include "ControllerFakes.h"
#include "VelmarTerminal/TerminalWorkspaceController.h"

namespace VelmarTerminalTesting {

class FakeWindows final : public TerminalWorkspaceWindows {
public:
    explicit FakeWindows(std::shared_ptr<FakeHost> host) : host_(std::move(host)) {}

    std::optional<std::int64_t> window = 7;
    bool key = true;
    bool sheet = false;
    int railFocusCalls = 0;
    // Keyed by address, which does not keep the pane alive. A pane without an entry has no frame.
    std::map<const TerminalSessionController*, PaneRect> frames;  // y downwards

    std::optional<std::int64_t> railWindow() const override { return window; }
    bool railIsFirstResponder() const override { return host_->firstResponder == &rail_; }
    bool railWindowIsKey() const override { return key; }
    bool railWindowHasSheet() const override { return sheet; }
    void makeRailFirstResponder() override {
        // Counts each request, including one made while the rail already has the focus.
        ++railFocusCalls;
        host_->firstResponder = &rail_;
    }
    std::optional<PaneRect> containerFrame(const TerminalSessionController& pane) const override {
        auto it = frames.find(&pane);
        if (it == frames.end()) return std::nullopt;
        return it->second;
    }

private:
    std::shared_ptr<FakeHost> host_;
    // Only its address matters: focus is decided by comparing pointers.
    FakeView rail_;  // stands for the rail's focus view
};

// `count` sessions numbered from 1; with `persona` the first two share it.
inline std::vector<VelmarCore::AgentSession> makeSessions(int count) {
    std::vector<VelmarCore::AgentSession> sessions;
    // makeSessions(3) yields numbers 1, 2 and 3, each with a fresh random id; a count of zero
    // yields an empty list.
    for (int i = 1; i <= count; ++i)
        sessions.emplace_back(i, "/usr/bin/tmux", "/bin/bash", "/usr/bin/true", VelmarCore::UUID::random(), std::nullopt,
                              "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return sessions;
}

inline VelmarCore::AgentSession withPersona(const VelmarCore::AgentSession& s, VelmarCore::UUID persona,
                                            bool assistant = false) {
    // Rebuilds the session with the same number, paths, id, harness and kind, so it still counts
    // as the same session by id. The optional values passed as nullopt are not carried over.
    return VelmarCore::AgentSession(s.number(), s.runtimePath(), s.shellPath(), s.harnessPath(), s.id(), persona,
                                    s.harnessID(), std::nullopt, std::nullopt, s.kind(), std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt, assistant);
}

inline std::set<std::string> liveNames(const std::vector<VelmarCore::AgentSession>& sessions) {
    std::set<std::string> names;
    for (const auto& s : sessions) names.insert(s.tmuxName());
    return names;
}

// The callbacks capture `this`, so a fixture must stay where it was built and not be copied or
// moved. `workspace` is declared last and so released first, while the executor and the fakes
// still exist.
struct WorkspaceFixture {
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>(host);
    std::map<pid_t, int> signals;  // pid → SIGTERMs received
    // Holds on to every pane made, so a test can still inspect one the workspace has let go.
    std::vector<std::shared_ptr<TerminalSessionController>> made;
    std::shared_ptr<TerminalWorkspaceController> workspace;

    WorkspaceFixture() {
        TerminalWorkspaceController::Dependencies d;
        d.main = &main;
        d.windows = windows;
        d.makeTerminal = [this] {
            TerminalSessionController::Dependencies p;
            p.runtime = runtime;
            p.host = host;
            p.main = &main;
            // Runs the work inline, so its effects are in place before the call returns.
            p.background = [](std::function<void()> work) { work(); };
            // Stands in for kill() and reports success even when no view has that pid. A view with
            // `ignoresSIGTERM` set keeps running, which lets a test reach what follows an
            // unanswered signal.
            p.signal = [this](pid_t pid, int sig) {
                if (sig == SIGTERM) ++signals[pid];
                for (auto* v : host->live)
                    if (v->pid == pid && !v->ignoresSIGTERM) v->running = false;
                return 0;
            };
            auto pane = TerminalSessionController::make(std::move(p));
            made.push_back(pane);
            return pane;
        };
        workspace = TerminalWorkspaceController::make(std::move(d));
    }

    // Runs the passes and the panes' own work until quiet, virtual time
    // moving in the panes' polling steps.
    void settle() {
        // Bounded at 2000 steps of 0.02, or 40 seconds of virtual time. It then returns without
        // reporting that work is still queued.
        for (int i = 0; i < 2000; ++i) {
            main.runPending();
            if (main.pendingCount() == 0) return;
            main.advance(0.02);
        }
    }

    std::shared_ptr<TerminalSessionController> terminal(const VelmarCore::UUID& id) const {
        auto it = workspace->clients().find(id);
        return it == workspace->clients().end() ? nullptr : it->second.terminal;
    }
    FakeView* view(const VelmarCore::UUID& id) const {
        auto t = terminal(id);
        // The cast is unchecked and holds only while the pane's view is a FakeView. An unknown id
        // gives null, and focusing such an id therefore clears the first responder.
        return t ? static_cast<FakeView*>(t->view()) : nullptr;
    }
    // The pane of the session takes the window's keyboard focus.
    void focus(const VelmarCore::UUID& id) { host->firstResponder = view(id); }

    // Keeps the order, so comparing with the session overload below checks the sequence as well as
    // the membership.
    std::vector<VelmarCore::UUID> ids(const std::vector<AgentTerminalPane>& panes) const {
        std::vector<VelmarCore::UUID> out;
        for (const auto& p : panes) out.push_back(p.id());
        return out;
    }
    static std::vector<VelmarCore::UUID> ids(const std::vector<VelmarCore::AgentSession>& sessions) {
        std::vector<VelmarCore::UUID> out;
        for (const auto& s : sessions) out.push_back(s.id());
        return out;
    }
};

}  // namespace VelmarTerminalTesting
