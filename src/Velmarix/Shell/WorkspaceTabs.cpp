/*
 * Turns the present state of the workspace's models into the list of tab items, and carries a
 * click or a close on a tab back into those models. Each call reads the terminal area, the feature
 * models, the language and the hotkeys afresh and returns a new list, so a caller that keeps one
 * has to ask again after a change. The items compare by value, which lets the strip tell whether
 * anything it shows has changed.
 */
#include "Velmarix/Shell/WorkspaceTabs.h"

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/Workspace/WorkspaceModel.h"
#include "Velmarix/Workspace/WorkspaceShortcut.h"

namespace Velmarix {

using VelmarTerminal::TerminalWorkspaceTab;

namespace {

std::string hint(const HotkeyStore& hotkeys, HotkeyAction action, const VelmarOnboarding::OnboardingModel& setup) {
    std::string label =
        WorkspaceShortcut::label(hotkeys, action, setup.language() == VelmarOnboarding::AppLanguage::german);
    // The search goes on behind the inserted word, so a replacement that itself contains "Space"
    // is not found again and the loop ends. The 5 is the length of "Space".
    const std::string space = setup.text("hotkeys.space_key");
    for (std::size_t at = label.find("Space"); at != std::string::npos; at = label.find("Space", at + space.size()))
        label.replace(at, 5, space);
    return label;
}

}  // namespace

std::vector<WorkspaceTabItem> workspaceTabItems(WorkspaceModel& workspace, const VelmarOnboarding::OnboardingModel& setup,
                                                const HotkeyStore& hotkeys) {
    auto& terminals = workspace.terminals();
    const auto selected = terminals.selectedTab();
    std::vector<WorkspaceTabItem> items;
    // Each tab is added at most once and compared with the one selection read above, so at most
    // one item is selected. If the selected tab's condition does not hold, no item is.
    auto add = [&](TerminalWorkspaceTab tab, std::string title, std::string icon, std::string shortcut,
                   std::optional<VelmarCore::VelmarProject> project, bool closable) {
        items.push_back({tab, std::move(title), std::move(icon), std::move(shortcut), selected == tab, std::move(project),
                         closable});
    };
    add(TerminalWorkspaceTab::overview, setup.text("projects.overview"), "square.grid.2x2.fill",
        hint(hotkeys, HotkeyAction::overview, setup), std::nullopt, false);
    if (auto title = terminals.soloTitle())
        add(TerminalWorkspaceTab::solo, setup.text("terminal.focus_title", *title), "terminal",
            hint(hotkeys, HotkeyAction::solo, setup), workspace.project(TerminalWorkspaceTab::solo), true);
    if (auto title = terminals.projectTitle())
        add(TerminalWorkspaceTab::project, setup.text("terminal.project_title", *title), "rectangle.split.2x2",
            hint(hotkeys, HotkeyAction::project, setup), workspace.project(TerminalWorkspaceTab::project), true);
    // Two conditions guard the tab: the terminal area offers it, and the model has a persona,
    // which the title dereferences. Git, notes and editor are guarded by their project in the same
    // way.
    if (terminals.assistantTabAvailable() && workspace.assistant().persona()) {
        const char* prefix = setup.language() == VelmarOnboarding::AppLanguage::german ? "Assistent · " : "Assistant · ";
        add(TerminalWorkspaceTab::assistant, prefix + workspace.assistant().persona()->name(),
            "bubble.left.and.text.bubble.right", "", workspace.assistant().project(), true);
    }
    if (terminals.gitTabAvailable() && workspace.gitHistory().project())
        add(TerminalWorkspaceTab::git, "Git: " + workspace.gitHistory().project()->name(), "arrow.triangle.branch",
            hint(hotkeys, HotkeyAction::git, setup), workspace.project(TerminalWorkspaceTab::git), true);
    if (terminals.notesTabAvailable() && workspace.notes().project())
        add(TerminalWorkspaceTab::notes, setup.text("notes.tab", workspace.notes().project()->abbreviation()), "note.text",
            hint(hotkeys, HotkeyAction::notes, setup), workspace.project(TerminalWorkspaceTab::notes), true);
    if (terminals.editorTabAvailable() && workspace.editor().project())
        add(TerminalWorkspaceTab::editor, setup.text("editor.tab", workspace.editor().project()->abbreviation()),
            "curlybraces", hint(hotkeys, HotkeyAction::editor, setup), workspace.project(TerminalWorkspaceTab::editor),
            true);
    if (!workspace.applets().enabled().empty())
        add(TerminalWorkspaceTab::applets, "Applets", "square.grid.2x2", hint(hotkeys, HotkeyAction::applets, setup),
            std::nullopt, false);
    return items;
}

void selectWorkspaceTab(WorkspaceModel& workspace, TerminalWorkspaceTab tab) { workspace.terminals().selectTab(tab); }

void closeWorkspaceTab(WorkspaceModel& workspace, TerminalWorkspaceTab tab) {
    workspace.terminals().close(tab);
    switch (tab) {
        case TerminalWorkspaceTab::assistant: workspace.assistant().close(); break;
        case TerminalWorkspaceTab::git: workspace.gitHistory().close(); break;
        case TerminalWorkspaceTab::notes: workspace.notes().close(); break;
        // The editor's model is only made inactive, while the assistant, git and notes models are
        // closed. Solo and project have no further model to tell, so they end in the default
        // branch.
        case TerminalWorkspaceTab::editor: workspace.editor().setActive(false); break;
        default: break;
    }
}

}  // namespace Velmarix
