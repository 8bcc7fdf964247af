#pragma once
// The projects of a support report, numbered, from the overview's cached
// state of its last refresh: counts and flags only, never a name or an id.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/Diagnostics/WorkspaceDiagnosticReport.h"

namespace Velmarix {

struct DiagnosticOverviewState {
    const std::vector<VelmarCore::VelmarProject>* projects = nullptr;
    const std::map<VelmarCore::UUID, std::set<std::string>>* active = nullptr;
    const std::map<VelmarCore::UUID, std::map<std::string, VelmarCore::AgentStatus>>* statuses = nullptr;
    const std::set<VelmarCore::UUID>* unavailable = nullptr;
    const std::set<VelmarCore::UUID>* starting = nullptr;
    bool loaded = false;
};

// Fills the project records (the first 100) and the counts over all projects.
void captureDiagnosticProjects(const DiagnosticOverviewState& overview, WorkspaceDiagnosticReport::Workspace& out);

}  // namespace Velmarix
