#pragma once
// The sheets that edit and delete projects and delete personas (the persona
// creation sheet has a file of its own). Each is a window-modal dialog that
// closes itself by finishing; while its save or deletion runs it refuses
// Escape and the window's close. The waits outlive the sheet and reach it
// only while it still exists.
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarProjects/ProjectStore.h"
#include "Velmarix/Kit/ModelWork.h"
#include "Velmarix/Workspace/WorkspaceRequests.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class QWidget;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class WorkspaceModel;
class ProjectBranchModel;
class ProjectBranchSettingsView;
class ProjectColorField;
class TextHookProjectSettingsView;
class TextHookWorkspaceModel;

using ProjectListResult = VelmarProjects::ProjectResult<std::vector<VelmarCore::VelmarProject>>;

// Where the sheets' store calls run, and the seams tests replace.
struct ProjectSheetOptions {
    BackgroundRunner background;  // default: a thread per call
    // Reads the list back after a change; default: the store's `load()`.
    std::function<ProjectListResult(VelmarProjects::ProjectStore&)> readBack;
    // Asks for a folder (folders only); default: Qt's directory dialog.
    std::function<void(std::function<void(std::optional<std::string>)>)> chooseFolder;
};

// The edit-project sheet: name, abbreviation, colour, root and default
// harness, the branch section, and the text-hook section when it is given
// the text-hook model.
class ProjectEditView final : public QDialog {
public:
    struct Callbacks {
        // With the stored project after a save.
        std::function<void(const VelmarCore::VelmarProject&)> saved;
        // The branch section switched the working copy.
        std::function<void(const VelmarCore::VelmarProject&)> branchChanged;
    };

    ProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace, VelmarCore::VelmarProject project,
                    TextHookWorkspaceModel* textHooks, Callbacks callbacks = {}, ProjectSheetOptions options = {},
                    QWidget* parent = nullptr);
    ~ProjectEditView() override;

    // The project as the overview holds it now, or as the sheet was opened.
    VelmarCore::VelmarProject currentProject() const;
    std::vector<std::string> harnesses() const;
    bool valid() const;
    bool changingBranch() const;
    bool saving() const { return saving_; }
    const std::string& name() const { return name_; }
    const std::string& abbreviation() const { return abbreviation_; }
    const std::string& root() const { return root_; }
    const std::string& harness() const { return harness_; }
    void setRoot(std::string root);
    void chooseDirectory();
    void update();
    void reject() override;

    ProjectBranchModel& branches() const { return *branches_; }
    ProjectBranchSettingsView* branchSection() const { return branchSection_; }
    TextHookProjectSettingsView* textHookSection() const { return textHookSection_; }
    QWidget* textHookHeader() const { return textHookHeader_; }
    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* abbreviationField() const { return abbreviationField_; }
    ProjectColorField* colorField() const { return colorField_; }
    QComboBox* harnessPicker() const { return harnessPicker_; }
    QLabel* errorLine() const { return error_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QWidget* fields() const { return fields_; }

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void abbreviationEdited(const QString& text);

    VelmarOnboarding::OnboardingModel& setup_;
    WorkspaceModel& workspace_;
    VelmarCore::VelmarProject project_;
    Callbacks callbacks_;
    ProjectSheetOptions options_;
    std::unique_ptr<ProjectBranchModel> branches_;
    std::string name_, abbreviation_, root_, harness_;
    QColor color_;
    bool saving_ = false;
    bool shown_ = false;

    QWidget* form_ = nullptr;
    QWidget* fields_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* abbreviationField_ = nullptr;
    ProjectColorField* colorField_ = nullptr;
    QLabel* rootLabel_ = nullptr;
    QComboBox* harnessPicker_ = nullptr;
    ProjectBranchSettingsView* branchSection_ = nullptr;
    TextHookProjectSettingsView* textHookSection_ = nullptr;
    QWidget* textHookHeader_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* save_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

// What the deletion confirmations share: the trash and the title, the
// error line, the spinner with Cancel and Delete, and a deletion that,
// while it runs, disables the buttons and refuses Escape and the close.
class DeletionSheet : public QDialog {
public:
    bool failed() const { return failed_; }
    void confirm();
    void reject() override;

    QLabel* titleLine() const { return title_; }
    QLabel* errorLine() const { return error_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    // Called with whether the deletion succeeded; it may outlive the sheet.
    using Finished = std::function<void(bool deleted)>;

    DeletionSheet(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace, const QString& objectName,
                  const QString& title, int width, int spacing, QWidget* parent);
    // After the sheet's own lines: the error line and the buttons.
    void addEnd(const QString& error, const QString& confirm);
    // Starts the deletion, which calls back once it is done.
    virtual void start(Finished finished) = 0;
    virtual void refresh();
    bool running() const { return running_; }
    int innerWidth() const { return inner_; }
    QVBoxLayout* column() const { return column_; }

    void closeEvent(QCloseEvent*) override;
    void paintEvent(QPaintEvent*) override;

    WorkspaceModel& workspace_;
    VelmarOnboarding::OnboardingModel& setup_;

private:
    bool running_ = false;
    bool failed_ = false;
    int inner_ = 0;
    QVBoxLayout* column_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* delete_ = nullptr;
};

// The confirmation that deletes a project: how many of its sessions are
// live, its folder (left alone), Cancel and Delete.
class ProjectDeletionView final : public DeletionSheet {
public:
    ProjectDeletionView(VelmarCore::VelmarProject project, WorkspaceModel& workspace,
                        VelmarOnboarding::OnboardingModel& setup, QWidget* parent = nullptr);
    ~ProjectDeletionView() override;

    bool deleting() const { return running(); }

    QLabel* activeLine() const { return active_; }
    QLabel* unknownLine() const { return unknown_; }
    QTextEdit* folderText() const { return folder_; }

private:
    void start(Finished finished) override;
    void refresh() override;

    VelmarCore::VelmarProject project_;
    QLabel* active_ = nullptr;
    QLabel* unknown_ = nullptr;
    QTextEdit* folder_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

// The confirmation that deletes a persona and ends its live sessions.
class PersonaDeletionView final : public DeletionSheet {
public:
    PersonaDeletionView(PersonaDeletionRequest request, WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                        QWidget* parent = nullptr);

    bool busy() const { return running(); }

private:
    void start(Finished finished) override;

    PersonaDeletionRequest request_;
};

// A Delete button: red, and never the default, so Return never deletes.
QPushButton* destructiveButton(const QString& title, QWidget* parent);
// A button that Return never presses.
QPushButton* plainButton(const QString& title, QWidget* parent);

QDialog* makePersonaCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                                 const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makeProjectEditView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace,
                             const VelmarCore::VelmarProject& project, QWidget* parent);
QDialog* makePersonaDeletionView(const PersonaDeletionRequest& request, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent);
QDialog* makeProjectDeletionView(const VelmarCore::VelmarProject& project, WorkspaceModel& workspace,
                                 VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
