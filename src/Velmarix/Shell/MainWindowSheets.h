#pragma once
// The sheets the main window shows over its content, one per presentation
// value, in the order the root view checks them. Each factory makes the
// sheet's dialog for the value it is opened with; a sheet whose view does not
// exist yet gives none, and the root view writes the empty value back at once
// so the request ends without showing anything. Each factory is declared
// by its feature and closes its sheet by finishing the dialog.
#include <QDialog>
#include <string_view>

#include "Velmarix/AgentPanes/views/AgentPaneViews.h"
#include "Velmarix/AppletSettings/views/AppletSettingsViews.h"
#include "Velmarix/Assistant/views/AssistantViews.h"
#include "Velmarix/Settings/views/SettingsViews.h"
#include "Velmarix/Sheets/views/ProjectCreationSheet.h"
#include "Velmarix/Sheets/views/ProjectSheets.h"
#include "Velmarix/Overview/views/WorkspaceOrganizationViews.h"

namespace Velmarix {

enum class MainWindowSheet {
    assistantSwitch,
    agentCreation,
    personaCreation,
    projectEditing,
    appletLaunchActions,
    resourceTermination,
    agentRestart,
    personaDeletion,
    projectDeletion,
    launchDiagnostics,
    projectCreation,
    workspaceNaming,
    workspaceDeletion,
};

std::string_view toString(MainWindowSheet sheet);

}  // namespace Velmarix
