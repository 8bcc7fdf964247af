// The team panel over constructed workers and tasks, and the working
// indicator on virtual time.
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <map>

#include "AssistantWorkspaceViewSupport.h"
#include "Velmarix/Assistant/views/AssistantTeamPanel.h"
#include "Velmarix/Kit/views/LazyStack.h"
#include "Velmarix/Kit/views/PageControls.h"
#include "Velmarix/Kit/views/Palette.h"

namespace {

using namespace AssistantViewTesting;
using Velmarix::AssistantTeamPanel;
using Velmarix::AssistantWorker;
using VelmarControl::ControlTask;
using VelmarControl::ControlTaskStatus;
using VelmarCore::AgentStatus;
using VelmarOnboarding::AppLanguage;

// The panel shown in a scroll area 360 wide, as the workspace view holds it;
// by default high enough for every row of these tests to be in view.
struct Team {
    // The comma expression creates the application and yields true. It has to be the first member,
    // because the scroll area below is a widget and Qt needs the application before any widget.
    bool started = (VelmarixAssistantTesting::app(), true);
    VelmarTesting::TemporaryHome home;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = tableSetup(home);
    VelmarProject project{UUID::random(), "Web", "WEB", "3366FF", "/tmp/web", "claude", 1, {}, {}};
    Persona persona{"Ada", VelmarCore::PersonaTheme::planner, "claude", std::nullopt};
    // Filled by the panel's callback, in the order the "View" buttons are pressed.
    std::vector<AssistantWorker> opened;
    QScrollArea scroll;
    // Owned through the scroll area, which deletes its content; this pointer is only for access.
    AssistantTeamPanel* panel = nullptr;
    // Kept between loads, so a test can change one field, such as german or persona, and leave the
    // rest as it was.
    AssistantTeamPanel::Inputs in;

    explicit Team(int height = 3000) {
        scroll.setWidgetResizable(true);
        scroll.setFrameShape(QFrame::NoFrame);
        // With the bar shown permanently, the width left for the panel does not depend on how long
        // the content is.
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll.resize(360, height);
        auto* backdrop = new QWidget;
        auto* box = new QVBoxLayout(backdrop);
        box->setContentsMargins(0, 0, 0, 0);
        panel = new AssistantTeamPanel(*setup, [this](const AssistantWorker& w) { opened.push_back(w); });
        box->addWidget(panel);
        scroll.setWidget(backdrop);
        scroll.show();
        flush();
        in.project = project;
        in.persona = persona;
        in.live = true;
    }
    // Rows the list let go are deleted, and the layouts run, one level of
    // the scroll area's content a turn.
    void flush() {
        for (int turn = 0; turn < 4; ++turn) {
            // Plain event processing does not run deletions requested by deleteLater() here,
            // outside a running event loop, so they are sent by hand. Without this, rows already
            // let go would still be found by the searches for children.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    // Makes a worker with a new random id each time, so two calls with the same number give two
    // different workers. To test that a card is kept, a test has to pass the same object again.
    // Without a name, the worker goes by the project's prefix and its number, such as WEB5.
    AssistantWorker worker(std::int64_t number, bool active = true, AgentStatus status = AgentStatus::idle,
                           std::optional<std::string> task = std::nullopt,
                           ControlTaskStatus taskStatus = ControlTaskStatus::running,
                           std::optional<std::string> name = std::nullopt) {
        AgentSession session(number, "/bin/sh", "/bin/sh", "/usr/bin/claude", UUID::random(), std::nullopt,
                             std::string("claude"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, std::move(name), std::nullopt);
        AssistantWorker w{project, session, status, std::nullopt, active};
        if (task) {
            ControlTask t;
            t.id = UUID::random();
            t.title = *task;
            t.status = taskStatus;
            w.task = t;
        }
        return w;
    }
    // Replaces workers and tasks together: leaving out the tasks clears those of the load before.
    // The flush makes the new rows ready to be inspected on return.
    void show(std::vector<AssistantWorker> workers, std::vector<ControlTask> tasks = {}) {
        in.workers = std::move(workers);
        in.tasks = std::move(tasks);
        panel->update(in);
        flush();
    }
    QString count() const { return panel->count()->text(); }
    bool has(const char* name) const { return panel->findChild<QLabel*>(QString::fromLatin1(name)) != nullptr; }
};

// Walks through the threshold for the controls, then the search, then the filter. The count reads
// as shown / total, and the total stays the same whatever is being searched.
TEST(AssistantTeamPanel, SearchAndFilterAppearFromSevenWorkersAndCountWhatTheyShow) {
    Team t;
    t.show({});
    EXPECT_EQ(t.count(), "0 / 0");
    EXPECT_TRUE(t.has("team-none"));
    EXPECT_FALSE(t.has("team-no-match"));
    EXPECT_FALSE(t.panel->search()->isVisibleTo(t.panel));

    std::vector<AssistantWorker> six;
    for (int i = 1; i <= 6; ++i) six.push_back(t.worker(i));
    t.show(six);
    EXPECT_FALSE(t.panel->search()->isVisibleTo(t.panel));
    EXPECT_EQ(t.count(), "6 / 6");

    std::vector<AssistantWorker> team;
    // Three workers carry the cases: WEB1 has a task to search for, WEB2 is running and asking,
    // and WEB3 has the same status but is stopped. The others only bring the team to seven.
    team.push_back(t.worker(1, true, AgentStatus::idle, std::string("write the parser")));
    team.push_back(t.worker(2, true, AgentStatus::question));
    team.push_back(t.worker(3, false, AgentStatus::question));
    for (int i = 4; i <= 7; ++i) team.push_back(t.worker(i));
    t.show(team);
    EXPECT_TRUE(t.panel->search()->isVisibleTo(t.panel));
    EXPECT_TRUE(t.panel->filterMenu()->isVisibleTo(t.panel));
    EXPECT_EQ(t.panel->filterMenu()->count(), 4);
    EXPECT_EQ(t.panel->filterMenu()->itemText(3), "Completed / stopped");
    EXPECT_EQ(t.panel->cards().size(), 7u);

    // Search: the task title in capitals, blanks alone, across the name's end and the title.
    QTest::keyClicks(t.panel->search(), "PARSER");
    // The title is in small letters and the query in capitals, so the match ignores case.
    EXPECT_EQ(t.count(), "1 / 7");
    EXPECT_EQ(t.panel->cards().size(), 1u);
    // A query of blanks alone counts as no query, so all seven are shown.
    t.panel->setQuery("   ");
    EXPECT_EQ(t.count(), "7 / 7");
    // Matches only because name and title are searched as one text with a blank between them: the
    // query ends the name WEB1 and begins "write the parser".
    t.panel->setQuery("WEB1 write");
    EXPECT_EQ(t.count(), "1 / 7");
    t.panel->setQuery("WEB5");
    EXPECT_EQ(t.count(), "1 / 7");
    t.panel->setQuery("nobody");
    EXPECT_EQ(t.count(), "0 / 7");
    EXPECT_TRUE(t.has("team-no-match"));
    // The search narrows the graph as well as the cards.
    EXPECT_TRUE(t.panel->nodes().empty());
    // Cleared, so that the filter below is the only thing narrowing the list.
    t.panel->setQuery("");

    // Question: only running sessions asking.
    t.panel->filterMenu()->setCurrentIndex(2);
    // Setting the index from code does not send activated(), which Qt keeps for a choice by the
    // user, so the test sends it itself.
    t.panel->filterMenu()->activated(2);
    EXPECT_EQ(t.panel->filter(), "question");
    // Only WEB2 is left: WEB3 has the question status too, but its session is stopped.
    EXPECT_EQ(t.count(), "1 / 7");
    // The filter stays when fewer workers hide its controls.
    t.show(std::vector<AssistantWorker>(team.begin(), team.begin() + 3));
    EXPECT_FALSE(t.panel->search()->isVisibleTo(t.panel));
    // Three workers are too few for the controls, yet the filter still applies and leaves one of
    // them.
    EXPECT_EQ(t.count(), "1 / 3");

    t.setup->setLanguage(AppLanguage::german);
    t.in.german = true;
    t.show({});
    EXPECT_EQ(t.panel->findChild<QLabel*>("team-none")->text(),
              "Noch keine Agents. Deine Persona kann bei Bedarf Aufgaben an ihr Team delegieren.");
}

// Twelve is the last number drawn in full, so it is tested together with zero and thirteen. The
// toggle exists only when there is something to expand.
TEST(AssistantTeamPanel, GraphDrawsTwelveNodesUntilExpanded) {
    Team t;
    t.show({});
    // The persona is drawn as the root even when no worker hangs below it.
    EXPECT_TRUE(t.panel->graph()->findChild<QWidget*>("graph-root"));
    EXPECT_TRUE(t.panel->nodes().empty());
    EXPECT_FALSE(t.panel->graphToggle());

    std::vector<AssistantWorker> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(t.worker(i));
    t.show(twelve);
    EXPECT_EQ(t.panel->nodes().size(), 12u);
    EXPECT_FALSE(t.panel->graphToggle());

    auto thirteen = twelve;
    thirteen.push_back(t.worker(13));
    t.show(thirteen);
    EXPECT_EQ(t.panel->nodes().size(), 12u);
    ASSERT_TRUE(t.panel->graphToggle());
    // The label gives the whole team, not the one node that is left out.
    EXPECT_EQ(t.panel->graphToggle()->text(), "Show all 13 in graph");
    t.panel->graphToggle()->click();
    EXPECT_EQ(t.panel->nodes().size(), 13u);
    EXPECT_EQ(t.panel->graphToggle()->text(), "Collapse graph");
    t.panel->graphToggle()->click();
    EXPECT_EQ(t.panel->nodes().size(), 12u);
    // The text of the toggle follows the language flag of the inputs; the setup is still in
    // English here.
    t.in.german = true;
    t.show(thirteen);
    EXPECT_EQ(t.panel->graphToggle()->text(), "Alle 13 in der Grafik anzeigen");

    // Without persona or project: no root, the workers still hang below.
    t.in.persona.reset();
    t.show(twelve);
    // The toggle was collapsed again and the team is back to twelve, so only the missing persona
    // changes the picture: the root goes and the nodes stay.
    EXPECT_FALSE(t.panel->graph()->findChild<QWidget*>("graph-root"));
    EXPECT_EQ(t.panel->nodes().size(), 12u);
}

// Each worker covers one kind of card: stopped with a task, running with a name of its own and no
// task, and running idle.
TEST(AssistantTeamPanel, WorkerCardsShowNameStatusTaskAndTheViewButton) {
    Team t;
    // The status says working but the session is not active. The card has to say "Stopped" in
    // grey, so activity outranks the stored status.
    auto stopped = t.worker(1, false, AgentStatus::working, std::string("ship it"));
    auto busy = t.worker(2, true, AgentStatus::working, std::nullopt, ControlTaskStatus::running,
                         std::string("Backend \u00B7 Builder"));
    auto idle = t.worker(3, true, AgentStatus::idle);
    t.show({stopped, busy, idle});
    const auto cards = t.panel->cards();
    ASSERT_EQ(cards.size(), 3u);
    auto text = [](QWidget* card, const char* name) { return card->findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    // The colour is read from a property of the dot, which spares the test from comparing pixels.
    auto dot = [](QWidget* card) { return card->findChild<QWidget*>("worker-dot")->property("color").value<QColor>(); };
    auto view = [](QWidget* card) { return card->findChild<QPushButton*>("worker-view"); };

    EXPECT_EQ(text(cards[0], "worker-status"), "Stopped");
    EXPECT_EQ(text(cards[0], "worker-task"), "ship it");
    EXPECT_EQ(dot(cards[0]), Velmarix::Palette::systemGrey());
    EXPECT_FALSE(view(cards[0])->isEnabled());
    // Nodes come in the same order as the cards, so the same index means the same worker. A
    // stopped one is drawn at half opacity.
    EXPECT_EQ(t.panel->nodes()[0]->property("avatarOpacity").toDouble(), 0.5);

    EXPECT_EQ(text(cards[1], "worker-status"), QString::fromStdString(t.setup->text("agent.status.working")));
    EXPECT_EQ(dot(cards[1]), Velmarix::Palette::systemOrange());
    EXPECT_EQ(text(cards[1], "worker-name"), "Backend \u00B7 Builder");
    // The card shows the full name, while the node keeps only the part after the dot.
    EXPECT_EQ(t.panel->nodes()[1]->findChild<QLabel*>("node-name")->text(), "Builder");
    // Without a task the label is not made at all, rather than left empty.
    EXPECT_FALSE(cards[1]->findChild<QLabel*>("worker-task"));
    EXPECT_EQ(t.panel->nodes()[1]->property("avatarOpacity").toDouble(), 1.0);

    EXPECT_EQ(dot(cards[2]), Velmarix::Palette::accent());
    view(cards[2])->click();
    ASSERT_EQ(t.opened.size(), 1u);
    // The callback receives the worker whose card was clicked.
    EXPECT_EQ(t.opened[0].id(), idle.id());

    t.in.german = true;
    t.show({stopped});
    EXPECT_EQ(text(t.panel->cards()[0], "worker-status"), "Beendet");
    EXPECT_EQ(view(t.panel->cards()[0])->text(), "Ansehen");
}

// Covers the order and limit of the task list, the text each row shows, and what survives a
// reload.
TEST(AssistantTeamPanel, TasksListTheTwentyNewestWithTheirResults) {
    Team t;
    std::vector<ControlTask> tasks;
    for (int i = 0; i < 25; ++i) {
        ControlTask task;
        task.id = UUID::random();
        // The title holds markup on purpose: it must appear letter for letter, and the plain text
        // format checked below keeps Qt from reading it as HTML.
        task.title = "<img src=\"x.png\">task " + std::to_string(i);
        task.instructions = "do " + std::to_string(i);
        // A later index means a newer task, so the list starts at 24 and its twentieth row is 24 -
        // 19 = 5; tasks 0 to 4 are left out.
        task.updatedAt = VelmarCore::Date{double(i)};
        task.status = i == 24 ? ControlTaskStatus::completed : ControlTaskStatus::queued;
        if (i == 24) task.result = "all done";
        tasks.push_back(task);
    }
    t.show({}, tasks);
    // The rows in the list's order.
    auto listed = [&] {
        std::vector<Velmarix::AssistantDisclosure*> out;
        // The list holds rows of other kinds too, so the cast picks out those for tasks and keeps
        // their order.
        for (auto* row : t.panel->list()->madeRows())
            if (auto* task = dynamic_cast<Velmarix::AssistantDisclosure*>(row)) out.push_back(task);
        return out;
    };
    const auto rows = listed();
    // Counting the descendants as well shows that no task row lies outside those the list reports.
    ASSERT_EQ(Velmarix::descendants<Velmarix::AssistantDisclosure>(t.panel).size(), 20u);
    ASSERT_EQ(rows.size(), 20u);
    auto title = [](Velmarix::AssistantDisclosure* row) { return row->findChild<QLabel*>("disclosure-title"); };
    EXPECT_EQ(title(rows[0])->text(), "<img src=\"x.png\">task 24");
    EXPECT_EQ(title(rows[0])->textFormat(), Qt::PlainText);
    EXPECT_EQ(title(rows[19])->text(), "<img src=\"x.png\">task 5");
    // A task with a result shows that result; one without shows its instructions, as the row for
    // task 23 does.
    EXPECT_EQ(rows[0]->findChild<QLabel*>("task-text")->text(), "all done");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("task-text")->text(), "do 23");
    EXPECT_FALSE(rows[0]->content()->isVisibleTo(rows[0]));
    rows[0]->toggle()->click();
    // Expansion survives the next load, also when the row is made again for
    // a changed task.
    std::vector<ControlTask> next(tasks.rbegin(), tasks.rend());
    // The tasks are now handed in newest first, so index 0 is task 24. The rows still come out in
    // the same order, as they are sorted by date and not by position.
    next[0].result = "all done again";
    t.show({}, next);
    const auto again = listed();
    ASSERT_EQ(again.size(), 20u);
    EXPECT_EQ(Velmarix::descendants<Velmarix::AssistantDisclosure>(t.panel).size(), 20u);
    EXPECT_EQ(again[0]->findChild<QLabel*>("task-text")->text(), "all done again");
    EXPECT_TRUE(again[0]->expanded());
    // Task 23 did not change, so its row is the very same widget as before.
    EXPECT_EQ(again[1], rows[1]);
}

// 200 workers, each with a task, in a panel 800 high: cards are made as
// they come near the view, a worker keeps its card across loads, and a
// change makes only the cards it touches.
TEST(AssistantTeamPanel, CardsAreMadeNearTheViewAndKeptWhileTheirWorkersStay) {
    // A low panel makes the difference visible: at the default height far more cards would be in
    // view at once.
    Team t(800);
    std::vector<AssistantWorker> team;
    for (int i = 1; i <= 200; ++i) team.push_back(t.worker(i, true, AgentStatus::idle, "task " + std::to_string(i)));
    t.show(team);
    auto* viewport = t.scroll.viewport();
    const int screen = viewport->height();
    // Position relative to the visible area: negative above it, and at or beyond the screen height
    // below it.
    auto top = [&](QWidget* card) { return card->mapTo(viewport, QPoint(0, 0)).y(); };
    auto inView = [&](QWidget* card) { return top(card) < screen && top(card) + card->height() > 0; };
    // Within half a screen of the view, where the list makes its rows.
    auto nearView = [&](QWidget* card) {
        return top(card) < screen + screen / 2 && top(card) + card->height() > -screen / 2;
    };
    auto shownCount = [&] {
        const auto cards = t.panel->cards();
        return std::count_if(cards.begin(), cards.end(), inView);
    };
    // Finds a card through the session id it carries, and gives null when the list has not made
    // one for that worker.
    auto cardOf = [&](const AssistantWorker& worker) -> QWidget* {
        for (auto* card : t.panel->cards())
            if (card->property("sessionID").toString().toStdString() == worker.id().uuidString()) return card;
        return nullptr;
    };
    // Remembers the cards made so far. The guarded pointer turns null when its card is deleted,
    // while the plain key only serves for comparing addresses and must not be dereferenced after
    // that.
    auto made = [&] {
        std::map<QWidget*, QPointer<QWidget>> out;
        for (auto* card : t.panel->cards()) out[card] = card;
        return out;
    };

    const auto first = t.panel->cards();
    ASSERT_FALSE(first.empty());
    // How many cards fill one screen, with one added because the division rounds down. It serves
    // as the allowance for cards made outside the view.
    const std::size_t perScreen = std::size_t(screen / (first[0]->height() + 19) + 1);
    const auto cardsInView = std::size_t(std::count_if(first.begin(), first.end(), inView));
    EXPECT_GE(cardsInView, 2u);
    // The limit depends on the height of the screen and not on the 200 workers, which is the point
    // of making cards late.
    EXPECT_LE(first.size(), cardsInView + perScreen);
    for (auto* card : first) EXPECT_TRUE(nearView(card));
    EXPECT_EQ(t.count(), "200 / 200");

    // The end: the last worker's card is made, not those on the way.
    auto* bar = t.scroll.verticalScrollBar();
    bar->setValue(bar->maximum());
    t.flush();
    ASSERT_NE(cardOf(team.back()), nullptr);
    EXPECT_TRUE(inView(cardOf(team.back())));
    // Twice the first limit leaves room for both ends of the move, yet making the cards in between
    // would go far beyond it.
    EXPECT_LE(t.panel->cards().size(), 2 * (cardsInView + perScreen));
    bar->setValue(0);
    t.flush();

    // One worker's status: its card is made again, no other; an unmade card stays unmade.
    QWidget* changed = cardOf(team[0]);
    ASSERT_NE(changed, nullptr);
    auto before = made();
    // The first worker has a card and the one at index 150 has none, so a single load tests a card
    // that must be made again and one that must stay unmade.
    team[0].status = AgentStatus::working;
    team[150].status = AgentStatus::question;
    t.show(team);
    ASSERT_NE(cardOf(team[0]), nullptr);
    EXPECT_EQ(cardOf(team[0])->findChild<QLabel*>("worker-status")->text(),
              QString::fromStdString(t.setup->text("agent.status.working")));
    EXPECT_EQ(cardOf(team[150]), nullptr);
    EXPECT_EQ(t.panel->cards().size(), before.size());
    // Deleted if and only if it was the changed worker's card; any other card has to be alive
    // still.
    for (const auto& [card, alive] : before) EXPECT_EQ(alive.isNull(), card == changed);

    // A load where the project changed elsewhere (its next agent number):
    // every card is kept, and "View" opens the worker as now loaded.
    before = made();
    // Each worker carries its own copy of the project, so the new number is set on all of them.
    // Nothing a card shows depends on it, hence none is made again.
    for (auto& worker : team) worker.project.nextAgentNumber = 500;
    t.show(team);
    for (const auto& [card, alive] : before) EXPECT_TRUE(alive);
    ASSERT_NE(cardOf(team[1]), nullptr);
    cardOf(team[1])->findChild<QPushButton*>("worker-view")->click();
    ASSERT_EQ(t.opened.size(), 1u);
    EXPECT_EQ(t.opened[0].id(), team[1].id());
    // The card is an old one, yet it hands over the new number, so a kept card must not hold on to
    // the worker it was made with.
    EXPECT_EQ(t.opened[0].project.nextAgentNumber, 500);

    // Typing "task 1" one key at a time: each key makes cards near the view only.
    for (const QChar key : QStringLiteral("task 1")) {
        // Taken again before each key, so that only the cards added by that one key are counted.
        before = made();
        QTest::keyClick(t.panel->search(), key.toLatin1());
        t.flush();
        std::size_t added = 0;
        for (auto* card : t.panel->cards()) {
            if (before.contains(card)) continue;
            ++added;
            EXPECT_TRUE(nearView(card)) << top(card);
        }
        EXPECT_LE(added, cardsInView + perScreen);
    }
    EXPECT_EQ(t.panel->query(), "task 1");
    // The matching titles are task 1, tasks 10 to 19 and tasks 100 to 199, which makes 1 + 10 +
    // 100 = 111.
    EXPECT_EQ(t.count(), "111 / 200");
    EXPECT_GE(shownCount(), 2);
}

// The lit dot is worked out from the clock and moves on every 0.35 s through three phases. A test
// that sets the time can therefore name the exact picture.
TEST(AssistantWorkingIndicator, DotsFollowTheClockUnlessMotionIsReduced) {
    VelmarixAssistantTesting::app();
    VelmarPlatform::ManualExecutor main;
    // 3000 steps are a whole number of rounds of three, which gives phase 0. The extra 0.1 s keeps
    // each reading away from the edge of a step, where rounding could tip it either way: the
    // readings fall at 0.1, 0.45, 0.8 and 1.15 s.
    const double base = 978307200.0 + 0.35 * 3000 + 0.1;  // inside a step of phase 0
    auto motion = std::make_shared<Velmarix::FixedMotionSetting>(false);
    // The clock is read from the executor, so the timers and the time they look at advance
    // together.
    Velmarix::AssistantWorkingIndicator a(QStringLiteral("Still working"), 12, main, motion,
                                          [&] { return base + main.now(); });
    Velmarix::AssistantWorkingIndicator b(QStringLiteral("Still working"), 20, main, motion,
                                          [&] { return base + main.now(); });
    // The label's font is one pixel smaller than the size passed in, for both sizes.
    EXPECT_EQ(a.label()->font().pixelSize(), 11);
    EXPECT_EQ(b.label()->font().pixelSize(), 19);
    EXPECT_EQ(a.accessibleName(), "Still working");
    a.show();
    b.show();
    using O = std::array<double, 3>;
    EXPECT_EQ(a.opacities(), (O{1, 0.25, 0.25}));
    main.advance(0.35);
    EXPECT_EQ(a.opacities(), (O{0.25, 1, 0.25}));
    main.advance(0.35);
    EXPECT_EQ(a.opacities(), (O{0.25, 0.25, 1}));
    // Both take their phase from the same clock, so indicators of different sizes stay in step.
    EXPECT_EQ(b.opacities(), a.opacities());
    main.advance(0.35);
    EXPECT_EQ(a.opacities(), (O{1, 0.25, 0.25}));

    motion->set(true);
    EXPECT_EQ(a.opacities(), (O{1, 1, 1}));
    // Reduced motion lights all the dots and also takes the timers of both indicators off the
    // executor, so nothing wakes up for a picture that stands still.
    EXPECT_EQ(main.pendingCount(), 0u);
    main.advance(1.9);
    EXPECT_EQ(a.opacities(), (O{1, 1, 1}));
    // Back on: the phase of the current time (1.15 + 1.9 s past phase 0 → step 8, phase 2).
    motion->set(false);
    EXPECT_EQ(a.opacities(), (O{0.25, 0.25, 1}));
    a.hide();
    b.hide();
    // Both share the executor, so zero here means that neither hidden indicator left a timer
    // behind.
    EXPECT_EQ(main.pendingCount(), 0u);
}

}  // namespace
