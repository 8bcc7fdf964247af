/*
 * Declares the widget that lays the notes tab over two models it holds by reference, so both must
 * outlive it. The constructor also takes one callback for closing, one that passes a string to an
 * editor, and the preview's ViewMaker. Separate private refresh methods stand for the document,
 * editor, preview, dialogs and hook page, and the widgets are kept as plain pointers that start
 * null. Beside them the view keeps display state of its own, such as the mapping between editor
 * text and note text, and the connections it holds.
 */
#pragma once
// The notes tab: the sidebar with search, source filter and the list of
// notes and documentation beside the selected document, shown as a preview
// or in an editor that autosaves, with banners, the header and the dialogs.
// A view over the window's notes model, which owns every piece of state.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarPlatform/Signal.h"
#include "Velmarix/Notes/views/MarkdownNoteView.h"
#include "Velmarix/Notes/views/NotesEditorText.h"

// Declared by name because the class only stores and returns pointers to these. A source file that
// calls into a widget got from an accessor has to include that widget's own header.
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QAbstractButton;
class QMessageBox;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class ProjectNotesModel;
class NotesListModel;
class NotesCreateSheet;
class NotesHistorySheet;
class NotesHookDocumentPane;
class NotesLoadIssuesList;
class TerminalToolButton;

// Without the Q_OBJECT macro the class cannot declare Qt signals or slots of its own.
class ProjectNotesView : public QWidget {
public:
    // With a parent, Qt deletes the view along with it; with the default null the caller has to
    // delete it.
    ProjectNotesView(ProjectNotesModel& model, VelmarOnboarding::OnboardingModel& setup, std::function<void()> close,
                     std::function<void(const std::string&)> openInEditor, MarkdownNoteView::ViewMaker views,
                     QWidget* parent = nullptr);
    ~ProjectNotesView() override;

    void copyAgentReference();
    void openSelectedInEditor();
    void keepMine();
    std::string keyboardHint() const;

    // For tests.
    QLineEdit* searchField() const { return search_; }
    QToolButton* clearSearchButton() const { return clearSearch_; }
    // The index is not checked: it must lie between 0 and one less than the number of buttons. A
    // negative one turns into a huge unsigned value in the cast.
    QAbstractButton* sourceButton(int index) const { return sourceButtons_[static_cast<std::size_t>(index)]; }
    QListView* list() const { return list_; }
    QLabel* noResults() const { return noResults_; }
    QLabel* hint() const { return hint_; }
    QWidget* loadIssuesBanner() const { return loadIssues_; }
    NotesLoadIssuesList* loadIssuesList() const { return loadIssuesList_; }
    QWidget* conflictBanner() const { return conflict_; }
    QWidget* errorBanner() const { return error_; }
    QPlainTextEdit* editor() const { return editor_; }
    MarkdownNoteView* preview() const { return preview_; }
    QLabel* headerTitle() const { return title_; }
    QLabel* headerSubtitle() const { return subtitle_; }
    QLabel* status() const { return status_; }
    QPushButton* keepBothButton() const { return keepBoth_; }
    QPushButton* useDiskButton() const { return useDisk_; }
    QPushButton* copyButton() const { return copy_; }
    QWidget* emptyState() const { return empty_; }
    // Null for as long as no sheet is assigned, so callers test the pointer before using it.
    NotesCreateSheet* createSheet() const { return createSheet_; }
    NotesHistorySheet* historySheet() const { return historySheet_; }
    NotesHookDocumentPane* hookPane() const { return hookPane_; }
    QMessageBox* confirmation() const { return confirmation_; }
    bool referenceCopied() const { return referenceCopied_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Sees events only of objects on which this view was installed as a filter; returning true
    // keeps the event from its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // noteTitleText_ keeps the whole title, so a label that grows wider can show again what an
    // earlier shortening cut off.
    void elideNoteTitle();

private:
    QWidget* buildHeader();
    QWidget* buildSidebar();
    QWidget* buildDocument();
    void refresh();
    void refreshDocument();
    void refreshEditor();
    void refreshPreview();
    void refreshDialogs();
    void refreshHookDocument();
    // The texts set when the page is built, again in the current language.
    void retranslate();
    void confirm(bool deleting);
    std::string t(const char* key) const;
    bool german() const;

    ProjectNotesModel& model_;
    VelmarOnboarding::OnboardingModel& setup_;
    std::function<void()> close_;
    std::function<void(const std::string&)> openInEditor_;
    MarkdownNoteView::ViewMaker views_;
    // A copy of this pointer can outlive the view, so work that runs later can hold one and look
    // at the flag without touching the view itself.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Members are destroyed in reverse order, so the connections go before alive_ and the
    // callbacks declared above them.
    std::vector<VelmarPlatform::Connection> connections_;
    bool referenceCopied_ = false;
    // Empty means that no name is held, which is distinct from holding an empty name.
    std::optional<std::string> shownFileName_;
    std::optional<std::string> previewIdentity_;
    // Stateful: after a reset with "a\r\nb" the editor shows "a\nb", and the edit "a\nbc" gives
    // back "a\r\nbc". It describes one text at a time, so another document's text needs a reset
    // first.
    NotesEditorText editorText_;
    bool applyingEditor_ = false;

    // Header.
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* shared_ = nullptr;
    QWidget* history_ = nullptr;
    QWidget* closeButton_ = nullptr;
    QWidget* sourcePicker_ = nullptr;
    std::vector<std::string> sourceKeys_;
    QLabel* topics_ = nullptr;
    QLabel* conflictTitle_ = nullptr;
    QLabel* conflictDetail_ = nullptr;
    QPushButton* emptyNew_ = nullptr;
    QProgressBar* savingIndicator_ = nullptr;
    QLabel* status_ = nullptr;
    // Sidebar.
    QLineEdit* search_ = nullptr;
    QToolButton* clearSearch_ = nullptr;
    std::vector<QAbstractButton*> sourceButtons_;
    QToolButton* newButton_ = nullptr;
    NotesListModel* rows_ = nullptr;
    QListView* list_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QLabel* noResults_ = nullptr;
    QLabel* hint_ = nullptr;
    // Document.
    QWidget* loadIssues_ = nullptr;
    QToolButton* loadIssuesToggle_ = nullptr;
    NotesLoadIssuesList* loadIssuesList_ = nullptr;
    QWidget* error_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* conflict_ = nullptr;
    QPushButton* keepBoth_ = nullptr;
    QPushButton* useDisk_ = nullptr;
    QWidget* noteHeader_ = nullptr;
    QLabel* noteTitle_ = nullptr;
    QString noteTitleText_;  // marked, before it is shortened to the label's width
    QPushButton* copy_ = nullptr;
    QToolButton* pin_ = nullptr;
    QToolButton* openEditor_ = nullptr;
    QPushButton* edit_ = nullptr;
    QToolButton* delete_ = nullptr;
    QWidget* divider_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QWidget* previewHost_ = nullptr;
    MarkdownNoteView* preview_ = nullptr;
    QWidget* empty_ = nullptr;
    // Dialogs.
    NotesCreateSheet* createSheet_ = nullptr;
    NotesHistorySheet* historySheet_ = nullptr;
    QStackedWidget* layers_ = nullptr;
    NotesHookDocumentPane* hookPane_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};

// The notes tab's page for the window.
class WorkspaceModel;
// Returns a plain QWidget, so a caller needs neither the view class nor the callbacks its
// constructor asks for.
QWidget* makeProjectNotesView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
