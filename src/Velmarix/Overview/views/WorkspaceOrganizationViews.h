#pragma once
// The named-workspace views of the overview: the browser strip in the page
// header (mode, one pill per workspace, the error row), the name sheet and
// delete confirmation, and one area per visible workspace with its header,
// actions menu, cards and drops.
#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/NamedWorkspace.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Workspace/views/MainWindowPageContext.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace Velmarix {

class BandedProjectOverviewQtLayout;
class OverviewColumnQtLayout;
class SettingsSegmentedControl;
class ProjectOrganizationModel;

// The id a workspace dropped on `target` goes before (none: the end). From
// further up it lands just after the target, from further down just before.
std::optional<VelmarCore::UUID> workspaceDropBefore(const std::vector<VelmarCore::UUID>& ids,
                                                    const VelmarCore::UUID& target, const VelmarCore::UUID& dragged);

// A drop of plain texts on the area of `target`: reorders workspaces or
// moves a project into it. Counts one navigation when taken.
bool dropOnWorkspaceArea(WorkspaceModel& workspace, const VelmarCore::UUID& target, const std::vector<std::string>& texts);

struct WorkspaceActionEntry {
    enum class Kind { rename, moveEarlier, moveLater, divider, remove };
    Kind kind;
    bool enabled = true;
    bool operator==(const WorkspaceActionEntry&) const = default;
};
// The entries of a workspace's options and context menus.
std::vector<WorkspaceActionEntry> workspaceActions(const VelmarCore::NamedWorkspace& item,
                                                   const std::vector<VelmarCore::NamedWorkspace>& workspaces);

// The last step of every mode or visibility change and a successful create.
void workspaceSelectionChanged(WorkspaceModel& workspace);

QDialog* makeWorkspaceNameSheet(VelmarOnboarding::OnboardingModel& setup, const WorkspaceNameRequest& request,
                                QWidget* parent);
QDialog* makeWorkspaceDeletionConfirmation(VelmarOnboarding::OnboardingModel& setup,
                                           const WorkspaceDeletionRequest& request, QWidget* parent);

// A painted checkable pill: symbol, title and an optional count badge.
class WorkspacePill : public QAbstractButton {
public:
    WorkspacePill(QString title, bool selected, std::optional<int> count, std::function<void()> action,
                  QWidget* parent = nullptr);
    // Shows another workspace in place: a pill taken out of the window
    // would walk the window's whole focus chain.
    void present(QString title, bool selected, std::optional<int> count, std::function<void()> action);
    QSize sizeHint() const override;
    std::optional<int> count() const { return count_; }
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<int> count_;
    std::function<void()> action_;
};

class ProjectWorkspaceBrowser : public QWidget {
public:
    explicit ProjectWorkspaceBrowser(MainWindowPageContext& context, QWidget* parent = nullptr);

    SettingsSegmentedControl* modePicker() const { return mode_; }
    QAbstractButton* createButton() const { return create_; }
    WorkspacePill* allPill() const { return all_; }
    const std::vector<WorkspacePill*>& pills() const { return pills_; }
    QWidget* visibilityRow() const { return visibility_; }
    QWidget* errorRow() const { return error_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QAbstractButton* retryButton() const { return retry_; }
    QProgressBar* spinner() const { return spinner_; }
    QScrollArea* pillScroll() const { return pillScroll_; }
    bool retrying() const { return retrying_; }
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindowPageContext& context_;
    std::vector<VelmarPlatform::Connection> connections_;
    QWidget* header_ = nullptr;
    SettingsSegmentedControl* mode_ = nullptr;
    QAbstractButton* create_ = nullptr;
    QWidget* visibility_ = nullptr;
    WorkspacePill* all_ = nullptr;
    QScrollArea* pillScroll_ = nullptr;
    QHBoxLayout* pillRow_ = nullptr;
    std::vector<WorkspacePill*> pills_;
    QWidget* error_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QAbstractButton* retry_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    bool retrying_ = false;
};

class WorkspaceProjectArea : public QWidget {
public:
    // Given the new grid of a workspace with projects before the old grid
    // goes, so that its cards can move into the new one.
    using GridTaker = std::function<void(BandedProjectOverviewQtLayout& grid)>;
    WorkspaceProjectArea(MainWindowPageContext& context, VelmarCore::NamedWorkspace item, QWidget* parent = nullptr);

    // Shows the workspace's (already filtered) projects, whose cards the
    // grid handed to `take` is to hold; the area's state stays.
    void present(const VelmarCore::NamedWorkspace& item, const std::vector<VelmarCore::VelmarProject>& projects,
                 const GridTaker& take);
    // The header alone, for a grid that stays as it is.
    void presentHeader(const VelmarCore::NamedWorkspace& item, std::size_t projects);
    // The texts in the interface language, the cards left as they are.
    void retranslate();
    // The grid of the workspace's cards; none while the area shows its
    // empty panel.
    BandedProjectOverviewQtLayout* grid() const { return grid_; }
    const VelmarCore::NamedWorkspace& item() const { return item_; }
    bool dropTargeted() const { return dropTargeted_; }
    bool jumpMarked() const;
    QWidget* header() const { return header_; }
    QToolButton* optionsButton() const { return options_; }
    QLabel* countLabel() const { return count_; }
    QLabel* iconLabel() const { return icon_; }
    QWidget* emptyPanel() const { return empty_; }
    // The menu of the options button and the header's context menu.
    void fillMenu(class QMenu* menu);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestRename();
    void requestDelete();

    MainWindowPageContext& context_;
    VelmarCore::NamedWorkspace item_;
    std::vector<VelmarPlatform::Connection> connections_;
    OverviewColumnQtLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* count_ = nullptr;
    QToolButton* options_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* empty_ = nullptr;
    BandedProjectOverviewQtLayout* grid_ = nullptr;
    QWidget* handle_ = nullptr;
    std::size_t projects_ = 0;
    bool dropTargeted_ = false;
};

}  // namespace Velmarix
