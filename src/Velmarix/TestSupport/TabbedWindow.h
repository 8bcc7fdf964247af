#pragma once
// Three tabs as the workspace shows them: a tab change selects the tab, the
// page of the selected tab is rebuilt on the next turn of the event loop (as
// the root view's refresh does), and that tab's pane takes the focus in a
// focus step posted behind it (as a pane controller's is). Each pane is a
// field that shows what it was typed.
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

#include "VelmarPlatform/FocusSteps.h"
#include "VelmarQtPlatform/QtExecutor.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace VelmarixTesting {

struct TabbedWindow {
    QWidget main;
    QStackedWidget* pages = new QStackedWidget;
    std::vector<QLineEdit*> panes;
    int selected = 0;
    Velmarix::WorkspaceShortcutWindow window{&main, 1};

    TabbedWindow() {
        auto* layout = new QVBoxLayout(&main);
        layout->addWidget(pages);
        for (int i = 0; i < 3; ++i) {
            panes.push_back(new QLineEdit);
            pages->addWidget(panes.back());
        }
        window.router.cycleWorkspaceTab = [this](bool forward) {
            selected = (selected + (forward ? 1 : 2)) % 3;
            QTimer::singleShot(0, pages, [this] { pages->setCurrentIndex(selected); });
            QPointer<QLineEdit> pane = panes[static_cast<std::size_t>(selected)];
            VelmarPlatform::FocusSteps::post(VelmarQtPlatform::QtExecutor::main(), [pane] {
                if (pane && pane->isVisible()) pane->setFocus();
            });
            return true;
        };
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto* pane : panes) out.push_back(pane->text().toStdString());
        return out;
    }
};

}  // namespace VelmarixTesting
