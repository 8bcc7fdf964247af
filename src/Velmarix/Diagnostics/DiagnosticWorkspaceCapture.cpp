/*
 * Copies the live state of projects, panes, tools, launches, focus and screens into report
 * records, using 1-based aliases and enumeration values in place of names and identifiers. A
 * project's alias is its position in the list, so captureDiagnosticProjects and
 * captureDiagnosticPanes must be given the same projects in the same order. Those two fill
 * separate fields of one Workspace and clear their own list first, so a capture can be repeated
 * into the same object. Projects are listed up to 100, panes up to 64 and displays up to 16.
 */
#include "Velmarix/Diagnostics/DiagnosticWorkspaceCapture.h"

#include "Velmarix/Diagnostics/DiagnosticSystemCapture.h"

namespace Velmarix {

void captureDiagnosticProjects(const DiagnosticOverviewState& overview, WorkspaceDiagnosticReport::Workspace& out) {
    using Report = WorkspaceDiagnosticReport;
    // An absent project list is handled as an empty one, giving zero counts and no records.
    static const std::vector<VelmarCore::VelmarProject> none;
    const auto& projects = overview.projects ? *overview.projects : none;
    out.loaded = overview.loaded;
    out.projectCount = static_cast<std::int64_t>(projects.size());
    out.projects.clear();
    // Exactly 100 projects is not truncated. With 130, projectCount is 130 and 100 records are
    // kept.
    out.projectsTruncated = projects.size() > 100;
    // These totals grow by += in the loop, so without the reset a second capture would add to the
    // first.
    out.sessionCount = out.terminalCount = out.personaCount = out.cachedActiveSessionCount = 0;
    out.unavailableProjectCount = overview.unavailable ? static_cast<std::int64_t>(overview.unavailable->size()) : 0;
    out.startingProjectCount = overview.starting ? static_cast<std::int64_t>(overview.starting->size()) : 0;
    static const std::set<std::string> noActive;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const auto& project = projects[i];
        // A project without an entry uses the shared empty set, so the session loop can search it
        // without a null check.
        const std::set<std::string>* activeNames = &noActive;
        if (overview.active)
            if (auto found = overview.active->find(project.id()); found != overview.active->end())
                activeNames = &found->second;
        const auto& active = *activeNames;
        const bool unavailable = overview.unavailable && overview.unavailable->contains(project.id());
        const bool starting = overview.starting && overview.starting->contains(project.id());
        // Stays null when the project has no status map; the session loop then counts its sessions
        // as unavailable.
        const std::map<std::string, VelmarCore::AgentStatus>* statuses = nullptr;
        if (overview.statuses)
            if (auto found = overview.statuses->find(project.id()); found != overview.statuses->end())
                statuses = &found->second;

        Report::Project record;
        record.alias = static_cast<std::int64_t>(i) + 1;
        record.preferredHarness = diagnosticHarnessNamed(project.harnessID()).value_or(Report::Harness::other);
        record.sessions = static_cast<std::int64_t>(project.sessions.size());
        record.personas = static_cast<std::int64_t>(project.personas.size());
        record.statusUnavailable = unavailable;
        record.starting = starting;
        // A set, so a persona counts once however many sessions use it: three active sessions with
        // one persona give 3 active sessions and 1 active persona.
        std::set<VelmarCore::UUID> activePersonas;
        for (const auto& session : project.sessions) {
            if (session.kind() == VelmarCore::ProjectSessionKind::terminal) ++record.terminals;
            if (active.contains(session.tmuxName())) {
                ++record.cachedActiveSessions;
                if (session.personaID()) activePersonas.insert(*session.personaID());
            }
            // Each session adds to one status counter, so the counters of a project add up to its
            // number of sessions.
            auto& counts = record.status;
            // An unavailable project overrides any statuses still held for it. The terminal and
            // active counts are taken above this point because `continue` skips the rest of the
            // loop body.
            if (unavailable || !statuses) {
                ++counts.unavailable;
                continue;
            }
            const auto status = statuses->find(session.tmuxName());
            if (status == statuses->end()) {
                ++counts.unavailable;
                continue;
            }
            // With no default case, a compiler that warns about unhandled enumerators will point
            // here when a status is added. Such a status would otherwise go uncounted.
            switch (status->second) {
            case VelmarCore::AgentStatus::idle: ++counts.idle; break;
            case VelmarCore::AgentStatus::working: ++counts.working; break;
            case VelmarCore::AgentStatus::question: ++counts.question; break;
            case VelmarCore::AgentStatus::completed: ++counts.completed; break;
            case VelmarCore::AgentStatus::unknown: ++counts.unknown; break;
            }
        }
        record.cachedActivePersonas = static_cast<std::int64_t>(activePersonas.size());
        out.sessionCount += record.sessions;
        out.terminalCount += record.terminals;
        out.personaCount += record.personas;
        out.cachedActiveSessionCount += record.cachedActiveSessions;
        // Comes after the totals, so projects past the 100th still count in them, and comes last
        // because the record is moved away.
        if (i < 100) out.projects.push_back(std::move(record));
    }
}

void captureDiagnosticPanes(const std::vector<DiagnosticPaneState>& panes,
                            const std::optional<VelmarCore::UUID>& activePaneID,
                            const std::vector<VelmarCore::VelmarProject>& projects,
                            WorkspaceDiagnosticReport::Workspace& out) {
    using Report = WorkspaceDiagnosticReport;
    out.visiblePaneCount = static_cast<std::int64_t>(panes.size());
    out.panes.clear();
    const std::size_t listed = std::min<std::size_t>(panes.size(), 64);
    // 64 panes fit without the flag; 65 list 64 and set it, while visiblePaneCount keeps the full
    // number.
    out.panesTruncated = listed < panes.size();
    // Has to match the limit in captureDiagnosticProjects, or an alias could name a project that
    // has no record. A pane of the 101st project keeps the default projectAlias.
    const std::size_t aliased = std::min<std::size_t>(projects.size(), 100);
    for (std::size_t i = 0; i < listed; ++i) {
        const DiagnosticPaneState& pane = panes[i];
        Report::Pane record;
        record.alias = static_cast<std::int64_t>(i) + 1;
        if (pane.project)
            for (std::size_t p = 0; p < aliased; ++p)
                if (projects[p].id() == pane.project->id()) {
                    // Projects are matched by id, not by address, so the pane may hold a different
                    // copy of the project. The numbering is that of the project records, with
                    // index 0 as alias 1.
                    record.projectAlias = static_cast<std::int64_t>(p) + 1;
                    break;
                }
        // May be null. The pane is then reported as an agent without a persona, is not selected,
        // and takes its harness from the project.
        const VelmarCore::AgentSession* session = pane.session;
        const bool terminal = session && session->kind() == VelmarCore::ProjectSessionKind::terminal;
        record.kind = terminal ? VelmarCore::ProjectSessionKind::terminal : VelmarCore::ProjectSessionKind::agent;
        if (terminal) {
            record.harness = Report::Harness::terminal;
        } else {
            // The session's own harness goes before the project's. With neither, the text stays
            // empty, matches no table entry and becomes `other`.
            std::string harness;
            if (session && session->harnessID()) harness = *session->harnessID();
            else if (pane.project) harness = pane.project->harnessID();
            record.harness = diagnosticHarnessNamed(harness).value_or(Report::Harness::other);
        }
        record.persona = session && session->personaID().has_value();
        // The active pane's id is compared with the session's id, so both must be present for a
        // pane to be selected.
        record.selected = session && activePaneID && *activePaneID == session->id();
        record.attached = pane.attached;
        record.connecting = pane.connecting;
        record.failed = pane.failed;
        record.mounted = pane.mounted;
        record.hidden = pane.hidden;
        record.keyboardFocus = pane.keyboardFocus;
        record.searchPresented = pane.searchPresented;
        record.inputBusy = pane.inputBusy;
        // Sizes are cleaned up by measuredLength, so a width of 812.6 is stored as 813 and NaN as
        // 0; the font size is copied as it is.
        record.size = {measuredLength(pane.width), measuredLength(pane.height)};
        record.fontSize = pane.fontSize;
        out.panes.push_back(record);
    }
}

WorkspaceDiagnosticReport::Tools captureDiagnosticTools(const DiagnosticSetupState& setup) {
    using Report = WorkspaceDiagnosticReport;
    Report::Tools out;
    out.scanCompleted = setup.didScan;
    out.scanning = setup.isScanning;
    out.onboardingCompleted = setup.completed;
    // Every listed tool gets its entry before the detections are read, so one that the scan did
    // not report still appears, with scanned false.
    for (const Report::Tool tool : allDiagnosticTools()) out.known.push_back({tool, false, false, false});
    if (setup.detections)
        for (const auto& detection : *setup.detections) {
            const auto tool = diagnosticToolNamed(detection.id());
            if (!tool) {
                // An unlisted tool is only counted; its id is not copied into the report.
                ++out.unknownDetectionCount;
                continue;
            }
            // Indexes by the enumerator's number, so allDiagnosticTools must list the tools in the
            // order of their values, starting at 0 and without gaps.
            auto& entry = out.known[static_cast<std::size_t>(*tool)];
            entry.scanned = true;
            // Several detections of one tool are merged: one that found it and another that failed
            // leave both flags true, whatever their order.
            entry.available = entry.available || detection.isFound();
            entry.detectionFailed = entry.detectionFailed || detection.failure.has_value();
        }
    // No shell id leaves the field at its default, while an unlisted id becomes `other`.
    if (setup.shellID) out.selectedShell = diagnosticShellNamed(*setup.shellID).value_or(Report::Shell::other);
    out.localConfigurationReady = setup.localConfigurationReady;
    // An empty id counts as no selection and leaves the field unset here; without this check it
    // would go through the lookup like an unlisted engine.
    if (!setup.selectedEngineID.empty())
        out.selectedLocalEngine = diagnosticEngineNamed(setup.selectedEngineID).value_or(Report::Engine::other);
    out.installationInProgress = setup.installing;
    return out;
}

std::optional<WorkspaceDiagnosticReport::Launch> captureDiagnosticLaunch(
    const std::optional<VelmarRuntime::LaunchDiagnostic>& diagnostic) {
    using Report = WorkspaceDiagnosticReport;
    if (!diagnostic) return std::nullopt;
    Report::Launch out;
    // Texts the report does not list become `other` here and in the lookups below, so the original
    // wording is not carried over.
    out.operation = diagnosticLaunchOperationNamed(diagnostic->operation).value_or(Report::LaunchOperation::other);
    out.error = diagnosticLaunchErrorNamed(diagnostic->errorCode).value_or(Report::LaunchError::other);
    out.harness = diagnosticHarnessNamed(diagnostic->harness).value_or(Report::Harness::other);
    if (diagnostic->localEngine)
        out.localEngine = diagnosticEngineNamed(*diagnostic->localEngine).value_or(Report::Engine::other);
    // Records only whether a model was set, not which one.
    out.localModelConfigured = diagnostic->localModel.has_value();
    out.rootExists = diagnostic->rootExists;
    out.runtimeExecutable = diagnostic->runtimeExecutable;
    out.harnessExecutable = diagnostic->harnessExecutable;
    out.shellExecutable = diagnostic->shellExecutable;
    return out;
}

WorkspaceDiagnosticReport::Responder diagnosticResponder(DiagnosticFocus focus, bool paneFocusedInWindow) {
    using Responder = WorkspaceDiagnosticReport::Responder;
    // No focus and window focus are settled before the pane flag is looked at, so the flag matters
    // only when something inside the window has focus: textView with the flag gives terminal, but
    // window with it stays window.
    if (focus == DiagnosticFocus::none) return Responder::none;
    if (focus == DiagnosticFocus::window) return Responder::window;
    if (paneFocusedInWindow) return Responder::terminal;
    switch (focus) {
    case DiagnosticFocus::textField: return Responder::textField;
    case DiagnosticFocus::textView: return Responder::textView;
    case DiagnosticFocus::otherWidget: return Responder::view;
    default: return Responder::other;
    }
}

std::vector<WorkspaceDiagnosticReport::Display> captureDiagnosticDisplays(const std::vector<DiagnosticScreen>& screens) {
    std::vector<WorkspaceDiagnosticReport::Display> out;
    // Keeps the first 16 screens in the order given.
    for (std::size_t i = 0; i < screens.size() && i < 16; ++i) {
        const auto& s = screens[i];
        // Values are matched to fields by position, so their order must follow the declaration of
        // Display.
        out.push_back({{measuredLength(s.width), measuredLength(s.height)},
                       {measuredLength(s.visibleWidth), measuredLength(s.visibleHeight)},
                       s.scale,
                       s.showsWindow});
    }
    return out;
}

std::optional<std::filesystem::path> diagnosticTmuxExecutable(const std::vector<VelmarCore::ToolDetection>& detections) {
    // The first tmux entry that was found wins; entries that were not found are passed over, so a
    // later one can still match.
    for (const auto& detection : detections)
        if (detection.id() == "tmux" && detection.isFound()) return detection.executableURL;
    return std::nullopt;
}

}  // namespace Velmarix
