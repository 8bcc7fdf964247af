#pragma once

// The two pages of the main window that show projects: the overview page and
// the terminal page. The root view owns the context and presents the sheets a
// page asks for by setting one of its request properties.

#include "Velmarix/Workspace/views/MainWindowPageContext.h"

class QWidget;

namespace Velmarix {

// Each returns a new widget owned by `parent`.
QWidget* makeOverviewPage(MainWindowPageContext& context, QWidget* parent);
QWidget* makeTerminalPage(MainWindowPageContext& context, QWidget* parent);

}  // namespace Velmarix
