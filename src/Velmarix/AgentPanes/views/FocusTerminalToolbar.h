#pragma once
// The toolbar over a session shown alone: the project and the session's
// name, its status or that it is a plain terminal, the pane's input and
// zoom tools, its actions menu and the ways back to the project.
#include <QLocale>
#include <QWidget>
#include <functional>
#include <memory>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"

class QAbstractButton;
class QGridLayout;
class QLabel;
class QProgressBar;
class QMenu;

namespace VelmarTerminal {
class TerminalSessionController;
}
namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class AgentStatusIndicator;
class HotkeyStore;

class FocusTerminalToolbar : public QWidget {
public:
    struct Actions {
        std::function<void()> endSession, restart, returnToProject, detach;
    };
    FocusTerminalToolbar(VelmarCore::VelmarProject project, VelmarCore::AgentSession session,
                         std::shared_ptr<VelmarTerminal::TerminalSessionController> terminal,
                         VelmarOnboarding::OnboardingModel& setup, const HotkeyStore* hotkeys,
                         VelmarCore::AgentStatus status, Actions actions, QWidget* parent = nullptr);

    enum class Layout { wide = 1, medium = 2, narrow = 3 };
    // The first layout whose ideal width fits `available` (inside the padding).
    static Layout chooseLayout(int available, int identityWidth, int toolsWithTitles, int toolsWithoutTitles);
    // 14 → "14", 13.5 → "13.5" or "13,5": at most one fraction digit.
    static QString fontSizeText(double size, const QLocale& locale = QLocale());

    Layout layoutShown() const { return layout_; }
    QAbstractButton* tool(const char* id) const;
    QLabel* sizeLabel() const { return sizeLabel_; }
    QProgressBar* spinner() const { return spinner_; }
    void fillActions(QMenu& menu) const;
    // The agent's status changed while the toolbar is shown.
    void setStatus(VelmarCore::AgentStatus status);
    // As narrow as the stacked layout allows.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    void refresh();
    void arrange();

    VelmarCore::VelmarProject project_;
    VelmarCore::AgentSession session_;
    std::shared_ptr<VelmarTerminal::TerminalSessionController> terminal_;
    VelmarOnboarding::OnboardingModel& setup_;
    const HotkeyStore* hotkeys_;
    Actions actions_;
    Layout layout_ = Layout::wide;
    QGridLayout* grid_ = nullptr;
    QWidget* identity_ = nullptr;
    QWidget* tools_ = nullptr;
    QAbstractButton* returnButton_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QAbstractButton* sizeButton_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    AgentStatusIndicator* statusIndicator_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
