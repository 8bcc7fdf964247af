/*
 * Declares a widget tied to one shared document: ProjectNotesView makes a new pane when the
 * model's hook document becomes another one and discards the old pane. The model and the setup
 * object are held by reference and must outlive the pane, while the document is shared with the
 * model. The pointers the accessors return are the pane's own widgets, so a caller may read them
 * but must not delete them.
 */
#pragma once
// The pane of a file a terminal text hook opened: its name and path, the
// draft marker, the hook's line, copy, reload, preview or editor, save, and
// the banner of a change on disk. Replaces the notes layout while shown.
#include <QWidget>

#include <memory>

#include "VelmarPlatform/Signal.h"
#include "Velmarix/Notes/views/MarkdownNoteView.h"
#include "Velmarix/Notes/views/NotesEditorText.h"

class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class NotesHookDocument;
class ProjectNotesModel;

class NotesHookDocumentPane : public QWidget {
public:
    NotesHookDocumentPane(ProjectNotesModel& model, VelmarOnboarding::OnboardingModel& setup,
                          std::shared_ptr<NotesHookDocument> document, std::function<void()> close,
                          MarkdownNoteView::ViewMaker views, QWidget* parent = nullptr);
    ~NotesHookDocumentPane() override;

    // Static, so the text depends on the arguments alone and can be checked without a pane. Line
    // and column may each be absent.
    static std::string lineMarker(bool german, std::optional<int> line, std::optional<int> column);
    void reload();

    // For tests.
    QLabel* draftMarker() const { return draft_; }
    QLabel* lineLabel() const { return line_; }
    QLabel* banner() const { return banner_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* modeButton() const { return mode_; }
    QPlainTextEdit* editor() const { return editor_; }
    MarkdownNoteView* preview() const { return preview_; }
    QMessageBox* confirmation() const { return confirmation_; }
    const std::shared_ptr<NotesHookDocument>& document() const { return document_; }

private:
    void refresh();
    bool german() const;

    ProjectNotesModel& model_;
    VelmarOnboarding::OnboardingModel& setup_;
    std::shared_ptr<NotesHookDocument> document_;
    std::function<void()> close_;
    // Work that runs later can keep a weak pointer to this flag; it expires when the pane is
    // destroyed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<VelmarPlatform::Connection> connections_;
    NotesEditorText editorText_;
    bool applying_ = false;
    QLabel* mode_label_ = nullptr;
    QLabel* draft_ = nullptr;
    QProgressBar* saving_ = nullptr;
    QLabel* line_ = nullptr;
    QLabel* banner_ = nullptr;
    QPushButton* mode_ = nullptr;
    QPushButton* save_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    MarkdownNoteView* preview_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};

}  // namespace Velmarix
