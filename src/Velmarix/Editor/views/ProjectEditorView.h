/*
 * Declares one widget that holds references to two models, pointers to its child widgets and a
 * record of what it last drew. The build functions return the large parts of the layout, the
 * refresh functions are divided along much the same regions, and render stands apart with state of
 * its own. Parts have to be built before they are refreshed, because the child pointers start out
 * null. Nearly all of the public side is read access to live widgets, so a test can drive the real
 * controls; no public function declared here sets the view's state directly.
 */
#pragma once
// The editor tab: toolbar, file tree, tabs, banners, the web editor with its
// empty state and the status bar, with the quick file search laid over it
// and the two questions (unsaved changes, taking the disk version). A view
// over the editor model, which owns every piece of state but the tree's
// selection; every control calls one model operation.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Editor/views/EditorViews.h"

// Names are enough here because the class only stores and returns pointers to these types. Code
// that calls through one of the accessors, such as a test, has to include the matching Qt header
// itself.
class QAbstractButton;
class QDialog;
class QFrame;
class QLabel;
class QListView;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QToolButton;
class QAction;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class ProjectEditorModel;
class EditorWebSurface;
class EditorSearchField;
class EditorTreeRows;
class EditorResultRows;
class TerminalToolButton;
class SymbolView;
class ElidedLabel;

// How far a tree row is indented: 14 points for each folder above it.
int editorTreeIndentation(const std::string& path);

class ProjectEditorView : public QWidget {
public:
    // Both models come in as references and are kept as references, so they must exist before the
    // view and outlive it. Neither can be exchanged later: another model needs another view.
    ProjectEditorView(ProjectEditorModel& model, VelmarOnboarding::OnboardingModel& setup, EditorWebSurface* surface,
                      QWidget* parent = nullptr);
    // The body runs first, then the members go, the three connection lists among them, and only
    // after that does the QWidget base delete the child widgets. Code in the body can therefore
    // still use the child pointers.
    ~ProjectEditorView() override;

    // The tree's own state.
    const std::optional<std::string>& treeSelection() const { return treeSelection_; }

    // For tests.
    QSplitter* splitter() const { return split_; }
    // These accessors hand out the view's own widgets, not copies, and a change made through them
    // shows on screen. Callers must not delete what they get, since the view would keep the old
    // address in its raw pointer.
    QWidget* sidebar() const { return sidebar_; }
    QWidget* editorColumn() const { return column_; }
    // The whole title, however it is shortened on screen.
    QString titleText() const;
    QProgressBar* progress() const { return progress_; }
    TerminalToolButton* sidebarButton() const { return sidebarToggle_; }
    QAbstractButton* findFileButton() const { return findFile_; }
    TerminalToolButton* saveButton() const { return save_; }
    QWidget* errorBanner() const { return error_; }
    QLabel* errorText() const { return errorText_; }
    QPushButton* webRetryButton() const { return webRetry_; }
    QPushButton* sessionRetryButton() const { return sessionRetry_; }
    QToolButton* dismissButton() const { return dismiss_; }
    QWidget* conflictBar() const { return conflict_; }
    QPushButton* compareButton() const { return compare_; }
    QToolButton* resolveMenuButton() const { return resolve_; }
    QAction* keepMineAction() const { return keepMine_; }
    QAction* useDiskAction() const { return useDisk_; }
    QWidget* missingNotice() const { return missing_; }
    QWidget* compareHeader() const { return compareHeader_; }
    QWidget* stage() const { return stage_; }
    QWidget* webHost() const { return webHost_; }
    QWidget* emptyState() const { return empty_; }
    QLabel* emptyDetail() const { return emptyDetail_; }
    QPushButton* emptyFindButton() const { return emptyFind_; }
    QListView* tree() const { return tree_; }
    QLabel* revealedLocation() const { return revealed_; }
    QLabel* indexLimitNotice() const { return limit_; }
    QLabel* treeHint() const { return treeHint_; }
    QToolButton* refreshButton() const { return refresh_; }
    QScrollArea* tabStrip() const { return tabs_; }
    std::vector<QWidget*> tabWidgets() const;
    QWidget* statusBar() const { return status_; }
    // The whole path, however it is shortened on screen.
    QString statusPathText() const;
    QLabel* largeMode() const { return large_; }
    QLabel* lineEnding() const { return lineEnding_; }
    QLabel* encoding() const { return encoding_; }
    QLabel* savedState() const { return saved_; }
    QFrame* fileSearch() const { return search_; }
    EditorSearchField* searchField() const { return searchField_; }
    QPushButton* escapeButton() const { return escape_; }
    QListView* resultList() const { return results_; }
    QLabel* noFiles() const { return noFiles_; }
    // Null until a dialog is stored, and null again once that dialog has been destroyed, because
    // the QPointer behind it clears itself. Test the result before each use; the same holds for
    // discardConfirmation.
    QDialog* unsavedSheet() const { return unsaved_; }
    QMessageBox* discardConfirmation() const { return discarding_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Qt calls this before a watched object sees its event, for objects this view was installed on
    // as a filter. Returning true withholds the event from that object, so events that are not
    // meant to be consumed must end in false or in the base class.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildToolbar();
    QWidget* buildSidebar();
    QWidget* buildColumn();
    QWidget* buildConflictBar(QWidget* parent);
    QWidget* buildStatusBar(QWidget* parent);
    QFrame* buildFileSearch();
    void subscribe();
    void subscribeHotkeys();
    void refresh();
    void refreshToolbar();
    void refreshBanner();
    void refreshNotices();
    void refreshTree();
    void refreshTabs();
    void refreshStatus();
    void refreshSearch();
    void refreshDialogs();
    void render();
    void placeSearch();
    void focusTree();
    void activate(const std::string& path, bool directory);
    bool treeKey(int key);
    void openUnsavedSheet();
    void openDiscardConfirmation();
    void releaseWebView();
    bool german() const;

    ProjectEditorModel& model_;
    VelmarOnboarding::OnboardingModel& setup_;
    // Does not keep the widget alive: when the widget is destroyed elsewhere, this turns null
    // instead of dangling, so it has to be tested before use.
    QPointer<QWidget> web_;
    // No value means that no path is held, which differs from holding an empty path. The public
    // accessor returns a reference to this member, so a caller that needs the old value across a
    // change must copy it.
    std::optional<std::string> treeSelection_;
    // Three separate lists let one group of subscriptions be replaced without touching the other
    // two.
    std::vector<VelmarPlatform::Connection> connections_;
    std::vector<VelmarPlatform::Connection> sessionConnections_;
    std::vector<VelmarPlatform::Connection> hotkeyConnections_;
    // This and the next three fields start in the state of nothing drawn: no id, an empty key and
    // two false flags.
    std::optional<VelmarCore::UUID> renderedFocus_;
    std::string renderedKey_;
    bool renderedActive_ = false;
    bool renderedSearch_ = false;
    std::uint64_t textChanges_ = 0;
    std::string tabsSignature_;
    // A second optional path beside treeSelection_. The two can differ, so setting one does not
    // update the other.
    std::optional<std::string> shownSelected_;
    std::string treeSignature_;
    bool searchShown_ = false;

    // The raw widget pointers from here on start as nullptr, so a function that uses one of them
    // has to run after the part it belongs to was built.
    QSplitter* split_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* column_ = nullptr;
    // Toolbar.
    TerminalToolButton* sidebarToggle_ = nullptr;
    QLabel* title_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QAbstractButton* findFile_ = nullptr;
    TerminalToolButton* save_ = nullptr;
    // Sidebar.
    QLabel* filesTitle_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QLabel* revealed_ = nullptr;
    EditorTreeRows* treeRows_ = nullptr;
    QListView* tree_ = nullptr;
    QLabel* limit_ = nullptr;
    QLabel* treeHint_ = nullptr;
    // Editor column.
    QScrollArea* tabs_ = nullptr;
    QWidget* tabRow_ = nullptr;
    // tabWidgets() returns its vector by value, so a caller's list does not follow later changes,
    // and its pointers do not keep the tabs alive.
    std::vector<QWidget*> tabWidgets_;
    QWidget* error_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* webRetry_ = nullptr;
    QPushButton* sessionRetry_ = nullptr;
    QToolButton* dismiss_ = nullptr;
    QWidget* conflict_ = nullptr;
    QLabel* conflictText_ = nullptr;
    QPushButton* compare_ = nullptr;
    QToolButton* resolve_ = nullptr;
    // An action is no widget: it has no geometry and cannot be clicked itself, so code sets it off
    // with trigger().
    QAction* keepMine_ = nullptr;
    QAction* useDisk_ = nullptr;
    QWidget* missing_ = nullptr;
    QLabel* missingText_ = nullptr;
    QWidget* compareHeader_ = nullptr;
    QLabel* yourVersion_ = nullptr;
    QLabel* diskVersion_ = nullptr;
    QWidget* stage_ = nullptr;
    QWidget* webHost_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDetail_ = nullptr;
    QPushButton* emptyFind_ = nullptr;
    QWidget* status_ = nullptr;
    ElidedLabel* statusPath_ = nullptr;
    QLabel* large_ = nullptr;
    QLabel* lineEnding_ = nullptr;
    QLabel* encoding_ = nullptr;
    QLabel* saved_ = nullptr;
    // The quick file search.
    QFrame* search_ = nullptr;
    EditorSearchField* searchField_ = nullptr;
    QPushButton* escape_ = nullptr;
    EditorResultRows* resultRows_ = nullptr;
    QListView* results_ = nullptr;
    QLabel* noFiles_ = nullptr;
    QLabel* searchHint_ = nullptr;
    // The questions.
    QPointer<QDialog> unsaved_;
    // The two dialogs use QPointer, unlike the widgets above, so that one may be destroyed while
    // the view lives on without leaving a dangling address here.
    QPointer<QMessageBox> discarding_;
};

}  // namespace Velmarix
