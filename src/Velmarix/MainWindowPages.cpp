#include "Velmarix/MainWindowPages.h"

#include <QWidget>

namespace Velmarix {

// Blank pages: the cards, panes and rail are not drawn yet.
QWidget* makeOverviewPage(MainWindowPageContext&, QWidget* parent) { return new QWidget(parent); }
QWidget* makeTerminalPage(MainWindowPageContext&, QWidget* parent) { return new QWidget(parent); }

}  // namespace Velmarix
