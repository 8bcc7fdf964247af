/*
 * Keeps the concrete page classes out of the header, so callers depend only on QWidget and the
 * shared context.
 */
#include "Velmarix/Shell/MainWindowPages.h"

#include "Velmarix/Overview/views/OverviewPage.h"
#include "Velmarix/Shell/TerminalPage.h"

namespace Velmarix {

QWidget* makeOverviewPage(MainWindowPageContext& context, QWidget* parent) { return new OverviewPage(context, parent); }
QWidget* makeTerminalPage(MainWindowPageContext& context, QWidget* parent) { return new TerminalPage(context, parent); }

}  // namespace Velmarix
