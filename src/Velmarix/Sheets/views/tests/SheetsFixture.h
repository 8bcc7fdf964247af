/*
 * Tests start agents and terminals through the models of a PagesWorld, then read the outcome back
 * from tmux and from the store's file. The constructor announces fixed tools and a shell, so load
 * must run before a project is started. start turns the models' asynchronous answers into plain
 * return values by pumping both executors through until. Call present before press: keys go to
 * whatever widget holds the focus in the active window.
 */
#pragma once
// The sheets on the real project store of a temporary home, with real tmux
// and the launcher fixture's fake harnesses; store calls run inline and
// answer through the main executor.
#include <QApplication>
#include <QTest>

#include "PagesFixture.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarixTesting {

struct SheetWorld {
    PagesWorld w;
    std::vector<VelmarProject> servers;

    SheetWorld() {
        auto& f = w.f;
        // Detection is preset instead of scanned, so the fake harnesses in the temporary home are
        // found under the names claude and codex.
        VelmarCore::ToolDescriptor tmux("tmux", "tmux", "tmux", VelmarCore::ToolCategory::infrastructure, "",
                                        VelmarCore::ToolProvisioning::external);
        w.setup->detections.set({VelmarCore::ToolDetection(tmux, fs::path(f.runtimePath), std::nullopt, std::nullopt), detection("claude", (f.home.root() / "claude").string()),
                                 detection("codex", (f.home.root() / "codex").string())});
        w.setup->shellSelection.set(VelmarCore::TerminalShellSelection("sh", f.shellPath));
    }
    void load(const std::vector<VelmarProject>& projects) {
        w.load(projects);
        servers = projects;
    }
    std::string root() const { return w.f.projectRoot.string(); }
    // Terminals close before their tmux servers end. Only projects of the last load are covered,
    // as load replaces the list.
    ~SheetWorld() {
        if (!w.models) return;
        w.models->terminals->closeAll();
        for (const auto& p : servers) (void)VelmarRuntimeTesting::endTmuxServer(w.f.socketRoot / p.id().lowercaseString());
    }
    Velmarix::WorkspaceModel& workspace() { return w.workspace(); }
    Velmarix::ProjectOverviewModel& overview() { return *w.models->overview; }
    VelmarProjects::ProjectStore& store() { return *w.models->store; }
    // The id must be known to the overview; the pointer is dereferenced unchecked.
    const VelmarProject& project(const UUID& id) { return *overview().project(id); }

    template <typename Ready>
    bool until(Ready ready) {
        // Qt events are handled before each check, since a condition may depend on a widget's
        // queued events.
        return w.models->advanceUntil([&] {
            QApplication::processEvents();
            return ready();
        });
    }
    std::optional<AgentSession> start(const UUID& project, bool terminal = false) {
        bool done = false;
        std::optional<AgentSession> session;
        auto answer = [&](std::optional<AgentSession> s) {
            session = s;
            done = true;
        };
        if (terminal) overview().startTerminal(this->project(project), *w.setup, answer);
        else overview().start(this->project(project), *w.setup, std::nullopt, answer);
        until([&] { return done; });
        return session;
    }
    // The -N flag keeps tmux from starting a server, so asking about a project that has none gives
    // an empty string, as other failures do.
    std::string tmux(const VelmarProject& project, std::vector<std::string> arguments) {
        std::vector<std::string> all = {"-u", "-N", "-S", (w.f.socketRoot / project.id().lowercaseString()).string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto out = VelmarRuntime::CommandRunner().run("/usr/bin/tmux", all, {{"PATH", "/usr/bin:/bin"}},
                                                      std::chrono::seconds(5), 65536);
        return out ? *out : std::string();
    }
    std::set<std::string> live(const VelmarProject& project) {
        VelmarRuntime::TmuxProjectSessions sessions(w.f.socketRoot, w.f.controlRoot, w.f.adapterRoot);
        return sessions.active(project).value_or(std::set<std::string>{});
    }
    // The project list as the store's file holds it.
    VelmarCore::JSON stored() {
        // Reads at most 16 MiB. An unreadable file gives a null value and broken text a discarded
        // one, without an exception.
        auto text = VelmarPlatform::readFile(store().file(), 1u << 24);
        return text ? VelmarCore::JSON::parse(*text, nullptr, false) : VelmarCore::JSON();
    }
};

// Shows a sheet as the active window, so keys reach it as a user's would.
inline void present(QWidget& sheet) {
    sheet.show();
    sheet.activateWindow();
    QApplication::setActiveWindow(&sheet);
    processEvents();
}

inline void press(QWidget& sheet, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    // A focus left in another window must not receive the key, so the sheet itself stands in.
    if (!target || target->window() != &sheet) target = &sheet;
    QTest::keyClick(target, key, modifiers);
    processEvents();
}

}  // namespace VelmarixTesting
