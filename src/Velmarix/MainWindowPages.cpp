/*
 * Builds the overview and terminal pages behind plain QWidget pointers, so callers need not
 * include the page classes.
 */
#include "Velmarix/MainWindowPages.h"

#include "Velmarix/OverviewPage.h"
#include "Velmarix/TerminalPage.h"

namespace Velmarix {

QWidget* makeOverviewPage(MainWindowPageContext& context, QWidget* parent) { return new OverviewPage(context, parent); }
QWidget* makeTerminalPage(MainWindowPageContext& context, QWidget* parent) { return new TerminalPage(context, parent); }

}  // namespace Velmarix
