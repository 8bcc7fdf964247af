#include "Velmarix/Kit/views/AgentStatusIndicator.h"

#include <map>

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"

namespace Velmarix {

QColor AgentStatusIndicator::color(VelmarCore::AgentStatus status) {
    using VelmarCore::AgentStatus;
    switch (status) {
        case AgentStatus::idle: return Palette::systemGrey();
        case AgentStatus::working: return Palette::systemBlue();
        case AgentStatus::question: return Palette::systemOrange();
        case AgentStatus::completed: return Palette::systemGreen();
        case AgentStatus::unknown: return Palette::white(0.55);
    }
    return Palette::white(0.55);
}

AgentStatusIndicator::AgentStatusIndicator(VelmarCore::AgentStatus status, const VelmarOnboarding::OnboardingModel& setup,
                                           QWidget* parent)
    : QLabel(parent), status_(status) {
    using VelmarCore::AgentStatus;
    static const std::map<AgentStatus, std::string> symbols{{AgentStatus::idle, "pause.circle.fill"},
                                                            {AgentStatus::working, "gearshape.fill"},
                                                            {AgentStatus::question, "questionmark.circle.fill"},
                                                            {AgentStatus::completed, "checkmark.circle.fill"},
                                                            {AgentStatus::unknown, "circle.dashed"}};
    const auto name = setup.text(VelmarCore::AgentStatuses::localizationKey(status));
    setTextFormat(Qt::PlainText);
    setText(symbol(symbols.at(status)) + QStringLiteral(" ") + QString::fromStdString(name));
    setFont(systemFont(10, QFont::Medium));
    setLabelColor(this, color(status));
    setToolTip(QString::fromStdString(
        setup.text(status == AgentStatus::unknown ? "agent.status.unavailable_hint" : "agent.status.hook_hint")));
    setAccessibleName(QString::fromStdString(setup.text("agent.status.label", name)));
}

}  // namespace Velmarix
