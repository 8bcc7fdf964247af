/*
 * Gives each sheet value a fixed name equal to its enumerator.
 */
#include "Velmarix/Shell/MainWindowSheets.h"

namespace Velmarix {

// The views point to string literals and stay valid for the whole run. Without a default case the
// compiler can warn when a new enumerator has no name here.
std::string_view toString(MainWindowSheet sheet) {
    switch (sheet) {
        case MainWindowSheet::assistantSwitch: return "assistantSwitch";
        case MainWindowSheet::agentCreation: return "agentCreation";
        case MainWindowSheet::personaCreation: return "personaCreation";
        case MainWindowSheet::projectEditing: return "projectEditing";
        case MainWindowSheet::appletLaunchActions: return "appletLaunchActions";
        case MainWindowSheet::resourceTermination: return "resourceTermination";
        case MainWindowSheet::agentRestart: return "agentRestart";
        case MainWindowSheet::personaDeletion: return "personaDeletion";
        case MainWindowSheet::projectDeletion: return "projectDeletion";
        case MainWindowSheet::launchDiagnostics: return "launchDiagnostics";
        case MainWindowSheet::projectCreation: return "projectCreation";
        case MainWindowSheet::workspaceNaming: return "workspaceNaming";
        case MainWindowSheet::workspaceDeletion: return "workspaceDeletion";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "";
}

}  // namespace Velmarix
