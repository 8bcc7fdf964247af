#pragma once
// The toasts of the toast centre as a column of cards over the main
// window's content, with a pill for the toasts that wait. Cards slide in
// from the bottom and fade, and leave the same way; a question card
// carries the answer options.
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarQuestions/QuestionRequest.h"

class QLabel;
class QAbstractButton;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class QuestionToastOptions;
class WorkspaceModel;

class AgentToastCard : public QWidget {
public:
    using Answer = std::function<void(const VelmarNotifications::AgentToast&, const VelmarQuestions::Answers&,
                                      std::function<void(bool)>)>;
    AgentToastCard(VelmarNotifications::AgentToast toast, const VelmarOnboarding::OnboardingModel& setup,
                   std::function<void(const VelmarNotifications::AgentToast&)> activate, Answer answer,
                   QWidget* parent = nullptr);
    const VelmarNotifications::AgentToast& toast() const { return toast_; }
    QAbstractButton* headerButton() const { return header_; }
    QuestionToastOptions* options() const { return options_; }
    int cardWidth() const { return toast_.question ? 440 : 380; }
    // Room around the card for its shadow.
    static constexpr int shadowMargin = 12;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    VelmarNotifications::AgentToast toast_;
    QAbstractButton* header_ = nullptr;
    QuestionToastOptions* options_ = nullptr;
};

class AgentToastStack : public QWidget {
public:
    static constexpr double slideSeconds = 0.18;

    AgentToastStack(VelmarNotifications::AgentToastCenter& center, VelmarOnboarding::OnboardingModel& setup,
                    VelmarPlatform::Executor& main, std::function<void(const VelmarNotifications::AgentToast&)> activate,
                    AgentToastCard::Answer answer, QWidget* parent = nullptr);
    ~AgentToastStack() override;

    // The trailing margin follows the notification sidebar.
    void setTrailingMargin(int margin);
    std::vector<AgentToastCard*> cards() const;
    QLabel* queuePill() const { return pill_; }
    // 0 while a card comes in or goes, 1 when it stands.
    double presence(const VelmarCore::UUID& id) const;
    bool animating() const { return tick_ != 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        AgentToastCard* card;
        double from, to, start;  // presence animated from → to
    };
    void sync();
    // A card looks its texts up as it is made: each standing card is made again.
    void retranslate();
    void layoutCards();
    void place();
    void step();

    VelmarNotifications::AgentToastCenter& center_;
    VelmarOnboarding::OnboardingModel& setup_;
    VelmarPlatform::Executor& main_;
    std::function<void(const VelmarNotifications::AgentToast&)> activate_;
    AgentToastCard::Answer answer_;
    std::vector<VelmarCore::UUID> order_;
    std::map<VelmarCore::UUID, Slot> slots_;
    QLabel* pill_;
    int trailing_ = 20;
    VelmarPlatform::ExecutorHandle tick_ = 0;
    std::vector<VelmarPlatform::Connection> connections_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The stack over `parent`, the main window's root view, bound to the
// workspace's toast centre, activation and answers.
QWidget* makeAgentToastStack(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup, QWidget* parent);

}  // namespace Velmarix
