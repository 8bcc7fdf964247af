#pragma once
// The editor's one web view outlives the panes: the main window rebuilds its
// page at every tab change, so each new editor pane takes the view into its
// layout, and a retired pane gives it up only while it still holds it.

class QWidget;

namespace Velmarix {

class EditorWebSurface {
public:
    virtual ~EditorWebSurface() = default;
    // The view to place in the pane; it is never deleted with a pane.
    virtual QWidget* view() = 0;
};

}  // namespace Velmarix
