#pragma once
// The sheet that lists a note's earlier versions and those of deleted
// topics, previews the chosen one and brings it back as a new entry.
#include <QDialog>

#include <optional>

#include "VelmarNotes/NoteRecords.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Notes/views/MarkdownNoteView.h"

class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class ProjectNotesModel;

class NotesHistorySheet : public QDialog {
public:
    NotesHistorySheet(ProjectNotesModel& model, VelmarOnboarding::OnboardingModel& setup,
                      MarkdownNoteView::ViewMaker views, QWidget* parent = nullptr);

    // "notes.restored — <base name of the file>".
    static std::string restoreTitle(const std::string& restored, const std::string& fileName);
    // The row's time: year, short month, day, hour, minute and second in
    // the locale's order and clock.
    static QString dateText(const VelmarCore::Date& date, bool german);

    void restore();
    // For tests.
    QListWidget* list() const { return list_; }
    QPushButton* restoreButton() const { return restore_; }
    QToolButton* deletedTopics() const { return topics_; }
    MarkdownNoteView* preview() const { return preview_; }
    const std::optional<VelmarNotes::NoteRevision>& revision() const { return revision_; }

private:
    void refresh();
    void choose(std::optional<VelmarNotes::NoteRevision> revision);

    ProjectNotesModel& model_;
    VelmarOnboarding::OnboardingModel& setup_;
    MarkdownNoteView::ViewMaker views_;
    std::optional<VelmarNotes::NoteRevision> revision_;
    std::vector<VelmarPlatform::Connection> connections_;
    QToolButton* topics_ = nullptr;
    QListWidget* list_ = nullptr;
    QStackedWidget* right_ = nullptr;
    QWidget* previewHost_ = nullptr;
    MarkdownNoteView* preview_ = nullptr;
    QPushButton* restore_ = nullptr;
    bool filling_ = false;
};

}  // namespace Velmarix
