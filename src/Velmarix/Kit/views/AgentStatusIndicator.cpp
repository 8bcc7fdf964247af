/*
 * Shows an agent's status as a plain-text label of symbol and translated word, with matching
 * colour, tooltip and accessible name. The constructor, setStatus() and the language signal all go
 * through present(), which rewrites every part from the status it is given; the signal passes the
 * stored status_. The setup model is held by reference, so it has to outlive the label.
 */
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
    // Reached only by a value outside the enumerators; with no default case, a compiler can warn
    // when a new status lacks its colour.
    return Palette::white(0.55);
}

AgentStatusIndicator::AgentStatusIndicator(VelmarCore::AgentStatus status, VelmarOnboarding::OnboardingModel& setup,
                                           QWidget* parent)
    : QLabel(parent), status_(status), setup_(setup) {
    setTextFormat(Qt::PlainText);
    setFont(systemFont(10, QFont::Medium));
    present(status);
    language_ = setup.languageChanged().connect([this](VelmarOnboarding::AppLanguage) { present(status_); });
}

void AgentStatusIndicator::setStatus(VelmarCore::AgentStatus status) {
    // A language change leaves the status equal, so its handler calls present() directly instead
    // of coming through here.
    if (status == status_) return;
    status_ = status;
    present(status);
}

void AgentStatusIndicator::present(VelmarCore::AgentStatus status) {
    using VelmarCore::AgentStatus;
    static const std::map<AgentStatus, std::string> symbols{{AgentStatus::idle, "pause.circle.fill"},
                                                            {AgentStatus::working, "gearshape.fill"},
                                                            {AgentStatus::question, "questionmark.circle.fill"},
                                                            {AgentStatus::completed, "checkmark.circle.fill"},
                                                            {AgentStatus::unknown, "circle.dashed"}};
    const auto name = setup_.text(VelmarCore::AgentStatuses::localizationKey(status));
    // at() throws for a status missing from the table, so a new enumerator needs an entry there
    // too.
    setText(symbol(symbols.at(status)) + QStringLiteral(" ") + QString::fromStdString(name));
    setLabelColor(this, color(status));
    setToolTip(QString::fromStdString(
        setup_.text(status == AgentStatus::unknown ? "agent.status.unavailable_hint" : "agent.status.hook_hint")));
    setAccessibleName(QString::fromStdString(setup_.text("agent.status.label", name)));
}

}  // namespace Velmarix
