#pragma once
// What the workspace asks of the windows about keyboard focus: whether a
// window has a sheet attached, whether its focused widget is a text editor,
// which window is active, and dropping a window's focus. The widget layer
// implements it over Qt; tests fake it.
#include <optional>

#include "Velmarix/Hotkeys/WorkspaceKeyEvent.h"

namespace Velmarix {

class WorkspaceFocus {
public:
    virtual ~WorkspaceFocus() = default;

    // A modal sheet (dialog) is attached to the window.
    virtual bool sheetAttached(WorkspaceWindow window) const = 0;
    // The window whose identifier is "main" has a sheet attached; false
    // while there is no such window.
    virtual bool mainWindowSheetAttached() const = 0;
    // The window's focused widget is a text editor (the search field, a
    // text view) that takes typed keys.
    virtual bool textEditingFocused(WorkspaceWindow window) const = 0;
    // The active (key) window, if any.
    virtual std::optional<WorkspaceWindow> activeWindow() const = 0;
    // Leaves the window without a focused widget. The widget may refuse;
    // the answer says whether it let go.
    virtual bool clearFocus(WorkspaceWindow window) = 0;
};

}  // namespace Velmarix
