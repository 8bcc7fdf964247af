#pragma once
// The branch section of a project's settings: the branch the working copy
// is on, a picker of local and remote branches (Super+B or Ctrl+B opens it)
// and the switch (Super+Shift+B or Ctrl+Shift+B), with a confirmation while
// agents of the project are live. All state is the branch model's.
#include <QComboBox>
#include <QStandardItemModel>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Git/ProjectBranchModel.h"

class QLabel;
class QShortcut;
class QMessageBox;
class QPushButton;
class QToolButton;
class QPlainTextEdit;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class GitElidedLabel;

class ProjectBranchPicker final : public QComboBox {
public:
    struct Option {
        std::string id;
        std::string title;
        bool enabled = true;
        bool operator==(const Option&) const = default;
    };

    explicit ProjectBranchPicker(QWidget* parent = nullptr);
    // Rebuilds the list only when the options differ.
    void setOptions(const std::vector<Option>& options);
    // The program's selection: never writes the binding.
    void setSelected(const std::string& id);
    void setLabel(const QString& label);
    // Called with the id the user chose (enabled items only).
    std::function<void(const std::string&)> chosen;
    const std::vector<Option>& options() const { return options_; }
    int rebuilds() const { return rebuilds_; }
    int opened() const { return opened_; }

    void showPopup() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void installShortcuts();
    QStandardItemModel items_;
    std::vector<Option> options_;
    std::vector<QShortcut*> shortcuts_;
    int rebuilds_ = 0;
    int opened_ = 0;
};

class ProjectBranchSettingsView final : public QWidget {
public:
    ProjectBranchSettingsView(VelmarOnboarding::OnboardingModel& setup, ProjectBranchModel& model,
                              VelmarCore::VelmarProject project, bool rootChanged,
                              std::function<void(const VelmarCore::VelmarProject&)> didSwitch,
                              QWidget* parent = nullptr);

    static std::vector<ProjectBranchPicker::Option> choices(const VelmarRuntime::GitBranchSnapshot& snapshot,
                                                            const std::string& selected,
                                                            const VelmarOnboarding::OnboardingModel& setup);
    static std::string confirmationMessage(const std::vector<std::string>& names, bool unknown,
                                           const std::string& target, const std::string& projectName,
                                           const VelmarOnboarding::OnboardingModel& setup);

    void setProject(VelmarCore::VelmarProject project, bool rootChanged);

    ProjectBranchPicker* picker() const { return picker_; }
    QPushButton* switchButton() const { return switch_; }
    QToolButton* reloadButton() const { return reload_; }
    GitElidedLabel* currentLabel() const { return current_; }
    QLabel* errorLabel() const { return error_; }
    QPlainTextEdit* detailText() const { return detail_; }
    QLabel* successLabel() const { return success_; }
    QMessageBox* confirmation() const { return confirmation_; }

    // Starts the switch, as the button and its shortcut do.
    void requestSwitch();

private:
    void refresh(std::string_view field);
    void showConfirmation();

    VelmarOnboarding::OnboardingModel& setup_;
    ProjectBranchModel& model_;
    VelmarCore::VelmarProject project_;
    bool rootChanged_ = false;
    std::function<void(const VelmarCore::VelmarProject&)> didSwitch_;
    QLabel* currentCaption_ = nullptr;
    GitElidedLabel* current_ = nullptr;
    QLabel* headerText_ = nullptr;
    QWidget* spinner_ = nullptr;
    QToolButton* reload_ = nullptr;
    QWidget* pickerRow_ = nullptr;
    ProjectBranchPicker* picker_ = nullptr;
    QPushButton* switch_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* success_ = nullptr;
    QLabel* error_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
    std::optional<VelmarCore::UUID> shownPending_;
    VelmarPlatform::Connection connection_;
};

}  // namespace Velmarix
