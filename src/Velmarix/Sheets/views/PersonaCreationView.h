#pragma once
// The sheet that adds a persona to a project: a name, one of the five
// themes and the agent it runs. Driven from the keyboard (Super+Alt+1 to 5
// pick a theme); while the creation runs it cannot be closed.
#include <QAbstractButton>
#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VelmarCore/PersonaTheme.h"
#include "VelmarCore/VelmarProject.h"
#include "Velmarix/AgentPanes/AgentConfigurationModel.h"
#include "Velmarix/AgentPanes/views/AgentConfigurationView.h"
#include "Velmarix/AgentPanes/views/CreationKeyboardNavigation.h"
#include "Velmarix/Sheets/views/ProjectSheets.h"

class QLabel;
class QPushButton;
class QProgressBar;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class ProjectPersonaAvatar;
class WorkspaceModel;

// One theme's card: its avatar, its name and its shortcut; checked while it
// is the chosen theme.
class PersonaThemeCard final : public QAbstractButton {
public:
    PersonaThemeCard(VelmarCore::PersonaTheme theme, const QColor& projectColor, const QString& title,
                     const QString& shortcut, QWidget* parent = nullptr);
    VelmarCore::PersonaTheme theme() const { return theme_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    VelmarCore::PersonaTheme theme_;
};

class PersonaCreationView final : public QDialog {
public:
    PersonaCreationView(VelmarOnboarding::OnboardingModel& setup, WorkspaceModel& workspace, VelmarCore::VelmarProject project,
                        ProjectSheetOptions options = {}, QWidget* parent = nullptr);
    ~PersonaCreationView() override;

    // The digit keys 1 to 5 as the key translator codes them.
    static constexpr std::uint16_t themeKeyCodes[5] = {18, 19, 20, 21, 23};
    // The theme Super+Alt and this key picks; none for any other key.
    static std::optional<VelmarCore::PersonaTheme> themeForKey(std::uint16_t keyCode, std::uint64_t modifierFlags);

    bool valid() const;
    bool saving() const { return saving_; }
    VelmarCore::PersonaTheme theme() const { return theme_; }
    void setTheme(VelmarCore::PersonaTheme theme);
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    void create();
    void reject() override;

    AgentConfigurationModel& selection() { return *selection_; }
    CreationKeyboardNavigation& keyboard() { return *keyboard_; }
    QLineEdit* nameField() const;
    AgentConfigurationView* form() const { return form_; }
    const std::vector<PersonaThemeCard*>& themeCards() const { return cards_; }
    QLabel* errorLine() const { return error_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    VelmarOnboarding::OnboardingModel& setup_;
    WorkspaceModel& workspace_;
    VelmarCore::VelmarProject project_;
    ProjectSheetOptions options_;
    std::unique_ptr<AgentConfigurationModel> selection_;
    std::unique_ptr<CreationKeyboardNavigation> keyboard_;
    std::string name_;
    VelmarCore::PersonaTheme theme_ = VelmarCore::PersonaTheme::coder;
    bool saving_ = false;
    bool seeded_ = false;
    std::optional<std::string> errorKey_;

    QWidget* content_ = nullptr;
    CreationTextField* name_field_ = nullptr;
    ProjectPersonaAvatar* avatar_ = nullptr;
    QWidget* avatarSlot_ = nullptr;
    AgentConfigurationView* form_ = nullptr;
    std::vector<PersonaThemeCard*> cards_;
    QLabel* error_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* create_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
