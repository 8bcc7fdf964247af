#pragma once
// The main window's part of the content keys that belongs to the sidebar, as
// the workspace wires it: Alt+Super+N enters the sidebar's keyboard, which
// then takes the keys it knows, and the keyboard is left when the active
// window is no longer its own or a sheet covers it.
#include "VelmarNotifications/AgentToastCenter.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Notifications/views/QtNotificationKeyboardWindow.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace VelmarixTesting {

inline void routeSidebarKeys(Velmarix::WorkspaceShortcutRouter& router, Velmarix::NotificationKeyboardNavigation& keyboard,
                             const VelmarNotifications::AgentToastCenter& center, const Velmarix::QtWorkspaceFocus& focus) {
    using Velmarix::HotkeyBinding;
    router.contentKey = [&keyboard, &center](const Velmarix::WorkspaceKeyEvent& e) {
        if (e.keyCode == 45 && (e.modifierFlags & HotkeyBinding::modifierMask) ==
                                   (HotkeyBinding::option | HotkeyBinding::command)) {
            keyboard.update(center.unresolved());
            keyboard.enter(*e.window);
            return true;
        }
        return keyboard.active() && keyboard.handle(e);
    };
    router.didRouteEvent = [&keyboard, &focus] {
        if (!keyboard.active()) return;
        const auto active = focus.activeWindow();
        if (!keyboard.ownsKeyboard(active) || (active && focus.sheetAttached(*active))) keyboard.leave(false, true);
    };
}

}  // namespace VelmarixTesting
