#pragma once
// The projects of a support report, numbered, from the overview's cached
// state of its last refresh: counts and flags only, never a name or an id.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/ToolDetection.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarRuntime/LaunchDiagnostics.h"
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

// One pane of the current tab as the capture reads it: its session, the
// project its terminal shows, the terminal's flags and its container's state.
struct DiagnosticPaneState {
    const VelmarCore::AgentSession* session = nullptr;
    const VelmarCore::VelmarProject* project = nullptr;
    bool attached = false;
    bool connecting = false;
    bool failed = false;
    bool searchPresented = false;
    bool inputBusy = false;
    bool keyboardFocus = false;
    bool mounted = false;
    bool hidden = false;
    double width = 0;
    double height = 0;
    double fontSize = 0;
};

// Fills the pane records (the first 64) and their count; a pane names its
// project only by that project's alias among the first 100 `projects`.
void captureDiagnosticPanes(const std::vector<DiagnosticPaneState>& panes,
                            const std::optional<VelmarCore::UUID>& activePaneID,
                            const std::vector<VelmarCore::VelmarProject>& projects,
                            WorkspaceDiagnosticReport::Workspace& out);

// The tool setup as the onboarding model holds it.
struct DiagnosticSetupState {
    const std::vector<VelmarCore::ToolDetection>* detections = nullptr;
    bool didScan = false;
    bool isScanning = false;
    bool completed = false;
    std::optional<std::string> shellID;
    bool localConfigurationReady = false;
    std::string selectedEngineID;
    bool installing = false;
};
WorkspaceDiagnosticReport::Tools captureDiagnosticTools(const DiagnosticSetupState& setup);

// The last failed launch without its identifier, date, versions, shell or text.
std::optional<WorkspaceDiagnosticReport::Launch> captureDiagnosticLaunch(
    const std::optional<VelmarRuntime::LaunchDiagnostic>& diagnostic);

// What holds the focus in the described window, as the responder rule tells it apart.
enum class DiagnosticFocus { none, window, textField, textView, otherWidget, notWidget };
// The responder: nothing and the window itself first, then a pane of that
// window with keyboard focus, then the focused object's kind.
WorkspaceDiagnosticReport::Responder diagnosticResponder(DiagnosticFocus focus, bool paneFocusedInWindow);

// One screen in the system's order; `showsWindow` when it is the described window's.
struct DiagnosticScreen {
    double width = 0, height = 0;
    double visibleWidth = 0, visibleHeight = 0;
    double scale = 1;
    bool showsWindow = false;
};
// The first 16 screens.
std::vector<WorkspaceDiagnosticReport::Display> captureDiagnosticDisplays(const std::vector<DiagnosticScreen>& screens);

// The first found tmux among the detections, which the run inventories with.
std::optional<std::filesystem::path> diagnosticTmuxExecutable(const std::vector<VelmarCore::ToolDetection>& detections);

}  // namespace Velmarix
