#pragma once
// The frame around one visible terminal pane: in the project tab a header
// with the agent's identity, status and origin, quick actions and the
// actions menu; in every pane the find bar, the input-feedback strip, the
// terminal, the detached card over it, the border of the active pane and
// the drops that swap panes. The pane's terminal container is shown, never
// made again or moved, when any of it changes.
#include <QMenu>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "VelmarCore/AgentStatus.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarTerminal/AgentTerminalPane.h"

class QLabel;
class QGridLayout;
class QProgressBar;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class HotkeyStore;
class TerminalSearchBar;

class AgentTerminalPaneView : public QWidget {
public:
    struct Actions {
        std::function<void()> openSolo, restart, endSession, moveEarlier, moveLater;
        std::optional<std::string> resourceDragPayload;
        std::function<bool(const std::string&)> dropResource;
    };
    AgentTerminalPaneView(const VelmarCore::VelmarProject& project, VelmarTerminal::AgentTerminalPane pane,
                          VelmarCore::AgentStatus status, bool highlighted, Actions actions,
                          VelmarOnboarding::OnboardingModel& setup, const HotkeyStore* hotkeys, QWidget* parent = nullptr);
    ~AgentTerminalPaneView() override;

    const VelmarTerminal::AgentTerminalPane& pane() const { return pane_; }
    const Actions& actions() const { return actions_; }
    bool highlighted() const { return highlighted_; }
    VelmarCore::AgentStatus status() const { return status_; }
    // In place, so the pane's terminal keeps its parent and its focus.
    void setStatus(VelmarCore::AgentStatus status);
    void setHighlighted(bool highlighted);

    QWidget* header() const { return header_; }
    bool wideHeader() const { return wide_; }
    TerminalSearchBar* searchBar() const { return search_; }
    QWidget* feedbackStrip() const { return feedback_; }
    QWidget* detachedCard() const { return card_; }
    QWidget* terminalArea() const { return terminalArea_; }
    bool swapTargeted() const { return swapTargeted_; }
    // The pane's actions as its menus show them.
    void fillActions(QMenu& menu) const;
    // A pane drop: accepted only for exactly one dragged pane.
    bool dropPanes(const QByteArray& payload);
    // A text drop on the header: the first string to `dropResource`.
    bool dropText(const QStringList& strings);

    static QColor borderColor(bool highlighted, bool inProject, const QColor& project);
    static double borderWidth(bool highlighted);

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    class Overlay;
    void refresh();
    void arrangeHeader();
    QWidget* makeHeader();
    void installNewline();

    VelmarCore::VelmarProject project_;
    VelmarTerminal::AgentTerminalPane pane_;
    Actions actions_;
    bool highlighted_;
    QColor color_;
    VelmarCore::AgentStatus status_;
    VelmarOnboarding::OnboardingModel& setup_;
    const HotkeyStore* hotkeys_;
    bool swapTargeted_ = false;
    bool wide_ = true;

    QWidget* header_ = nullptr;
    QGridLayout* headerGrid_ = nullptr;
    QWidget* identity_ = nullptr;
    QWidget* quick_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QWidget* statusBadge_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    TerminalSearchBar* search_ = nullptr;
    QWidget* feedback_ = nullptr;
    QLabel* feedbackText_ = nullptr;
    QWidget* terminalArea_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* cardText_ = nullptr;
    Overlay* overlay_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
