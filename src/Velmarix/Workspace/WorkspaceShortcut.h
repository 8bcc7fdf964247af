#pragma once
// The main window's workspace shortcuts: tab switches, pane moves, closing
// and focusing panes, new agents, tab cycling, the notification sidebar,
// the palette, project creation and settings. Each is bound to the hotkey
// action of the same name, whose user binding decides the key.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarTerminal/TerminalWorkspaceTab.h"
#include "Velmarix/Hotkeys/HotkeyAction.h"
#include "Velmarix/Hotkeys/HotkeyKeyEvent.h"

namespace Velmarix {

class HotkeyBinding;
class HotkeyStore;

// A value of the 21 cases; `WorkspaceShortcut::palette` names one, and a
// switch over a value sees the cases.
class WorkspaceShortcut {
public:
    enum Value {
        overview, solo, project, git, notes, editor, applets, detach, focus, newAgent, configureAgent,
        paneLeft, paneRight, paneUp, paneDown, previousTab, nextTab, notifications, palette, createProject, settings,
    };
    static constexpr std::size_t count = 21;

    constexpr WorkspaceShortcut(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Declaration order; matching tries them in it.
    static const std::array<WorkspaceShortcut, count>& allCases();
    std::string_view name() const;
    HotkeyAction action() const;
    // The tab of the seven tab shortcuts; none for the others.
    std::optional<VelmarTerminal::TerminalWorkspaceTab> tab() const;

    // The first shortcut, in declaration order, that the predicate allows
    // and whose binding is the key-down's key code with exactly its
    // modifiers (shift, control, option, command; caps lock, function and
    // keypad ignored). Without a store the default bindings decide; while
    // the store records a binding nothing matches. An empty predicate
    // allows all.
    static std::optional<WorkspaceShortcut> matching(const HotkeyKeyEvent& event, const HotkeyStore* hotkeys,
                                                     const std::function<bool(WorkspaceShortcut)>& where = {});

    // The names of the modifiers held as this desktop writes them, each
    // followed by "+", in the order Super, Ctrl, Alt, Shift (German "Strg"
    // and "Umschalt").
    static std::string modifierLabel(std::uint64_t modifierFlags, bool german = false);
    // The binding as the modifier names and its key: "Super+Alt+1".
    static std::string label(const HotkeyBinding& binding, bool german = false);
    // The action's effective binding so written; empty without one.
    static std::string label(const HotkeyStore& hotkeys, HotkeyAction action, bool german = false);

private:
    Value value_;
};


}  // namespace Velmarix
