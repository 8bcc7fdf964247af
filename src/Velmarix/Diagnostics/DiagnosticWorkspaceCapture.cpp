#include "Velmarix/Diagnostics/DiagnosticWorkspaceCapture.h"

namespace Velmarix {

void captureDiagnosticProjects(const DiagnosticOverviewState& overview, WorkspaceDiagnosticReport::Workspace& out) {
    using Report = WorkspaceDiagnosticReport;
    static const std::vector<VelmarCore::VelmarProject> none;
    const auto& projects = overview.projects ? *overview.projects : none;
    out.loaded = overview.loaded;
    out.projectCount = static_cast<std::int64_t>(projects.size());
    out.projects.clear();
    out.projectsTruncated = projects.size() > 100;
    out.sessionCount = out.terminalCount = out.personaCount = out.cachedActiveSessionCount = 0;
    out.unavailableProjectCount = overview.unavailable ? static_cast<std::int64_t>(overview.unavailable->size()) : 0;
    out.startingProjectCount = overview.starting ? static_cast<std::int64_t>(overview.starting->size()) : 0;
    static const std::set<std::string> noActive;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const auto& project = projects[i];
        const std::set<std::string>* activeNames = &noActive;
        if (overview.active)
            if (auto found = overview.active->find(project.id()); found != overview.active->end())
                activeNames = &found->second;
        const auto& active = *activeNames;
        const bool unavailable = overview.unavailable && overview.unavailable->contains(project.id());
        const bool starting = overview.starting && overview.starting->contains(project.id());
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
        std::set<VelmarCore::UUID> activePersonas;
        for (const auto& session : project.sessions) {
            if (session.kind() == VelmarCore::ProjectSessionKind::terminal) ++record.terminals;
            if (active.contains(session.tmuxName())) {
                ++record.cachedActiveSessions;
                if (session.personaID()) activePersonas.insert(*session.personaID());
            }
            auto& counts = record.status;
            if (unavailable || !statuses) {
                ++counts.unavailable;
                continue;
            }
            const auto status = statuses->find(session.tmuxName());
            if (status == statuses->end()) {
                ++counts.unavailable;
                continue;
            }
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
        if (i < 100) out.projects.push_back(std::move(record));
    }
}

}  // namespace Velmarix
