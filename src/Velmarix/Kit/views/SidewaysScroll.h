#pragma once
// A split of panes with minimum widths, in a page that can be narrower than
// the panes together.
class QScrollArea;
class QWidget;

namespace Velmarix {

// Puts `content` in a scroll area that scrolls it sideways only. Where the
// area is narrower than the content's minimum width, the content keeps that
// width and the area scrolls across it, so no pane is drawn over another or
// out of the page; wider, the content fills the area. Its height always
// follows the area. The page behind shows through.
QScrollArea* sidewaysScroll(QWidget* content, QWidget* parent = nullptr);

}  // namespace Velmarix
