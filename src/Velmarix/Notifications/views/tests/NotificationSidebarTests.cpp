#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "../../../../VelmarNotifications/tests/ToastTestSupport.h"
#include "ClickRun.h"
#include "SidebarKeys.h"
#include "LinedQuestionChecks.h"
#include "OutsideTextChecks.h"
#include "HeldKeys.h"
#include "ScreenReaderBridge.h"
#include "VelmarNotifications/DesktopAgentNotifications.h"
#include "VelmarNotifications/testing/RecordingDesktopNotificationTransport.h"
#include "VelmarOnboarding/OnboardingModel.h"
#include "VelmarOnboarding/TextTables.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/AgentPanes/views/QuestionToastOptions.h"
#include "Velmarix/Hotkeys/HotkeyBinding.h"
#include "Velmarix/Kit/views/NotificationActionButton.h"
#include "Velmarix/Kit/views/Palette.h"
#include "Velmarix/Notifications/views/NotificationSidebar.h"
#include "Velmarix/Notifications/views/QtNotificationKeyboardWindow.h"
#include "Velmarix/Workspace/views/WorkspaceShortcutWindow.h"

namespace {

using namespace Velmarix;
using VelmarCore::AgentStatus;
using VelmarCore::UUID;
using VelmarNotifications::AgentToast;

// With `shipped` the application's string tables, else every key shows itself.
std::unique_ptr<VelmarOnboarding::OnboardingModel> makeSetup(const VelmarTesting::TemporaryHome& home,
                                                             bool shipped = false) {
    static VelmarPlatform::ManualExecutor setupExecutor;
    return std::make_unique<VelmarOnboarding::OnboardingModel>(
        std::vector<VelmarCore::ToolDescriptor>{}, nullptr,
        VelmarPlatform::UserDefaults(home.configHome() / "Velmarix/defaults.json"),
        VelmarLocalAI::LocalHardware::current(), std::nullopt, nullptr, setupExecutor, std::vector<std::string>{"en"},
        std::make_shared<VelmarOnboarding::TextTables>(
            shipped ? std::optional<std::filesystem::path>(std::filesystem::path(VELMAR_SOURCE_ROOT) /
                                                           "src/VelmarOnboarding/resources")
                    : std::nullopt));
}

void settle() {
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
}

// A main window with a terminal stand-in that holds the keyboard, the
// sidebar beside it, the window's real key routing with the sidebar's part
// of the workspace's content keys (the notifications hotkey is Alt+Super+N
// here), and the real toast centre.
struct World {
    VelmarTesting::TemporaryHome home;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = makeSetup(home);
    VelmarNotifications::AgentToastCenter center{main, 3, 10};
    QtWorkspaceFocus focus;
    std::unique_ptr<QtNotificationKeyboardWindow> windows;
    NotificationKeyboardNavigation keyboard;
    QWidget window;
    QWidget* terminal = nullptr;
    QPointer<NotificationSidebar> sidebar;
    std::unique_ptr<WorkspaceShortcutWindow> routing;
    WorkspaceWindow number = 0;
    std::vector<AgentToast> activated;
    std::vector<std::pair<AgentToast, VelmarQuestions::Answers>> answers;
    bool answerSucceeds = true;
    bool hostAcknowledges = false;
    int ends = 0;
    VelmarCore::VelmarProject project;

    explicit World(bool withSidebar = true, const std::string& projectName = "Shop")
        : project(VelmarNotificationsTesting::project(40, projectName)) {
        number = focus.add(&window, true);
        windows = std::make_unique<QtNotificationKeyboardWindow>(focus);
        keyboard.windows = windows.get();
        keyboard.main = &main;
        keyboard.onEnd = [this] { ++ends; };
        keyboard.fallback = [this] { terminal->setFocus(); };
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        terminal = new QWidget(&window);
        terminal->setObjectName("terminal");
        terminal->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(terminal, 1);
        if (withSidebar) addSidebar();
        routing = std::make_unique<WorkspaceShortcutWindow>(&window, number);
        VelmarixTesting::routeSidebarKeys(routing->router, keyboard, center, focus);
        for (const auto& session : project.sessions) statuses[session.tmuxName()] = AgentStatus::idle;
        center.observe(project, statuses);
        window.resize(1000, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        terminal->setFocus();
        pump();
    }
    ~World() { keyboard.windows = nullptr; }
    void addSidebar() {
        sidebar = new NotificationSidebar(
            center, *setup,
            [this](const AgentToast& t) {
                // As the workspace does: a completed toast is acknowledged first.
                if (hostAcknowledges && t.status == AgentStatus::completed) center.acknowledge(t.id);
                activated.push_back(t);
            },
            [this](const AgentToast& t, const VelmarQuestions::Answers& a, std::function<void(bool)> done) {
                answers.emplace_back(t, a);
                if (answerSucceeds) center.dismiss(t.id, true);
                done(answerSucceeds);
            },
            keyboard, &window);
        window.layout()->addWidget(sidebar);
    }
    void pump() {
        for (int i = 0; i < 5; ++i) {
            settle();
            main.runPending();
        }
        settle();
    }
    // The toast centre reads every session's status at once: a session
    // missing from a pass would resolve its toast.
    VelmarNotifications::AgentStatuses statuses;
    void observe(int session, AgentStatus status) {
        statuses[project.sessions.at(static_cast<std::size_t>(session)).tmuxName()] = status;
        center.observe(project, statuses);
    }
    void complete(int session) {
        observe(session, AgentStatus::working);
        observe(session, AgentStatus::completed);
    }
    std::vector<VelmarQuestions::QuestionRequest> requests;
    VelmarQuestions::QuestionRequest ask(int session, std::vector<int> options, bool multi = false) {
        std::vector<VelmarQuestions::AgentQuestion> questions;
        for (int count : options) {
            std::vector<VelmarQuestions::QuestionOption> o;
            for (int i = 0; i < count; ++i) o.push_back({"O" + std::to_string(i), std::nullopt});
            const auto text = "Q" + std::to_string(questions.size()) + "?";
            questions.push_back(
                VelmarQuestions::AgentQuestion(text, std::nullopt, o, multi, std::nullopt, std::nullopt));
        }
        return askWith(session, std::move(questions));
    }
    VelmarQuestions::QuestionRequest askWith(int session, std::vector<VelmarQuestions::AgentQuestion> questions) {
        auto request = VelmarNotificationsTesting::questionFor(project.sessions.at(static_cast<std::size_t>(session)));
        request.questions = std::move(questions);
        observe(session, AgentStatus::question);
        requests.push_back(request);
        center.synchronize(requests, {project});
        return request;
    }
    const AgentToast& toastOf(int session) const {
        for (const auto& t : center.unresolved())
            if (t.session.id() == project.sessions.at(static_cast<std::size_t>(session)).id()) return t;
        throw std::runtime_error("no toast");
    }
    // A key as the routing sees it, to whatever holds the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, key, modifiers);
        pump();
    }
    std::optional<NotificationFocusID> focused() const {
        auto* button = dynamic_cast<NotificationActionButton*>(QApplication::focusWidget());
        return button ? button->focusID() : std::nullopt;
    }
    std::string focusedAction() const { return focused() ? focused()->action : std::string("(none)"); }
};

TEST(NotificationSidebar, EmptyThenTheRowsOfEachKindOfToast) {
    World w;
    ASSERT_TRUE(w.sidebar);
    EXPECT_EQ(w.sidebar->width(), 340);
    EXPECT_EQ(w.sidebar->countLabel()->text(), "0");
    EXPECT_TRUE(w.sidebar->emptyState()->isVisible());
    EXPECT_FALSE(w.sidebar->list()->isVisible());
    EXPECT_TRUE(w.sidebar->keyboardHint()->isVisible());
    EXPECT_EQ(w.keyboard.order(), std::vector<NotificationFocusID>{NotificationFocusID::back()});

    w.complete(0);
    w.ask(1, {2});
    w.observe(2, AgentStatus::working);
    w.observe(2, AgentStatus::question);
    w.pump();
    ASSERT_EQ(w.center.unresolved().size(), 3u);
    EXPECT_EQ(w.sidebar->countLabel()->text(), "3");
    EXPECT_FALSE(w.sidebar->emptyState()->isVisible());

    auto* completed = w.sidebar->row(w.toastOf(0).id);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->objectName().toStdString(), "notification-" + w.toastOf(0).id.lowercaseString());
    EXPECT_NE(completed->acknowledgeButton(), nullptr);
    EXPECT_EQ(completed->options(), nullptr);
    EXPECT_EQ(completed->footerLabel()->text(), QString::fromStdString(w.setup->text("notifications.review")));
    EXPECT_EQ(completed->acknowledgeButton()->toolTip(), QString::fromStdString(w.setup->text("notifications.acknowledge")));
    const auto name = QString::fromStdString(w.project.agentName(w.project.sessions[0]));
    EXPECT_TRUE(completed->openButton()->accessibleName().startsWith(name + ", Shop: "));
    // Names show as typed, never as markup.
    auto* agent = completed->openButton()->findChild<QLabel*>("agent");
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->textFormat(), Qt::PlainText);

    auto* asking = w.sidebar->row(w.toastOf(1).id);
    ASSERT_TRUE(asking);
    EXPECT_NE(asking->options(), nullptr);
    EXPECT_EQ(asking->acknowledgeButton(), nullptr);
    EXPECT_EQ(asking->footerLabel()->text(), QString::fromStdString(w.setup->text("notifications.awaiting")));
    auto* placeholder = w.sidebar->row(w.toastOf(2).id);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->options(), nullptr);
    EXPECT_EQ(placeholder->acknowledgeButton(), nullptr);

    // Every control registered under its card, and only the sidebar's ones.
    auto* choice = static_cast<QuestionToastOptions*>(asking->options())->option(0, 1);
    ASSERT_TRUE(choice->focusID());
    EXPECT_EQ(*choice->focusID(), (NotificationFocusID{w.toastOf(1).id, "choice-0-1"}));
    EXPECT_EQ(*w.sidebar->backButton()->focusID(), NotificationFocusID::back());

    // Acknowledging a completed row removes it.
    completed->acknowledgeButton()->click();
    w.pump();
    EXPECT_EQ(w.center.unresolved().size(), 2u);
    EXPECT_FALSE(w.sidebar->row(w.toastOf(1).id) == nullptr);
    EXPECT_EQ(w.sidebar->rowCount(), 2u);
}

// Project, agent and option names come from outside: shown as written,
// their hidden characters marked (an option "\u202Eon" must not read "no").
TEST(NotificationSidebar, HostileNamesAreShownAsWritten) {
    using VelmarixTesting::hostileName;
    using VelmarixTesting::hostileShown;
    World w(true, hostileName);
    auto request = VelmarNotificationsTesting::questionFor(w.project.sessions.at(1));
    request.questions = {VelmarQuestions::AgentQuestion(
        hostileName + "?", std::nullopt, {{hostileName, std::nullopt}, {"\u202Eon", std::nullopt}}, false, std::nullopt,
        std::nullopt)};
    w.observe(1, AgentStatus::question);
    w.requests.push_back(request);
    w.center.synchronize(w.requests, {w.project});
    w.complete(0);
    w.pump();
    auto* row = w.sidebar->row(w.toastOf(0).id);
    ASSERT_TRUE(row);
    int projects = 0;
    for (auto* label : row->findChildren<QLabel*>())
        if (label->text() == hostileShown()) {
            VelmarixTesting::expectPlainLabel(label, hostileShown(), "project name");
            ++projects;
        }
    EXPECT_EQ(projects, 1);
    EXPECT_TRUE(row->openButton()->accessibleName().contains(", " + hostileShown() + ": "));
    auto* asking = w.sidebar->row(w.toastOf(1).id);
    ASSERT_TRUE(asking && asking->options());
    auto* option = static_cast<QuestionToastOptions*>(asking->options())->option(0, 0);
    ASSERT_TRUE(option);
    bool marked = false;
    for (auto* label : option->findChildren<QLabel*>())
        if (label->text() == hostileShown()) {
            VelmarixTesting::expectPlainLabel(label, hostileShown(), "option");
            marked = true;
        }
    EXPECT_TRUE(marked);
    bool on = false;
    for (auto* label : static_cast<QuestionToastOptions*>(asking->options())->option(0, 1)->findChildren<QLabel*>())
        on = on || label->text() == QString::fromUtf8("\u27E8U+202E\u27E9on");
    EXPECT_TRUE(on) << "an option \"\\u202Eon\" reads as marked, never as \"no\"";
}

// Names at their longest, a 40-letter agent and a 180-letter project, of
// the widest letter: both are cut to the row ("…"), whole for the tooltip
// and assistive tools, and every control of a completed and of an asking
// row stays inside the sidebar's list.
TEST(NotificationSidebar, NamesAtTheirLongestKeepEveryControlOfARowInTheSidebar) {
    const auto agent = std::string(40, 'W'), project = std::string(180, 'W');
    World w(false, project);
    w.setup = makeSetup(w.home, true);  // the open control's help names the agent
    for (std::size_t i : {0u, 1u}) {
        const auto& s = w.project.sessions.at(i);
        w.project.sessions[i] = VelmarCore::AgentSession(
            s.number(), s.runtimePath(), s.shellPath(), s.harnessPath(), UUID::random(), std::nullopt, s.harnessID(),
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, agent,
            std::nullopt);
    }
    w.complete(0);
    w.ask(1, {2});
    w.addSidebar();
    w.sidebar->show();
    w.pump();
    auto* list = w.sidebar->list()->viewport();
    const QRect inList(list->mapTo(w.sidebar, QPoint(0, 0)), list->size());
    EXPECT_LE(inList.right(), w.sidebar->rect().right());
    for (int i : {0, 1}) {
        SCOPED_TRACE(i == 0 ? "completed" : "asking");
        auto* row = w.sidebar->row(w.toastOf(i).id);
        ASSERT_TRUE(row);
        const auto* name = VelmarixTesting::labelShowing(row, QString::fromStdString(agent));
        ASSERT_EQ(name, row->agentLabel());
        EXPECT_LT(name->width(), name->sizeHint().width()) << "the agent's name is cut";
        EXPECT_LT(row->projectLabel()->width(), row->projectLabel()->sizeHint().width()) << "the project's name is cut";
        EXPECT_TRUE(row->openButton()->toolTip().contains(QString::fromStdString(agent)));
        EXPECT_TRUE(
            row->openButton()->accessibleName().startsWith(QString::fromStdString(agent + ", " + project + ": ")));
        auto controls = row->findChildren<NotificationActionButton*>();
        EXPECT_EQ(controls.size(), i == 0 ? 2 : 4) << "open and acknowledge, or open, two choices and terminal";
        for (auto* control : controls) {
            const QRect at(control->mapTo(w.sidebar, QPoint(0, 0)), control->size());
            EXPECT_TRUE(inList.contains(at)) << control->objectName().toStdString() << " at x " << at.left() << "–"
                                             << at.right() << ", the list " << inList.left() << "–" << inList.right();
        }
    }
}

TEST(NotificationSidebar, TheKeyboardWalksOpensAndGivesTheTerminalBack) {
    World w;
    w.complete(0);
    w.ask(1, {2, 2});  // two questions: send, disabled until both are answered
    w.pump();
    ASSERT_EQ(w.terminal, QApplication::focusWidget());
    w.press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
    ASSERT_TRUE(w.keyboard.active());
    const auto first = w.center.unresolved().front();
    EXPECT_EQ(w.focused(), (NotificationFocusID{first.id, "open"}));
    std::vector<std::string> walked{w.focusedAction()};
    for (int i = 0; i < 9; ++i) {
        w.press(Qt::Key_Tab);
        walked.push_back(w.focusedAction());
    }
    // Newest first: the question, then the completed agent; send is disabled and skipped.
    EXPECT_EQ(walked, (std::vector<std::string>{"open", "choice-0-0", "choice-0-1", "choice-1-0", "choice-1-1",
                                                "terminal", "open", "acknowledge", "back", "open"}));
    w.press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(w.focusedAction(), "back");
    // Choosing both answers with Space and Return enables send, which Tab then reaches.
    w.press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
    w.press(Qt::Key_Tab);
    ASSERT_EQ(w.focusedAction(), "choice-0-0");
    w.press(Qt::Key_Space);
    w.press(Qt::Key_Tab);
    w.press(Qt::Key_Tab);
    ASSERT_EQ(w.focusedAction(), "choice-1-0");
    w.press(Qt::Key_Return);
    w.press(Qt::Key_Tab);
    w.press(Qt::Key_Tab);
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.focusedAction(), "send");
    EXPECT_TRUE(w.answers.empty());
    w.press(Qt::Key_Escape);
    EXPECT_FALSE(w.keyboard.active());
    EXPECT_EQ(QApplication::focusWidget(), w.terminal);
}

// While a screen reader listens, its bridge's copy of every key is offered
// to the window's routing once more: each Tab still moves one place, so
// every Acknowledge is reached in turn.
TEST(NotificationSidebar, TabReachesEveryAcknowledgeThroughAScreenReadersCopies) {
    World w;
    for (int session : {0, 1, 2}) w.complete(session);
    w.pump();
    VelmarixTesting::ScreenReaderBridge reader;
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(w.window.windowHandle(), key, modifiers);
        w.pump();
    };
    press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
    ASSERT_TRUE(w.keyboard.active());
    std::vector<std::string> walked{w.focusedAction()};
    for (int i = 0; i < 7; ++i) {
        press(Qt::Key_Tab);
        walked.push_back(w.focusedAction());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"open", "acknowledge", "open", "acknowledge", "open", "acknowledge",
                                                "back", "open"}));
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(w.focusedAction(), "back");
    press(Qt::Key_Escape);
    EXPECT_FALSE(w.keyboard.active());
    EXPECT_EQ(QApplication::focusWidget(), w.terminal);
}

// Space held on the first row's Acknowledge, as X11 repeats it (release and
// press pairs of one time stamp, mostly unflagged): that row is acknowledged
// and nothing else, though the ring moves on to the next row; Space pressed
// again there, 150 ms after the release, opens that row.
TEST(NotificationSidebar, SpaceHeldOnARowAcknowledgesThatRowOnly) {
    World w;
    for (int session : {0, 1, 2}) w.complete(session);
    w.pump();
    const auto rows = w.center.unresolved();
    ASSERT_EQ(rows.size(), 3u);
    VelmarixTesting::X11Keyboard keys(w.window.windowHandle());
    using VelmarixTesting::x11Key;
    keys.tap(x11Key(Qt::Key_N), Qt::AltModifier | Qt::MetaModifier);
    w.pump();
    ASSERT_TRUE(w.keyboard.active());
    keys.tap(x11Key(Qt::Key_Tab));
    w.pump();
    ASSERT_EQ(w.focused(), (NotificationFocusID{rows[0].id, "acknowledge"}));
    // Two seconds.
    keys.hold(x11Key(Qt::Key_Space), 34, {}, [&](int) { w.pump(); });
    w.pump();
    std::vector<UUID> left;
    for (const auto& t : w.center.unresolved()) left.push_back(t.id);
    EXPECT_EQ(left, (std::vector<UUID>{rows[1].id, rows[2].id}));
    EXPECT_TRUE(w.activated.empty()) << "nothing opened";
    EXPECT_TRUE(w.keyboard.active());
    // A new press acts where the ring is now: the next row's open.
    ASSERT_EQ(w.focused(), (NotificationFocusID{rows[1].id, "open"}));
    keys.wait(150);
    keys.tap(x11Key(Qt::Key_Space));
    w.pump();
    ASSERT_EQ(w.activated.size(), 1u);
    EXPECT_EQ(w.activated[0].id, rows[1].id);
    EXPECT_EQ(w.center.unresolved().size(), 2u);
}

// The host's open acknowledges a completed toast before it reads it, which
// takes the toast out of the list: each row still hands over its own toast,
// first to last and last first.
TEST(NotificationSidebar, EachRowOpensItsOwnToastThoughOpeningTakesItOutOfTheList) {
    World w;
    w.hostAcknowledges = true;
    for (const bool lastFirst : {false, true}) {
        SCOPED_TRACE(lastFirst ? "last first" : "first to last");
        for (int i = 0; i < 3; ++i) w.complete(i);
        w.pump();
        ASSERT_EQ(w.center.unresolved().size(), 3u);
        std::vector<UUID> rows;
        for (const auto& t : w.center.unresolved()) rows.push_back(t.id);
        if (lastFirst) std::reverse(rows.begin(), rows.end());
        w.activated.clear();
        for (const auto& id : rows) {
            auto* row = w.sidebar->row(id);
            ASSERT_TRUE(row);
            QTest::mouseClick(row->openButton(), Qt::LeftButton);
            w.pump();
            EXPECT_FALSE(w.sidebar->row(id)) << "its row goes";
        }
        std::vector<UUID> opened;
        for (const auto& t : w.activated) opened.push_back(t.id);
        EXPECT_EQ(opened, rows);
        EXPECT_TRUE(w.center.unresolved().empty());
    }
}

TEST(NotificationSidebar, ReturnBeforeALazyRowExistsPressesItOnceItHasFocus) {
    World w(false);
    for (int i = 0; i < 30; ++i) w.complete(i);
    w.addSidebar();
    w.sidebar->show();
    w.pump();
    ASSERT_EQ(w.center.unresolved().size(), 30u);
    const auto last = w.center.unresolved().back();
    EXPECT_FALSE(w.sidebar->rowBuilt(last.id)) << "far below the viewport: a placeholder";
    const int range = w.sidebar->list()->verticalScrollBar()->maximum();
    EXPECT_GT(range, 30 * 80) << "placeholders keep the scroll range";
    w.press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
    w.press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(w.focusedAction(), "back");
    // Shift-Tab onto the last card's acknowledge and Return before any deferred step ran.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(w.keyboard.pending());
    EXPECT_TRUE(w.keyboard.activatePending());
    w.pump();
    EXPECT_EQ(w.center.unresolved().size(), 29u) << "acknowledged once";
    for (const auto& t : w.center.unresolved()) EXPECT_NE(t.id, last.id);
    // A held Return presses nothing.
    const auto count = w.center.unresolved().size();
    w.press(Qt::Key_Tab);
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Return);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"), true);
    QApplication::sendEvent(QApplication::focusWidget(), &repeat);
    w.pump();
    EXPECT_LE(count - w.center.unresolved().size(), 1u);
}

TEST(NotificationSidebar, AClickOutsideEndsWithoutRestoringAndAnAnswerRemovesItsRow) {
    World w;
    w.ask(0, {2});
    w.pump();
    w.press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
    ASSERT_TRUE(w.keyboard.active());
    // A click inside keeps the navigation.
    QTest::mouseClick(w.sidebar->countLabel(), Qt::LeftButton);
    w.pump();
    EXPECT_TRUE(w.keyboard.active());
    QTest::mouseClick(w.terminal, Qt::LeftButton);
    w.pump();
    EXPECT_FALSE(w.keyboard.active());
    EXPECT_EQ(w.ends, 1);

    // A click on a row's choice starts the navigation and answers.
    auto* row = w.sidebar->row(w.toastOf(0).id);
    auto* choice = static_cast<QuestionToastOptions*>(row->options())->option(0, 1);
    QTest::mouseClick(choice, Qt::LeftButton);
    w.pump();
    ASSERT_EQ(w.answers.size(), 1u);
    EXPECT_EQ(w.answers[0].second, (VelmarQuestions::Answers{{1}}));
    EXPECT_TRUE(w.center.unresolved().empty());
    EXPECT_TRUE(w.sidebar->emptyState()->isVisible());
    EXPECT_EQ(w.focusedAction(), "back") << "the vanished card sends focus to the first entry";
}

TEST(NotificationSidebar, RowsAreUpdatedInPlaceAndANewRequestGetsNewOptions) {
    World w;
    w.complete(1);
    auto first = w.ask(0, {2}, true);
    w.pump();
    auto* row = w.sidebar->row(w.toastOf(0).id);
    auto* options = row->options();
    auto* open = row->openButton();
    const int height = row->height();
    // The new request asks more: the card grows.
    auto renewed = first;
    renewed.id = UUID::random();
    renewed.questions.push_back(VelmarQuestions::AgentQuestion(
        "Q1?", std::nullopt, {{"A", std::nullopt}, {"B", std::nullopt}, {"C", std::nullopt}}, true, std::nullopt,
        std::nullopt));
    w.requests = {renewed};
    w.center.synchronize(w.requests, {w.project});
    w.pump();
    ASSERT_EQ(w.center.unresolved().size(), 2u);
    auto* again = w.sidebar->row(w.toastOf(0).id);
    if (again == row) {
        EXPECT_EQ(row->openButton(), open) << "the same card, updated in place";
        EXPECT_NE(row->options(), options);
    }
    EXPECT_GT(again->height(), height);
    // Each card whole, at the height it needs for its width, and none over another.
    int below = 0;
    for (const auto& t : w.center.unresolved()) {
        auto* card = w.sidebar->row(t.id);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
        EXPECT_EQ(card->geometry(), card->parentWidget()->rect());
        EXPECT_GE(card->parentWidget()->y(), below);
        below = card->parentWidget()->geometry().bottom() + 1;
    }
}

TEST(NotificationSidebar, LeavingTheWindowEndsTheNavigationOnceWithoutRestoring) {
    World w;
    w.complete(0);
    w.pump();
    w.press(Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
    ASSERT_TRUE(w.keyboard.active());
    discard(w.sidebar);
    w.pump();
    EXPECT_FALSE(w.keyboard.active());
    EXPECT_EQ(w.ends, 1);
    EXPECT_NE(QApplication::focusWidget(), w.terminal);
    EXPECT_EQ(w.keyboard.host, nullptr);
}

TEST(NotificationSidebar, AcknowledgingWithdrawsTheSystemNotification) {
    World w;
    auto transport = std::make_shared<VelmarNotificationsTesting::RecordingDesktopNotificationTransport>();
    auto service = std::make_shared<VelmarNotifications::DesktopAgentNotifications>(
        w.main, transport, std::make_shared<VelmarNotificationsTesting::MemoryDesktopNotificationPreferences>(),
        [] { return false; });
    service->start();
    w.center.onDelivery = [&](const AgentToast& t) { service->deliver(t, "A", "B", "C"); };
    w.center.onResolved = [&](const UUID& id) { service->resolve(id); };
    w.pump();
    w.complete(0);
    w.pump();
    ASSERT_EQ(transport->shown.size(), 1u);
    w.sidebar->row(w.toastOf(0).id)->acknowledgeButton()->click();
    w.pump();
    EXPECT_TRUE(transport->shown.empty());
    EXPECT_TRUE(transport->removedIdentifiers().contains(
        VelmarNotifications::DesktopAgentNotifications::identifier(w.project.sessions[0].id())));
}

TEST(NotificationSidebar, ADisabledScopedButtonIsDimmedUnfocusableAndDoesNothing) {
    World w;
    NotificationKeyboardNavigation keyboard;
    QWidget holder;
    setNotificationButtonScope(&holder, {&keyboard, UUID::random()});
    int pressed = 0;
    auto* button = new NotificationActionButton("send", "Send", NotificationActionButton::Style::prominent,
                                                [&] { ++pressed; }, notificationButtonText("Send"), &holder);
    ASSERT_TRUE(button->scope());
    EXPECT_EQ(button->toolTip(), "Send");
    button->setEnabled(false);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    button->click();
    EXPECT_EQ(pressed, 0);
    // Outside the sidebar: the plain button, never registered.
    QWidget loose;
    auto* plain = new NotificationActionButton("send", "Send", NotificationActionButton::Style::prominent, [] {},
                                               notificationButtonText("Send"), &loose);
    EXPECT_FALSE(plain->scope());
    EXPECT_FALSE(plain->focusID());
}

// What a row shows, in a comparable form: every label's text and every
// button's label and tooltip, and which of them would be hidden.
std::vector<std::string> shownTexts(QWidget* row) {
    std::vector<std::string> out;
    for (auto* label : row->findChildren<QLabel*>())
        out.push_back("label " + label->text().toStdString() + (label->isVisibleTo(row) ? "" : " (hidden)"));
    for (auto* button : row->findChildren<NotificationActionButton*>())
        out.push_back("button " + button->id() + " [" + button->accessibleName().toStdString() + "] [" +
                      button->toolTip().toStdString() + "]" + (button->isVisibleTo(row) ? "" : " (hidden)"));
    std::sort(out.begin(), out.end());
    return out;
}

bool inView(NotificationSidebar& sidebar, QWidget* row) {
    auto* viewport = sidebar.list()->viewport();
    return QRect(row->mapTo(viewport, QPoint(0, 0)), row->size()).intersects(viewport->rect());
}

// After a switch with more rows built than fit in view: the rows in view
// take the new language at once, the others over a few turns of the loop
// (or at once when scrolled to), each in place, until every row reads as a
// row made fresh in that language.
TEST(NotificationSidebar, ALanguageSwitchReachesEveryBuiltRowOverTurnsInViewFirst) {
    World w(false);
    w.setup = makeSetup(w.home, true);
    for (int i = 0; i < 36; ++i) w.complete(i);
    w.ask(36, {2});
    w.ask(37, {2, 3}, true);
    w.addSidebar();
    w.sidebar->show();
    w.pump();
    const auto toasts = w.center.unresolved();
    ASSERT_EQ(toasts.size(), 38u);
    // Scrolled through once: every row built.
    auto* bar = w.sidebar->list()->verticalScrollBar();
    for (int step = 0; step < 1000 && bar->value() < bar->maximum(); ++step) {
        bar->setValue(bar->value() + bar->pageStep());
        settle();
    }
    bar->setValue(0);
    w.pump();
    std::map<UUID, NotificationActionButton*> acknowledges;
    for (const auto& t : toasts) {
        ASSERT_TRUE(w.sidebar->rowBuilt(t.id));
        acknowledges[t.id] = w.sidebar->row(t.id)->acknowledgeButton();
    }

    NotificationKeyboardNavigation freshKeyboard;
    const auto fresh = [&](const AgentToast& toast) {
        NotificationSidebarRow row(toast, *w.setup, freshKeyboard, [] {}, {}, [] {});
        return shownTexts(&row);
    };
    const auto inLanguage = [&](const AgentToast& toast) {
        return w.sidebar->row(toast.id)->statusLabel()->text() == QString::fromStdString(w.setup->text(toast.messageKey()));
    };
    const auto english = fresh(toasts.front());

    w.setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    ASSERT_NE(fresh(toasts.front()), english) << "the tables have German texts";
    EXPECT_EQ(w.sidebar->countLabel()->text(), "38");
    int switched = 0, shown = 0;
    for (const auto& t : toasts) {
        switched += inLanguage(t);
        if (inView(*w.sidebar, w.sidebar->row(t.id))) {
            ++shown;
            EXPECT_EQ(shownTexts(w.sidebar->row(t.id)), fresh(t)) << "a row in view at once";
        }
    }
    ASSERT_GT(shown, 0);
    EXPECT_LT(shown, 38);
    EXPECT_LT(switched, 38) << "not every row in the turn of the switch";
    EXPECT_GE(switched, shown);

    int turns = 0;
    const auto allFresh = [&] {
        return std::all_of(toasts.begin(), toasts.end(),
                           [&](const AgentToast& t) { return shownTexts(w.sidebar->row(t.id)) == fresh(t); });
    };
    for (; turns < 200 && !allFresh(); ++turns) QApplication::processEvents();
    EXPECT_TRUE(allFresh()) << "after " << turns << " turns";
    for (const auto& t : toasts) {
        EXPECT_EQ(shownTexts(w.sidebar->row(t.id)), fresh(t));
        EXPECT_EQ(w.sidebar->row(t.id)->acknowledgeButton(), acknowledges[t.id]) << "updated in place";
    }

    // Back to English and straight to the end of the list: the rows there
    // read in English before the loop turns.
    w.setup->setLanguage(VelmarOnboarding::AppLanguage::english);
    bar->setValue(bar->maximum());
    shown = 0;
    for (const auto& t : toasts)
        if (inView(*w.sidebar, w.sidebar->row(t.id))) {
            ++shown;
            EXPECT_EQ(shownTexts(w.sidebar->row(t.id)), fresh(t)) << "a row as it comes into view";
        }
    EXPECT_GT(shown, 0);
    for (turns = 0; turns < 200 && !allFresh(); ++turns) QApplication::processEvents();
    EXPECT_TRUE(allFresh()) << "after " << turns << " turns";
    w.pump();
    // Each card whole, at the height its new texts need.
    for (const auto& t : toasts) {
        auto* card = w.sidebar->row(t.id);
        EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
        EXPECT_EQ(card->geometry(), card->parentWidget()->rect());
    }

    // A sheet over the window reaches the rows in view; the rows out of
    // view are kept from it by their places.
    struct Blocked : QObject {
        std::set<QObject*> got;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::WindowBlocked) got.insert(o);
            return false;
        }
    } blocked;
    qApp->installEventFilter(&blocked);
    {
        QDialog sheet(w.sidebar.data());
        sheet.setModal(true);
        sheet.show();
        settle();
    }
    qApp->removeEventFilter(&blocked);
    EXPECT_TRUE(blocked.got.contains(w.sidebar->row(toasts.back().id)));
    EXPECT_FALSE(blocked.got.contains(w.sidebar->row(toasts.front().id)));
}

// A long list whose rows resolve one by one, as after a start with many
// outdated notifications, in runs with no turn of the loop between them as
// in a status pass: each resolution takes its own row out of the list and
// leaves the others in their places, so none is put into the list again and
// the work of a resolution does not grow with the list.
TEST(NotificationSidebar, RowsResolvedOneByOneFromALongListMoveNoOtherRow) {
    World w(false);
    // A thousand projects of one agent each, each agent completed.
    for (int i = 0; i < 1000; ++i) {
        const auto p = VelmarNotificationsTesting::project(1, "P" + std::to_string(i));
        w.center.observe(p, {{p.sessions[0].tmuxName(), AgentStatus::completed}});
    }
    ASSERT_EQ(w.center.unresolved().size(), 1000u);
    w.addSidebar();
    w.sidebar->show();
    w.pump();
    auto* list = w.sidebar->list()->widget();
    auto* layout = list->layout();

    // Qt hands every widget put into a shown layout a queued call to show it.
    struct Inserts : QObject {
        QWidget* list = nullptr;
        int count = 0;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::MetaCall && o->parent() == list) ++count;
            return false;
        }
    } inserts;
    inserts.list = list;
    qApp->installEventFilter(&inserts);
    // The built rows stand in the list's order.
    const auto inOrder = [&] {
        int last = -1;
        for (const auto& t : w.center.unresolved()) {
            auto* row = w.sidebar->row(t.id);
            if (!row) continue;
            const int at = layout->indexOf(row->parentWidget());
            if (at <= last) return false;
            last = at;
        }
        return true;
    };

    constexpr int run = 16;
    std::set<UUID> gone;
    std::size_t step = 0;
    for (int r = 0; r < 12; ++r) {
        const int before = inserts.count;
        for (int i = 0; i < run; ++i, ++step) {
            // The first, the last and places between.
            const auto& toasts = w.center.unresolved();
            const std::size_t at = step % 3 == 0 ? 0 : step % 3 == 1 ? toasts.size() - 1 : (step * 37) % toasts.size();
            const UUID id = toasts[at].id;
            gone.insert(id);
            w.center.dismiss(id, true);
            ASSERT_EQ(layout->count(), static_cast<int>(w.sidebar->rowCount()) + 1) << "the resolved row left the list";
        }
        settle();
        ASSERT_LE(inserts.count - before, run) << "in run " << r;
        ASSERT_TRUE(inOrder());
        EXPECT_EQ(w.sidebar->countLabel()->text(), QString::number(1000 - gone.size()));
    }
    for (const auto& t : w.center.unresolved()) EXPECT_FALSE(gone.contains(t.id));

    // A new notification at the top goes in once; the others stay.
    const int before = inserts.count;
    w.observe(0, AgentStatus::working);
    w.observe(0, AgentStatus::completed);
    settle();
    EXPECT_LE(inserts.count - before, 1);
    EXPECT_TRUE(w.sidebar->rowBuilt(w.center.unresolved().front().id));
    EXPECT_TRUE(inOrder());
    qApp->removeEventFilter(&inserts);
}

// Clicks in quick succession at the centre of `target`, as the window
// system hands them over (see clickRun). Returns the identity of the
// control that lay at that point when each later press came.
// `fraction` puts the point between whole points, as a scaled screen does.
std::vector<std::optional<NotificationFocusID>> clicks(World& w, QWidget* target, int count, qreal fraction = 0) {
    const QPointF at = QPointF(target->mapTo(&w.window, target->rect().center())) + QPointF(fraction, fraction);
    std::vector<std::optional<NotificationFocusID>> landed;
    VelmarixTesting::clickRun(&w.window, at, count, 120, [&](int i) {
        w.pump();
        if (i + 1 == count) return;
        const auto* under = NotificationActionButton::known(w.window.childAt(at.toPoint()));
        landed.push_back(under ? under->focusID() : std::nullopt);
    });
    w.pump();
    return landed;
}

// The first click resolves its row and the list closes up under the
// pointer: the later presses of a double- or triple-click land on the next
// row's control, and press nothing there.
TEST(NotificationSidebar, ADoubleOrTripleClickActsOnItsOwnRowThoughTheNextRowMovesUnderThePointer) {
    struct Case {
        const char* name;
        const char* control;  // the first row's control that is double-clicked
        bool firstAsks;       // the first row asks a one-tap question, else it is completed
        bool othersAsk;       // the rows after the first ask
    };
    const Case cases[] = {Case{"open", "open", false, false}, Case{"acknowledge", "acknowledge", false, false},
                         Case{"open before asking rows", "open", false, true},
                         Case{"a one-tap choice", "choice-0-0", true, true}};
    const auto check = [](const Case& c, int count, qreal fraction) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(count);
        SCOPED_TRACE(fraction);
        World w;
        w.hostAcknowledges = true;
        for (int session : {2, 1}) {
            if (c.othersAsk) w.ask(session, {2});
            else w.complete(session);
        }
        if (c.firstAsks) w.ask(0, {2});
        else w.complete(0);
        w.pump();
        ASSERT_EQ(w.center.unresolved().size(), 3u);
        const AgentToast first = w.center.unresolved().front();
        ASSERT_EQ(first.id, w.toastOf(0).id);
        auto* row = w.sidebar->row(first.id);
        ASSERT_TRUE(row);
        NotificationActionButton* control = nullptr;
        for (auto* button : row->findChildren<NotificationActionButton*>())
            if (button->id() == c.control) control = button;
        ASSERT_TRUE(control);

        const auto landed = clicks(w, control, count, fraction);

        ASSERT_EQ(landed.size(), static_cast<std::size_t>(count - 1));
        for (const auto& id : landed) {
            ASSERT_TRUE(id) << "a later press lands on another row's control";
            EXPECT_NE(id->item, std::optional<UUID>(first.id));
        }
        std::vector<UUID> opened;
        for (const auto& t : w.activated) opened.push_back(t.id);
        EXPECT_EQ(opened, c.control == std::string("open") ? std::vector<UUID>{first.id} : std::vector<UUID>{});
        EXPECT_EQ(w.answers.size(), c.firstAsks ? 1u : 0u);
        EXPECT_FALSE(w.sidebar->row(first.id)) << "its own row goes";
        ASSERT_EQ(w.center.unresolved().size(), 2u) << "the other two stay unacknowledged";
        for (int session : {1, 2}) EXPECT_TRUE(w.sidebar->row(w.toastOf(session).id));
    };
    for (const int count : {2, 3})
        for (const auto& c : cases)
            for (const qreal fraction : {0.0, 0.5}) check(c, count, fraction);
}

// On a scaled screen a click lies between whole points: it still acts.
TEST(NotificationSidebar, OneClickAtAFractionOfAPointOnARowsControlActsOnce) {
    for (const char* control : {"open", "acknowledge", "choice-0-0"}) {
        for (const qreal fraction : {0.25, 0.5, 0.75}) {
            SCOPED_TRACE(control);
            SCOPED_TRACE(fraction);
            World w;
            w.hostAcknowledges = true;
            const bool asks = control == std::string("choice-0-0");
            if (asks) w.ask(0, {2});
            else w.complete(0);
            w.pump();
            const AgentToast first = w.center.unresolved().front();
            auto* row = w.sidebar->row(first.id);
            ASSERT_TRUE(row);
            NotificationActionButton* button = nullptr;
            for (auto* b : row->findChildren<NotificationActionButton*>())
                if (b->id() == control) button = b;
            ASSERT_TRUE(button);
            (void)clicks(w, button, 1, fraction);
            EXPECT_FALSE(w.sidebar->row(first.id)) << "the click resolves its row";
            EXPECT_EQ(w.answers.size(), asks ? 1u : 0u);
            EXPECT_EQ(w.activated.size(), control == std::string("open") ? 1u : 0u);
        }
    }
}

// Texts as long as a request may carry wrap to the row, a word longer than
// the row broken where it must, so every control of an asking row stays in
// the sidebar.
TEST(NotificationSidebar, AnAskingRowWrapsItsLongestTextsWithinTheSidebar) {
    const std::string question =
        "The settlement batch failed twice last night with a timeout from the ledger service. How should I change "
        "the retry behaviour before I open the pull request for review?";
    const std::string keep =
        "Keep the current retry policy and add exponential backoff with jitter for the nightly settlement batch jobs";
    ASSERT_EQ(keep.size(), 107u);
    for (const auto& label : {keep, std::string(500, 'x')}) {
        SCOPED_TRACE(label.size());
        World w;
        std::vector<VelmarQuestions::QuestionOption> options{
            {label, std::nullopt}, {"Retry once", std::string(300, 'd')}, {"Ask the ledger team", "A short note."}};
        // One question a tap answers, and one of several choices with a send button.
        for (const bool several : {false, true}) {
            SCOPED_TRACE(several ? "two questions" : "one question");
            std::vector<VelmarQuestions::AgentQuestion> questions{
                VelmarQuestions::AgentQuestion(question, std::nullopt, options, false, std::nullopt, std::nullopt)};
            if (several)
                questions.push_back(VelmarQuestions::AgentQuestion(question + " And the alerts?", std::nullopt, options,
                                                                   false, std::nullopt, std::nullopt));
            w.askWith(several ? 1 : 0, questions);
        }
        w.pump();
        auto* viewport = w.sidebar->list()->viewport();
        const QRect inList(viewport->mapTo(w.sidebar, QPoint(0, 0)), viewport->size());
        ASSERT_LE(inList.right(), w.sidebar->rect().right());
        for (int session : {0, 1}) {
            auto* row = w.sidebar->row(w.toastOf(session).id);
            ASSERT_TRUE(row);
            w.sidebar->reveal(row->toast().id);
            w.pump();
            const auto place = [&](const QWidget* widget) {
                return QRect(widget->mapTo(w.sidebar, QPoint(0, 0)), widget->size());
            };
            const auto* text = VelmarixTesting::labelShowing(row, QString::fromStdString(question));
            ASSERT_TRUE(text);
            EXPECT_LE(text->width(), viewport->width());
            EXPECT_TRUE(inList.contains(place(text))) << "the question at x " << place(text).left() << "–"
                                                      << place(text).right();
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the question shows all its lines";
            for (auto* control : row->findChildren<NotificationActionButton*>()) {
                SCOPED_TRACE(control->id());
                const QRect at = place(control);
                EXPECT_GE(at.left(), inList.left());
                EXPECT_LE(at.right(), inList.right()) << "x " << at.left() << "–" << at.right() << ", the list "
                                                      << inList.left() << "–" << inList.right();
                if (control->id().starts_with("choice-")) {
                    EXPECT_GE(control->height(), control->heightForWidth(control->width())) << "its texts are whole";
                    for (auto* line : control->findChildren<QLabel*>())
                        EXPECT_LE(place(line).right(), at.right()) << line->text().left(20).toStdString();
                } else {
                    EXPECT_TRUE(inList.contains(at)) << "y " << at.top() << "–" << at.bottom();
                }
            }
        }
    }
}

// The agent's line breaks start lines in the row, and each line of a text
// takes its own direction, whatever the program's.
TEST(NotificationSidebar, AnAskingRowKeepsTheLinesAndDirectionOfItsTexts) {
    World w;
    w.askWith(0, VelmarixTesting::linedQuestions());
    w.pump();
    auto* row = w.sidebar->row(w.toastOf(0).id);
    ASSERT_TRUE(row);
    w.sidebar->reveal(row->toast().id);
    w.pump();
    VelmarixTesting::expectLinedTextsKept<WrappedText>(row);
}

}  // namespace

// The sidebar's key, on screens scaled as Qt takes them from a HiDPI
// desktop too: the ring goes to the first row's open control, whether the
// sidebar was there or the key brings it, as the workspace does; Tab and
// Space then acknowledge that row and open nothing.
TEST(NotificationSidebar, TheSidebarsKeyRingsTheFirstRowsOpenControlAtEveryScale) {
    for (const bool shownBefore : {true, false}) {
        SCOPED_TRACE(shownBefore ? "sidebar shown before the key" : "sidebar made by the key");
        World w(shownBefore);
        for (int session : {0, 1}) w.complete(session);
        w.pump();
        if (!shownBefore) {
            auto enter = w.routing->router.contentKey;
            w.routing->router.contentKey = [&w, enter](const WorkspaceKeyEvent& e) {
                const bool taken = enter(e);
                if (w.keyboard.active() && !w.sidebar) QTimer::singleShot(0, &w.window, [&w] { w.addSidebar(); });
                return taken;
            };
        }
        const auto first = w.center.unresolved().front();
        QTest::keyClick(w.window.windowHandle(), Qt::Key_N, Qt::AltModifier | Qt::MetaModifier);
        w.pump();
        ASSERT_TRUE(w.keyboard.active());
        ASSERT_TRUE(w.sidebar && w.sidebar->row(first.id));
        EXPECT_TRUE(w.sidebar->row(first.id)->openButton()->hasFocus()) << w.focusedAction() << " has the ring";
        EXPECT_FALSE(w.sidebar->backButton()->hasFocus());
        w.press(Qt::Key_Tab);
        w.press(Qt::Key_Space);
        EXPECT_TRUE(w.activated.empty()) << "nothing opened";
        ASSERT_EQ(w.center.unresolved().size(), 1u);
        EXPECT_NE(w.center.unresolved().front().id, first.id) << "the first row is acknowledged";
    }
}
