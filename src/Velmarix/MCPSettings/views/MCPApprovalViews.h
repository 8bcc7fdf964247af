#pragma once
// The user's side of an approval: one card per request (who asks, which
// tool, for whom, what the call carries, the countdown and the three
// answers), the queue that lists the model's pending requests, and the
// popover the main window shows it in.
#include <QFrame>
#include <QLayout>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VelmarCore/Date.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"
#include "Velmarix/Kit/views/LazyStack.h"
#include "Velmarix/MCPSettings/MCPApproval.h"
#include "Velmarix/MCPSettings/MCPSettingsViewRules.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class MCPSettingsModel;
class WorkspaceModel;

using MCPClock = std::function<VelmarCore::Date()>;

// The three answers: the row at the trailing edge while it fits the width,
// else a trailing column, chosen again on every resize.
class ApprovalButtonsLayout : public QLayout {
public:
    explicit ApprovalButtonsLayout(QWidget* parent = nullptr);
    ~ApprovalButtonsLayout() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    // The arrangement of the last geometry.
    ApprovalButtonLayout current() const { return current_; }

private:
    int rowWidth() const;
    std::vector<QLayoutItem*> items_;
    ApprovalButtonLayout current_ = ApprovalButtonLayout::row;
};

class MCPOperationApprovalView : public QFrame {
public:
    MCPOperationApprovalView(MCPApprovalPresentation request, VelmarOnboarding::OnboardingModel& setup,
                             std::function<void(MCPApprovalDecision)> decision, VelmarPlatform::Executor& executor,
                             MCPClock clock, QWidget* parent = nullptr);
    ~MCPOperationApprovalView() override;

    const MCPApprovalPresentation& request() const { return request_; }
    bool fresh() const { return fresh_; }
    QLabel* timeLabel() const { return time_; }
    QLabel* targetLabel() const { return target_; }
    QLabel* summaryLabel() const { return summary_; }
    QScrollArea* summaryScroll() const { return summaryScroll_; }
    QLabel* alwaysHintLabel() const { return alwaysHint_; }
    QPushButton* rejectButton() const { return buttons_[0]; }
    QPushButton* allowOnceButton() const { return buttons_[1]; }
    QPushButton* allowAlwaysButton() const { return buttons_[2]; }
    ApprovalButtonsLayout* buttonsLayout() const { return buttonsLayout_; }

    // One tick of the timeline: the clock is read again.
    void tick();
    // Whether the card is in its list's view. The timeline runs only while
    // the card is shown and in view; coming back, it reads the clock at once.
    void setInView(bool inView);
    bool timelineRunning() const { return running_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimeline();
    void answer(MCPApprovalDecision decision);
    void holdFocus();
    void scheduleTick();
    void scheduleExpiry();

    MCPApprovalPresentation request_;
    VelmarOnboarding::OnboardingModel& setup_;
    std::function<void(MCPApprovalDecision)> decision_;
    VelmarPlatform::Executor& executor_;
    MCPClock clock_;
    bool fresh_ = true;
    bool answered_ = false;
    bool inView_ = true;
    bool running_ = false;
    QLabel* time_;
    QLabel* target_ = nullptr;
    QLabel* summary_ = nullptr;
    QScrollArea* summaryScroll_ = nullptr;
    QLabel* alwaysHint_;
    QPushButton* buttons_[3];
    ApprovalButtonsLayout* buttonsLayout_;
    VelmarPlatform::ExecutorHandle tickTask_ = 0;
    VelmarPlatform::ExecutorHandle expiryTask_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A column of cards that follows the model's pending list, built lazily: a
// card is made when it comes near the view and stays while its request is
// listed (so its countdown and answered state go on); it goes with
// deleteLater when the request leaves. A request that leaves before its
// card was made leaves nothing behind.
class MCPApprovalCardList : public LazyStack {
public:
    // The queue's list: the widget of `scroll`.
    MCPApprovalCardList(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                        VelmarPlatform::Executor& executor, MCPClock clock, QScrollArea* scroll);
    // A list in a layout of `parent`, within a page that scrolls as a whole.
    MCPApprovalCardList(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                        VelmarPlatform::Executor& executor, MCPClock clock, QScrollArea* scroll, QWidget* parent);
    ~MCPApprovalCardList() override;
    // The cards made, in the list's order.
    std::vector<MCPOperationApprovalView*> cards() const;
    static std::string key(const VelmarCore::UUID& id) { return id.uuidString(); }

private:
    void start();
    QWidget* makeCard(const std::string& key);
    int estimate(const std::string& key) const;
    void sync();
    void showTimelines();
    MCPSettingsModel& model_;
    VelmarOnboarding::OnboardingModel& setup_;
    VelmarPlatform::Executor& executor_;
    MCPClock clock_;
    std::unordered_map<std::string, MCPApprovalPresentation> requests_;
    VelmarPlatform::Connection connection_;
};

// The queue: a fixed 500 x 450 panel listing every pending approval.
class MCPApprovalQueueView : public QWidget {
public:
    static constexpr int width = 500;
    static constexpr int height = 450;
    MCPApprovalQueueView(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                         VelmarPlatform::Executor& executor, MCPClock clock, QWidget* parent = nullptr);
    MCPApprovalCardList* list() const { return list_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MCPApprovalCardList* list_;
};

// The queue in a frameless popup below its button, with a small arrow
// towards it. A click outside or Escape dismisses it; `dismissed` hears of
// every close.
class MCPApprovalPopover : public QWidget {
public:
    static constexpr int arrowHeight = 8;
    MCPApprovalPopover(MCPSettingsModel& model, VelmarOnboarding::OnboardingModel& setup,
                       VelmarPlatform::Executor& executor, MCPClock clock, QWidget* anchor);
    MCPApprovalQueueView* queue() const { return queue_; }
    void showBelowAnchor();
    std::function<void()> dismissed;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> anchor_;
    MCPApprovalQueueView* queue_;
    int arrowX_ = MCPApprovalQueueView::width / 2;
};

// The popover of the main window's approvals button, over the workspace's
// settings model; none without one.
MCPApprovalPopover* makeMCPApprovalQueueView(WorkspaceModel& workspace, VelmarOnboarding::OnboardingModel& setup,
                                             QWidget* anchor);

}  // namespace Velmarix
