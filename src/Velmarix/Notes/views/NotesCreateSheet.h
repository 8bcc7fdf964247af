/*
 * Ties a title field, a source switch and a folder block to one private refresh, which brings the
 * widgets in line with the current state.
 */
#pragma once
// The sheet that names a new note or documentation page and says where it
// goes; the model creates it and closes the sheet.
#include <QDialog>

#include "VelmarNotes/NoteRecords.h"
#include "VelmarPlatform/Signal.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class ProjectNotesModel;

class NotesCreateSheet : public QDialog {
public:
    NotesCreateSheet(ProjectNotesModel& model, VelmarOnboarding::OnboardingModel& setup, QWidget* parent = nullptr);
    ~NotesCreateSheet() override;

    // The one rule for the Create button.
    static bool canCreate(const std::string& title, VelmarNotes::ProjectDocumentSource source,
                          const std::string& folder, bool busy);

    // For tests.
    QLineEdit* titleField() const { return title_; }
    QLineEdit* folderField() const { return folder_; }
    QPushButton* createButton() const { return create_; }
    QAbstractButton* sourceButton(VelmarNotes::ProjectDocumentSource source) const;
    VelmarNotes::ProjectDocumentSource source() const { return source_; }
    QWidget* folderBlock() const { return folderBlock_; }
    QLabel* failureLine() const { return failure_; }

private:
    void refresh();
    void setSource(VelmarNotes::ProjectDocumentSource source);

    // Both references are kept for the sheet's whole life, so the model and the setup must outlive
    // it.
    ProjectNotesModel& model_;
    VelmarOnboarding::OnboardingModel& setup_;
    // The constructor replaces this default with the model's filter or a source derived from the
    // selection.
    VelmarNotes::ProjectDocumentSource source_ = VelmarNotes::ProjectDocumentSource::notes;
    // True only while the Create handler is inside model_.create.
    bool busy_ = false;
    // Held by this object alone; handlers keep a weak pointer and learn from its expiry that the
    // sheet is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The widgets are owned through their Qt parents, so these pointers are never deleted here.
    QAbstractButton* notesButton_ = nullptr;
    QAbstractButton* docsButton_ = nullptr;
    QLineEdit* title_ = nullptr;
    QWidget* folderBlock_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QToolButton* folderMenu_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* create_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
