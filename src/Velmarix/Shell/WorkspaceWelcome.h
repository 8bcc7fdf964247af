#pragma once
// The root view of the main window: the header (brand, tab strip, approvals,
// notifications, new project), the page of the selected tab with the
// notification sidebar beside it, the sheets the workspace asks for, the
// overview's error alert and the overlays. It owns no model; the page
// context holds its few presentation values.
#include <QAbstractButton>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarTerminal/TerminalWorkspaceTab.h"
#include "Velmarix/MCPSettings/views/MCPApprovalViews.h"
#include "Velmarix/Shell/MainWindowPages.h"
#include "Velmarix/Shell/MainWindowSheets.h"
#include "Velmarix/Shell/WorkspaceTabs.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace Velmarix {

class HotkeyStore;
class MCPSettingsModel;
class SymbolView;
class TextHookErrorBanner;
class WorkspaceModel;

// One tab of the strip: the main button with its colour dot, title and
// shortcut hint, and the close button of a closable tab.
class WorkspaceTabButton : public QWidget {
public:
    WorkspaceTabButton(WorkspaceTabItem item, const QString& closeText, std::function<void()> select,
                       std::function<void()> close, QWidget* parent = nullptr);
    const WorkspaceTabItem& item() const { return item_; }
    QAbstractButton* mainButton() const { return main_; }
    QAbstractButton* closeButton() const { return close_; }
    QColor accent() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    WorkspaceTabItem item_;
    QAbstractButton* main_;
    QAbstractButton* close_ = nullptr;
};

// The row of tabs: it scrolls sideways only, so the ordinary wheel moves it
// too, and it brings a tab into view on request.
class WorkspaceTabStrip : public QScrollArea {
public:
    explicit WorkspaceTabStrip(QWidget* parent = nullptr);
    // Once the row has laid out its new tabs: the whole of `tab` in view.
    void reveal(QWidget* tab);
    // The selected tab, brought into view again whenever the strip or its
    // row changes width (the window takes its final size after the first
    // tabs are shown).
    void setSelectedTab(QWidget* tab) { selected_ = tab; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> revealing_;
    QPointer<QWidget> selected_;
    int wheelRemainder_ = 0;  // of a high-resolution wheel's steps
};

// A plain header button: a symbol and an optional count badge.
class HeaderButton : public QAbstractButton {
public:
    HeaderButton(const QString& symbol, int symbolSize, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    void setTint(const QColor& color);
    // Empty hides the badge.
    void setBadge(const QString& badge);
    const QString& symbol() const;
    const QString& badge() const { return badge_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SymbolView* symbol_;
    QLabel* badgeLabel_;
    QString badge_;
};

class WorkspaceWelcome : public QWidget {
public:
    WorkspaceWelcome(VelmarOnboarding::OnboardingModel& model, WorkspaceModel& workspace, HotkeyStore& hotkeys,
                     MCPSettingsModel* mcpSettings, QWidget* parent = nullptr);
    ~WorkspaceWelcome() override;

    MainWindowPageContext& context() { return *context_; }

    // The main window is closing: the workspace remembers itself and the
    // terminal area lets its panes go.
    void windowWillClose();
    // The application ends: every pane's attach client is stopped.
    void applicationWillTerminate();

    // What is shown, for tests and the window.
    const std::vector<WorkspaceTabButton*>& tabButtons() const { return tabButtons_; }
    WorkspaceTabStrip* tabStrip() const { return tabScroll_; }
    QWidget* header() const { return header_; }
    QWidget* page() const { return page_; }
    // "overview", "terminal", "assistant", "applets", "editor", "notes", "git".
    const QString& pageIdentity() const { return pageIdentity_; }
    HeaderButton* approvalsButton() const { return approvals_; }
    HeaderButton* notificationsButton() const { return notifications_; }
    HeaderButton* newProjectButton() const { return newProject_; }
    bool approvalsPresented() const { return approvalsPresented_; }
    // The approval queue's popover while it is open.
    MCPApprovalPopover* approvalPopover() const { return approvalPopover_; }
    QMessageBox* alert() const { return alert_; }
    QDialog* sheet() const { return sheet_; }
    std::optional<MainWindowSheet> sheetKind() const { return sheetKind_; }
    TextHookErrorBanner* textHookBanner() const { return textHookBanner_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void schedule();
    void refresh();
    void rebuildTabs();
    void refreshHeader();
    void rebuildPageIfNeeded();
    void presentSheets();
    void retire(QWidget* page);
    void presentAlert();
    void endSheet(MainWindowSheet kind);
    // A sheet or alert over the window closed.
    void windowUncovered();
    bool errorPresented() const;
    void toggleApprovals();
    void approvalGenerationChanged();
    // Opens or closes the popover to match approvalsPresented_.
    void presentApprovals();

    VelmarOnboarding::OnboardingModel& model_;
    WorkspaceModel& workspace_;
    HotkeyStore& hotkeys_;
    MCPSettingsModel* mcpSettings_;
    std::unique_ptr<MainWindowPageContext> context_;
    bool approvalsPresented_ = false;
    std::optional<std::uint64_t> seenGeneration_;
    QPointer<MCPApprovalPopover> approvalPopover_;

    QVBoxLayout* column_;
    QWidget* header_;
    WorkspaceTabStrip* tabScroll_;
    QHBoxLayout* tabRow_;
    QWidget* tabRowWidget_;
    std::vector<WorkspaceTabButton*> tabButtons_;
    std::vector<WorkspaceTabItem> shownTabs_;
    // The selection last brought into view: its tab and project.
    std::optional<std::pair<VelmarTerminal::TerminalWorkspaceTab, std::optional<VelmarCore::UUID>>> revealedTab_;
    HeaderButton* approvals_;
    HeaderButton* notifications_;
    HeaderButton* newProject_;
    QHBoxLayout* pageRow_;
    QWidget* page_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QString pageIdentity_;
    // Pages taken down but not yet deleted; they hold the context.
    std::vector<QPointer<QWidget>> retired_;
    QPointer<QMessageBox> alert_;
    QPointer<QDialog> sheet_;
    std::optional<MainWindowSheet> sheetKind_;
    TextHookErrorBanner* textHookBanner_ = nullptr;
    bool scheduled_ = false;
    std::vector<VelmarPlatform::Connection> connections_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Velmarix
