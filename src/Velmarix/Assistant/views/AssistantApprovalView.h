#pragma once
// The card in which the user answers what the assistant waits for: a
// permission request or questions with options and a typed answer each.
// It keeps the choices of its one approval and reports Decline or Confirm
// through `reply`; the host replaces the card for another approval.
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VelmarCore/AssistantMessage.h"
#include "Velmarix/Assistant/AssistantViewRules.h"
#include "Velmarix/Assistant/views/AssistantViewParts.h"

class QPushButton;

namespace Velmarix {

class AssistantApprovalView : public AssistantCardFrame {
public:
    using Reply = std::function<void(bool allow, const std::map<std::string, std::vector<std::string>>& answers)>;

    AssistantApprovalView(VelmarCore::AssistantApproval approval, bool german, double fontSize, bool submitted,
                          Reply reply, QWidget* parent = nullptr);

    const VelmarCore::AssistantApproval& approval() const { return approval_; }
    const AssistantViewRules::ApprovalAnswers& state() const { return state_; }
    void setSubmitted(bool submitted);
    void toggle(const VelmarCore::AssistantQuestion& question, const std::string& option);
    bool complete() const { return state_.complete(approval_); }

    QPushButton* declineButton() const { return decline_; }
    QPushButton* confirmButton() const { return confirm_; }

private:
    void refreshChoices();

    VelmarCore::AssistantApproval approval_;
    bool german_;
    Reply reply_;
    AssistantViewRules::ApprovalAnswers state_;
    // Option buttons per question, in order.
    std::vector<std::vector<QPushButton*>> options_;
    QPushButton* decline_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

}  // namespace Velmarix
