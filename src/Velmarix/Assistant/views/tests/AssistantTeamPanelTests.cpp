// The team panel over constructed workers and tasks, and the working
// indicator on virtual time.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AssistantWorkspaceViewSupport.h"
#include "Velmarix/Assistant/views/AssistantTeamPanel.h"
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

struct Team {
    VelmarTesting::TemporaryHome home;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = tableSetup(home);
    VelmarProject project{UUID::random(), "Web", "WEB", "3366FF", "/tmp/web", "claude", 1, {}, {}};
    Persona persona{"Ada", VelmarCore::PersonaTheme::planner, "claude", std::nullopt};
    std::vector<AssistantWorker> opened;
    std::unique_ptr<AssistantTeamPanel> panel;
    AssistantTeamPanel::Inputs in;

    Team() {
        VelmarixAssistantTesting::app();
        panel = std::make_unique<AssistantTeamPanel>(*setup, [this](const AssistantWorker& w) { opened.push_back(w); });
        in.project = project;
        in.persona = persona;
        in.live = true;
    }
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
    void show(std::vector<AssistantWorker> workers, std::vector<ControlTask> tasks = {}) {
        in.workers = std::move(workers);
        in.tasks = std::move(tasks);
        panel->update(in);
    }
    QString count() const { return panel->count()->text(); }
    bool has(const char* name) const { return panel->findChild<QLabel*>(QString::fromLatin1(name)) != nullptr; }
};

TEST(AssistantTeamPanel, SearchAndFilterAppearFromSevenWorkersAndCountWhatTheyShow) {
    Team t;
    t.show({});
    EXPECT_EQ(t.count(), "0 / 0");
    EXPECT_TRUE(t.has("team-none"));
    EXPECT_FALSE(t.has("team-no-match"));
    EXPECT_FALSE(t.panel->search()->isVisibleTo(t.panel.get()));

    std::vector<AssistantWorker> six;
    for (int i = 1; i <= 6; ++i) six.push_back(t.worker(i));
    t.show(six);
    EXPECT_FALSE(t.panel->search()->isVisibleTo(t.panel.get()));
    EXPECT_EQ(t.count(), "6 / 6");

    std::vector<AssistantWorker> team;
    team.push_back(t.worker(1, true, AgentStatus::idle, std::string("write the parser")));
    team.push_back(t.worker(2, true, AgentStatus::question));
    team.push_back(t.worker(3, false, AgentStatus::question));
    for (int i = 4; i <= 7; ++i) team.push_back(t.worker(i));
    t.show(team);
    EXPECT_TRUE(t.panel->search()->isVisibleTo(t.panel.get()));
    EXPECT_TRUE(t.panel->filterMenu()->isVisibleTo(t.panel.get()));
    EXPECT_EQ(t.panel->filterMenu()->count(), 4);
    EXPECT_EQ(t.panel->filterMenu()->itemText(3), "Completed / stopped");
    EXPECT_EQ(t.panel->cards().size(), 7u);

    // Search: the task title in capitals, blanks alone, across the name's end and the title.
    QTest::keyClicks(t.panel->search(), "PARSER");
    EXPECT_EQ(t.count(), "1 / 7");
    EXPECT_EQ(t.panel->cards().size(), 1u);
    t.panel->setQuery("   ");
    EXPECT_EQ(t.count(), "7 / 7");
    t.panel->setQuery("WEB1 write");
    EXPECT_EQ(t.count(), "1 / 7");
    t.panel->setQuery("WEB5");
    EXPECT_EQ(t.count(), "1 / 7");
    t.panel->setQuery("nobody");
    EXPECT_EQ(t.count(), "0 / 7");
    EXPECT_TRUE(t.has("team-no-match"));
    EXPECT_TRUE(t.panel->nodes().empty());
    t.panel->setQuery("");

    // Question: only running sessions asking.
    t.panel->filterMenu()->setCurrentIndex(2);
    t.panel->filterMenu()->activated(2);
    EXPECT_EQ(t.panel->filter(), "question");
    EXPECT_EQ(t.count(), "1 / 7");
    // The filter stays when fewer workers hide its controls.
    t.show(std::vector<AssistantWorker>(team.begin(), team.begin() + 3));
    EXPECT_FALSE(t.panel->search()->isVisibleTo(t.panel.get()));
    EXPECT_EQ(t.count(), "1 / 3");

    t.setup->setLanguage(AppLanguage::german);
    t.in.german = true;
    t.show({});
    EXPECT_EQ(t.panel->findChild<QLabel*>("team-none")->text(),
              "Noch keine Agents. Deine Persona kann bei Bedarf Aufgaben an ihr Team delegieren.");
}

TEST(AssistantTeamPanel, GraphDrawsTwelveNodesUntilExpanded) {
    Team t;
    t.show({});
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
    EXPECT_EQ(t.panel->graphToggle()->text(), "Show all 13 in graph");
    t.panel->graphToggle()->click();
    EXPECT_EQ(t.panel->nodes().size(), 13u);
    EXPECT_EQ(t.panel->graphToggle()->text(), "Collapse graph");
    t.panel->graphToggle()->click();
    EXPECT_EQ(t.panel->nodes().size(), 12u);
    t.in.german = true;
    t.show(thirteen);
    EXPECT_EQ(t.panel->graphToggle()->text(), "Alle 13 in der Grafik anzeigen");

    // Without persona or project: no root, the workers still hang below.
    t.in.persona.reset();
    t.show(twelve);
    EXPECT_FALSE(t.panel->graph()->findChild<QWidget*>("graph-root"));
    EXPECT_EQ(t.panel->nodes().size(), 12u);
}

TEST(AssistantTeamPanel, WorkerCardsShowNameStatusTaskAndTheViewButton) {
    Team t;
    auto stopped = t.worker(1, false, AgentStatus::working, std::string("ship it"));
    auto busy = t.worker(2, true, AgentStatus::working, std::nullopt, ControlTaskStatus::running,
                         std::string("Backend \u00B7 Builder"));
    auto idle = t.worker(3, true, AgentStatus::idle);
    t.show({stopped, busy, idle});
    const auto& cards = t.panel->cards();
    ASSERT_EQ(cards.size(), 3u);
    auto text = [](QWidget* card, const char* name) { return card->findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    auto dot = [](QWidget* card) { return card->findChild<QWidget*>("worker-dot")->property("color").value<QColor>(); };
    auto view = [](QWidget* card) { return card->findChild<QPushButton*>("worker-view"); };

    EXPECT_EQ(text(cards[0], "worker-status"), "Stopped");
    EXPECT_EQ(text(cards[0], "worker-task"), "ship it");
    EXPECT_EQ(dot(cards[0]), Velmarix::Palette::systemGrey());
    EXPECT_FALSE(view(cards[0])->isEnabled());
    EXPECT_EQ(t.panel->nodes()[0]->property("avatarOpacity").toDouble(), 0.5);

    EXPECT_EQ(text(cards[1], "worker-status"), QString::fromStdString(t.setup->text("agent.status.working")));
    EXPECT_EQ(dot(cards[1]), Velmarix::Palette::systemOrange());
    EXPECT_EQ(text(cards[1], "worker-name"), "Backend \u00B7 Builder");
    EXPECT_EQ(t.panel->nodes()[1]->findChild<QLabel*>("node-name")->text(), "Builder");
    EXPECT_FALSE(cards[1]->findChild<QLabel*>("worker-task"));
    EXPECT_EQ(t.panel->nodes()[1]->property("avatarOpacity").toDouble(), 1.0);

    EXPECT_EQ(dot(cards[2]), Velmarix::Palette::accent());
    view(cards[2])->click();
    ASSERT_EQ(t.opened.size(), 1u);
    EXPECT_EQ(t.opened[0].id(), idle.id());

    t.in.german = true;
    t.show({stopped});
    EXPECT_EQ(text(t.panel->cards()[0], "worker-status"), "Beendet");
    EXPECT_EQ(view(t.panel->cards()[0])->text(), "Ansehen");
}

TEST(AssistantTeamPanel, TasksListTheTwentyNewestWithTheirResults) {
    Team t;
    std::vector<ControlTask> tasks;
    for (int i = 0; i < 25; ++i) {
        ControlTask task;
        task.id = UUID::random();
        task.title = "<img src=\"x.png\">task " + std::to_string(i);
        task.instructions = "do " + std::to_string(i);
        task.updatedAt = VelmarCore::Date{double(i)};
        task.status = i == 24 ? ControlTaskStatus::completed : ControlTaskStatus::queued;
        if (i == 24) task.result = "all done";
        tasks.push_back(task);
    }
    t.show({}, tasks);
    const auto rows = Velmarix::descendants<Velmarix::AssistantDisclosure>(t.panel.get());
    ASSERT_EQ(rows.size(), 20u);
    auto title = [](Velmarix::AssistantDisclosure* row) { return row->findChild<QLabel*>("disclosure-title"); };
    EXPECT_EQ(title(rows[0])->text(), "<img src=\"x.png\">task 24");
    EXPECT_EQ(title(rows[0])->textFormat(), Qt::PlainText);
    EXPECT_EQ(title(rows[19])->text(), "<img src=\"x.png\">task 5");
    EXPECT_EQ(rows[0]->findChild<QLabel*>("task-text")->text(), "all done");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("task-text")->text(), "do 23");
    EXPECT_FALSE(rows[0]->content()->isVisibleTo(rows[0]));
    rows[0]->toggle()->click();
    // Expansion survives the next load.
    t.show({}, {tasks.rbegin(), tasks.rend()});
    const auto again = Velmarix::descendants<Velmarix::AssistantDisclosure>(t.panel.get());
    EXPECT_TRUE(again[0]->expanded());
}

TEST(AssistantWorkingIndicator, DotsFollowTheClockUnlessMotionIsReduced) {
    VelmarixAssistantTesting::app();
    VelmarPlatform::ManualExecutor main;
    const double base = 978307200.0 + 0.35 * 3000 + 0.1;  // inside a step of phase 0
    auto motion = std::make_shared<Velmarix::FixedMotionSetting>(false);
    Velmarix::AssistantWorkingIndicator a(QStringLiteral("Still working"), 12, main, motion,
                                          [&] { return base + main.now(); });
    Velmarix::AssistantWorkingIndicator b(QStringLiteral("Still working"), 20, main, motion,
                                          [&] { return base + main.now(); });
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
    EXPECT_EQ(b.opacities(), a.opacities());
    main.advance(0.35);
    EXPECT_EQ(a.opacities(), (O{1, 0.25, 0.25}));

    motion->set(true);
    EXPECT_EQ(a.opacities(), (O{1, 1, 1}));
    EXPECT_EQ(main.pendingCount(), 0u);
    main.advance(1.9);
    EXPECT_EQ(a.opacities(), (O{1, 1, 1}));
    // Back on: the phase of the current time (1.15 + 1.9 s past phase 0 → step 8, phase 2).
    motion->set(false);
    EXPECT_EQ(a.opacities(), (O{0.25, 0.25, 1}));
    a.hide();
    b.hide();
    EXPECT_EQ(main.pendingCount(), 0u);
}

}  // namespace
