/*
 * Turns a key event into a workspace shortcut and bindings into readable labels. matching() walks
 * allCases(), maps each case through action() and compares the event with that action's bindings,
 * from the hotkey store if there is one and from the defaults otherwise. A caller then asks tab()
 * whether the match switches tabs or needs handling of its own.
 */
#include "Velmarix/Workspace/WorkspaceShortcut.h"

#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"

namespace Velmarix {

using S = WorkspaceShortcut;
using Tab = VelmarTerminal::TerminalWorkspaceTab;

const std::array<WorkspaceShortcut, WorkspaceShortcut::count>& WorkspaceShortcut::allCases() {
    // The order settles conflicts in matching(). The class has no default constructor, so a list
    // shorter than `count` does not compile.
    static const std::array<WorkspaceShortcut, count> cases = {
        S::overview,  S::solo,      S::project,     S::git,     S::notes,         S::editor,  S::applets,
        S::detach,    S::focus,     S::newAgent,    S::configureAgent,            S::paneLeft, S::paneRight,
        S::paneUp,    S::paneDown,  S::previousTab, S::nextTab, S::notifications, S::palette, S::createProject,
        S::settings,
    };
    return cases;
}

// Each case has the hotkey action of the same name.
std::string_view WorkspaceShortcut::name() const { return toString(action()); }

HotkeyAction WorkspaceShortcut::action() const {
    using A = HotkeyAction;
    switch (value_) {
        case overview: return A::overview;
        case solo: return A::solo;
        case project: return A::project;
        case git: return A::git;
        case notes: return A::notes;
        case editor: return A::editor;
        case applets: return A::applets;
        case detach: return A::detach;
        case focus: return A::focus;
        case newAgent: return A::newAgent;
        case configureAgent: return A::configureAgent;
        case paneLeft: return A::paneLeft;
        case paneRight: return A::paneRight;
        case paneUp: return A::paneUp;
        case paneDown: return A::paneDown;
        case previousTab: return A::previousTab;
        case nextTab: return A::nextTab;
        case notifications: return A::notifications;
        case palette: return A::palette;
        case createProject: return A::createProject;
        case settings: return A::settings;
    }
    // Reached only by a value outside the enumerators; leaving out a default above lets the
    // compiler warn about a case not handled.
    return A::overview;
}

std::optional<Tab> WorkspaceShortcut::tab() const {
    switch (value_) {
        case overview: return Tab::overview;
        case solo: return Tab::solo;
        case project: return Tab::project;
        case git: return Tab::git;
        case notes: return Tab::notes;
        case editor: return Tab::editor;
        case applets: return Tab::applets;
        default: return std::nullopt;
    }
}

std::optional<WorkspaceShortcut> WorkspaceShortcut::matching(const HotkeyKeyEvent& event, const HotkeyStore* hotkeys,
                                                             const std::function<bool(WorkspaceShortcut)>& where) {
    if (event.type != HotkeyKeyEvent::Type::keyDown) return std::nullopt;
    // Bits outside the mask are dropped before the exact comparison, so an additional masked
    // modifier, such as Shift on a Ctrl binding, prevents a match.
    const std::uint64_t modifiers = event.modifierFlags & HotkeyBinding::modifierMask;
    auto same = [&](const HotkeyBinding& b) { return b.keyCode == event.keyCode && b.modifierRawValue == modifiers; };
    for (const auto shortcut : allCases()) {
        // A refused shortcut does not use up its key. If notes and editor share a binding, notes
        // wins; if the predicate refuses notes, editor gets the key.
        if (where && !where(shortcut)) continue;
        if (hotkeys) {
            if (hotkeys->isRecording.get()) continue;
            // An action can have several effective bindings, and one of them is enough.
            for (const auto& binding : hotkeys->effectiveBindings(shortcut.action()))
                if (same(binding)) return shortcut;
        } else if (const auto binding = defaultBinding(shortcut.action()); binding && same(*binding)) {
            return shortcut;
        }
    }
    return std::nullopt;
}

std::string WorkspaceShortcut::modifierLabel(std::uint64_t flags, bool german) {
    return HotkeyBinding::modifierLabel(flags, german);
}

std::string WorkspaceShortcut::label(const HotkeyBinding& binding, bool german) { return binding.label(german); }

std::string WorkspaceShortcut::label(const HotkeyStore& hotkeys, HotkeyAction action, bool german) {
    // An action without a binding gives an empty label, so callers can show it without testing
    // first.
    const auto binding = hotkeys.binding(action);
    return binding ? label(*binding, german) : std::string();
}

}  // namespace Velmarix
