#pragma once
// The in-window inbox of agent events: every notification still waiting for
// the user (the toast centre's `unresolved`), newest first, as a card with
// an open control, the answer options of a question and, for a completed
// agent, an acknowledge control. It keeps no state of its own; rows are
// kept by toast id and updated in place, so the focused button survives a
// change of the list, and they are built lazily (rows beyond one viewport
// of the visible area are placeholders of their last known height). It
// hosts the keyboard navigation: on every update it hands the list to it,
// and it ends the navigation when it leaves the window. After a language
// switch the rows in view take the new texts at once, the other built rows
// a few per turn of the event loop, nearest first, and any of them as soon
// as it scrolls into view.
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "VelmarNotifications/AgentToastCenter.h"
#include "VelmarOnboarding/AppLanguage.h"
#include "VelmarPlatform/Signal.h"
#include "VelmarQuestions/QuestionRequest.h"
#include "Velmarix/Notifications/NotificationKeyboardNavigation.h"

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace VelmarOnboarding {
class OnboardingModel;
}

namespace Velmarix {

class NotificationActionButton;
class NotificationSidebarRow;

class NotificationSidebar : public QWidget, public NotificationKeyboardAnchor {
public:
    using Activate = std::function<void(const VelmarNotifications::AgentToast&)>;
    using Answer = std::function<void(const VelmarNotifications::AgentToast&, const VelmarQuestions::Answers&,
                                      std::function<void(bool)>)>;
    static constexpr int sidebarWidth = 340;
    // Built rows out of view that take a new language per turn of the loop.
    static constexpr int rowsPerTurn = 15;

    NotificationSidebar(VelmarNotifications::AgentToastCenter& center, VelmarOnboarding::OnboardingModel& setup,
                        Activate activate, Answer answer, NotificationKeyboardNavigation& keyboard,
                        QWidget* parent = nullptr);
    ~NotificationSidebar() override;

    NotificationActionButton* backButton() const { return back_; }
    QLabel* countLabel() const { return count_; }
    QWidget* emptyState() const { return empty_; }
    QScrollArea* list() const { return scroll_; }
    QLabel* keyboardHint() const { return hint_; }
    // The card of a toast, once built; nullptr while it is a placeholder.
    NotificationSidebarRow* row(const VelmarCore::UUID& id) const;
    bool rowBuilt(const VelmarCore::UUID& id) const { return row(id) != nullptr; }
    std::size_t rowCount() const { return slots_.size(); }
    // Scrolls so that the row of the toast is centred (building it).
    void reveal(const VelmarCore::UUID& id);

    bool containsGlobal(double x, double y) const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    struct Slot;
    void refresh();
    void buildVisible();
    void build(Slot& slot);
    // Each slot in the list's order with its top and height, measured from
    // the slots' own heights, so a list not laid out yet is measured the same way.
    template <typename Visit>
    void forEachPlaced(Visit&& visit);
    // The part of the list in view, from the scroll position one viewport
    // high; none while the list is hidden.
    std::optional<std::pair<int, int>> inView() const;
    void leaveWindow();
    // The texts of the header, the empty state and the hint, in the current language.
    void retranslate();
    void languageSwitched();
    // The next rows of `stale_`; posts itself again while some are left.
    void retranslateSome();
    // The row takes the current language if it has not yet.
    bool retranslateRow(Slot& slot);

    VelmarNotifications::AgentToastCenter& center_;
    VelmarOnboarding::OnboardingModel& setup_;
    Activate activate_;
    Answer answer_;
    NotificationKeyboardNavigation& keyboard_;
    QLabel* count_ = nullptr;
    NotificationActionButton* back_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowLayout_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    std::map<VelmarCore::UUID, std::unique_ptr<Slot>> slots_;
    // Built rows waiting for the new language, nearest to the view first.
    std::deque<VelmarCore::UUID> stale_;
    QTimer* retranslateTimer_ = nullptr;
    bool left_ = false;
    VelmarPlatform::Connection unresolved_;
    VelmarPlatform::Connection language_;
};

// One card: open, the answer options of a question, the footer line with
// acknowledge for a completed agent.
class NotificationSidebarRow : public QWidget {
public:
    NotificationSidebarRow(const VelmarNotifications::AgentToast& toast, const VelmarOnboarding::OnboardingModel& setup,
                           NotificationKeyboardNavigation& keyboard, std::function<void()> open,
                           NotificationSidebar::Answer answer, std::function<void()> acknowledge,
                           QWidget* parent = nullptr);
    const VelmarNotifications::AgentToast& toast() const { return toast_; }
    // In place: new answer options only when the question request changed.
    void update(const VelmarNotifications::AgentToast& toast);

    NotificationActionButton* openButton() const { return open_; }
    NotificationActionButton* acknowledgeButton() const { return acknowledge_; }
    QWidget* options() const { return options_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* projectLabel() const { return project_; }
    QLabel* agentLabel() const { return agent_; }
    QLabel* footerLabel() const { return footer_; }
    // The status, the help, the options and the footer in the current
    // language, set in place: nothing is made anew.
    void retranslate();
    // The language the row's texts are in.
    VelmarOnboarding::AppLanguage language() const { return language_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild(bool footerToo);
    // The texts of the open control that follow the language.
    void showStatus();
    QString footerText() const;

    VelmarNotifications::AgentToast toast_;
    const VelmarOnboarding::OnboardingModel& setup_;
    NotificationKeyboardNavigation& keyboard_;
    std::function<void()> open_action_;
    NotificationSidebar::Answer answer_;
    std::function<void()> acknowledge_action_;
    NotificationActionButton* open_ = nullptr;
    NotificationActionButton* acknowledge_ = nullptr;
    QWidget* options_ = nullptr;
    QWidget* footerRow_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* project_ = nullptr;
    QLabel* agent_ = nullptr;
    QLabel* footer_ = nullptr;
    QString projectName_;
    VelmarOnboarding::AppLanguage language_;
};

}  // namespace Velmarix
