#pragma once
// The local AI setup: the engine step (this computer's facts and rating,
// one row per engine with its gate, tool status and web page) and the model
// step (the model selection view). It follows the wizard's sub-step unless
// the caller fixes one, and changes nothing but the selected engine.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/LocalAI/views/ModelSelectionView.h"

class QVBoxLayout;

namespace Velmarix {

class LocalAISetupView : public QWidget {
public:
    LocalAISetupView(VelmarOnboarding::OnboardingModel& model,
                     std::optional<VelmarOnboarding::LocalSetupStep> displayedStep, bool showsHeader,
                     ModelSelectionView::Services services = {}, QWidget* parent = nullptr);

    VelmarOnboarding::LocalSetupStep effectiveStep() const;
    ModelSelectionView* modelSelection() const { return selection_; }

private:
    void rebuild();
    void buildEngineStep(QVBoxLayout* parts);
    QWidget* hardwareSummary();
    QWidget* engineRow(const VelmarLocalAI::LocalEngine& engine);
    template <typename T>
    void observe(VelmarPlatform::Property<T>& property, bool engineStepOnly = true);

    VelmarOnboarding::OnboardingModel& model_;
    std::optional<VelmarOnboarding::LocalSetupStep> displayedStep_;
    bool showsHeader_;
    ModelSelectionView::Services services_;
    QWidget* content_ = nullptr;
    ModelSelectionView* selection_ = nullptr;
    std::optional<VelmarOnboarding::LocalSetupStep> builtStep_;
    bool fitExpanded_ = false;
    std::vector<VelmarPlatform::Connection> connections_;
};

}  // namespace Velmarix
