/*
 * Builds a small arrow icon whose tooltip names the calling persona recorded in a session's
 * control provenance.
 */
#include "Velmarix/AgentPanes/views/AgentOriginIndicator.h"

#include "VelmarOnboarding/OnboardingModel.h"
#include "Velmarix/Kit/views/PlainTip.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Kit/views/SymbolIcons.h"

namespace Velmarix {

QLabel* makeAgentOriginIndicator(const VelmarCore::AgentSession& session, const VelmarOnboarding::OnboardingModel& setup,
                                 QWidget* parent) {
    const auto& provenance = session.controlProvenance();
    // Callers must expect null: a session without provenance gets no label.
    if (!provenance) return nullptr;
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("agent-origin"));
    label->setPixmap(symbolPixmap(QStringLiteral("arrow.turn.down.right"), 10, Palette::secondaryText()));
    // The icon has no text of its own, so this sentence also serves as its accessible name.
    const auto text = setup.text("mcp.agent_origin", provenance->callerPersonaName);
    label->setToolTip(plainTip(text));
    label->setAccessibleName(qs(text));
    return label;
}

}  // namespace Velmarix
