#pragma once
// Whether the saved local model answers and what it can do (the model
// card), beside this computer's facts (the hardware card). The model card
// checks its binding when it comes on screen and whenever the binding
// changes; the check button (Super+R or Ctrl+R) checks again.
#include <QWidget>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/LocalAI/LocalAIHealthModel.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace Velmarix {

class LocalAIHealthView : public QWidget {
public:
    LocalAIHealthView(VelmarOnboarding::OnboardingModel& setup, std::shared_ptr<LocalAIHealthModel> health,
                      bool showsHeader, QWidget* parent = nullptr);
    ~LocalAIHealthView() override;

    LocalAIHealthModel& health() const { return *health_; }
    QAbstractButton* checkButton() const { return check_; }
    // The title and value texts of the rows shown, in order (for tests).
    std::vector<std::pair<QString, QString>> rows() const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void rebuild();
    void startCardTask();
    void cancelCardTask();
    void checkNow();
    QWidget* modelCard(const VelmarCore::LocalModelBinding& binding);
    QWidget* hardwareCard();
    QWidget* row(const std::string& titleKey, const QString& value);
    QWidget* capability(const std::string& titleKey, const std::optional<bool>& value);

    VelmarOnboarding::OnboardingModel& setup_;
    std::shared_ptr<LocalAIHealthModel> health_;
    bool showsHeader_;
    QWidget* content_ = nullptr;
    QAbstractButton* check_ = nullptr;
    std::optional<VelmarCore::LocalModelBinding> shownBinding_;
    std::optional<std::stop_source> cardTask_;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
