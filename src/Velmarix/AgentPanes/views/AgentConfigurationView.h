#pragma once
// The card in which a creation sheet chooses how a new agent is launched:
// the project's default harness, or a harness and, for OpenCode, a local
// engine and model. Every control shows a field of the model and writes
// the user's choice straight back; the card holds no state of its own.
#include <QWidget>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/AgentPanes/AgentConfigurationModel.h"
#include "Velmarix/AgentPanes/views/CreationKeyboardNavigation.h"

class QLabel;
class QProgressBar;
class QAbstractButton;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class AgentConfigurationView : public QWidget {
public:
    AgentConfigurationView(AgentConfigurationModel& selection, VelmarCore::VelmarProject project,
                           VelmarOnboarding::OnboardingModel& setup, CreationKeyboardNavigation& keyboard, bool persona,
                           QWidget* parent = nullptr);
    ~AgentConfigurationView() override;

    // The identifiers the form offers, in order.
    std::vector<std::string> harnesses() const;
    CreationPopup::Options harnessOptions() const;
    CreationPopup::Options engineOptions() const;
    CreationPopup::Options modelOptions() const;

    CreationCheckbox* defaultCheckbox() const { return checkbox_; }
    CreationPopup* harnessPopup() const { return harness_; }
    CreationPopup* enginePopup() const { return engine_; }
    CreationPopup* modelPopup() const { return model_; }
    QAbstractButton* reloadButton() const { return reloadButton_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* summaryLine() const { return summary_; }
    QLabel* bindingLine() const { return bindingLine_; }
    QLabel* unavailableLine() const { return unavailable_; }
    QLabel* failedLine() const { return failed_; }
    QLabel* fitLine() const { return fit_; }

    // Puts the current value first when no option carries it.
    static CreationPopup::Options withPlaceholder(CreationPopup::Options options, const std::string& value,
                                                  const std::string& choose);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void refresh();
    void startAutomaticReload();
    std::string toolName(const std::string& id) const;

    AgentConfigurationModel& selection_;
    VelmarCore::VelmarProject project_;
    VelmarOnboarding::OnboardingModel& setup_;
    CreationKeyboardNavigation& keyboard_;
    bool persona_;
    bool shown_ = false;
    std::string reloadedEngine_;
    std::stop_source automatic_;

    CreationCheckbox* checkbox_ = nullptr;
    QWidget* defaultSummary_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* bindingLine_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QWidget* explicit_ = nullptr;
    CreationPopup* harness_ = nullptr;
    QWidget* local_ = nullptr;
    CreationPopup* engine_ = nullptr;
    CreationPopup* model_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QAbstractButton* reloadButton_ = nullptr;
    QLabel* failed_ = nullptr;
    QLabel* fit_ = nullptr;
    std::vector<VelmarPlatform::Connection> connections_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// "Super+D" and the like, in the interface language.
std::string commandKeyLabel(std::uint16_t keyCode, const VelmarOnboarding::OnboardingModel& setup);

}  // namespace Velmarix
