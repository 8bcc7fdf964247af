// The MCP page over a real settings model on a temporary control root,
// with the delayed writes on a manual executor.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <fstream>

#include "MCPViewsSupport.h"
#include "VelmarControl/ControlBackgroundStore.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarControl/ControlUsageGuideStore.h"
#include "VelmarPlatform/Paths.h"
#include "Velmarix/Kit/views/SettingsControls.h"
#include "Velmarix/Kit/views/SymbolIcons.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/MCPSettings/views/MCPSettingsPage.h"

namespace {

using namespace MCPViewsTesting;
using namespace Velmarix;
using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::Persona;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;
using Section = MCPSettingsView::Section;

// The short name is at most two letters: "Atlas" gives "At", and "A" stays "A" because substr()
// stops at the end. The id is new on each call, so a test that renames a project has to build it
// again with the old id.
VelmarProject project(const std::string& name, std::vector<Persona> personas = {}) {
    return VelmarProject(UUID::random(), name, name.substr(0, 2), "3DD6C9", "/tmp/" + name, "claude", 1, {},
                         std::move(personas));
}
Persona persona(const std::string& name) { return Persona(name, VelmarCore::PersonaTheme::planner, "claude", std::nullopt); }

// Picks an entry by its stored data, not by its title, so it works in each language. findData()
// gives -1 for an unknown value, which the second assert catches.
void choose(QComboBox* combo, const QString& value) {
    ASSERT_NE(combo, nullptr);
    const int index = combo->findData(value);
    ASSERT_GE(index, 0) << value.toStdString();
    combo->setCurrentIndex(index);
    // Qt emits activated() for a choice made by the user and not for setCurrentIndex(), so it is
    // emitted here to stand in for the user.
    Q_EMIT combo->activated(index);
}

// Fixture for the page tests. The view refers to the model, and the model to the executor, so they
// are declared in the opposite order of their destruction: the view goes first. `projects` must be
// filled before open(); later changes go through setProjects().
struct Page : ::testing::Test {
    VelmarTesting::TemporaryHome home;
    std::unique_ptr<VelmarOnboarding::OnboardingModel> setup = (application(), makeSetup(home));
    std::filesystem::path root = home.root() / "Control";
    VelmarPlatform::ManualExecutor executor;
    std::unique_ptr<MCPSettingsModel> model = makeModel();
    std::vector<VelmarProject> projects;
    std::unique_ptr<MCPSettingsView> view;

    Page() {
        std::filesystem::create_directories(root);
        // create_directories() leaves the mode to the umask, so it is replaced with owner-only
        // access, which the stores ask for before they write.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
    // Each call gives a model with a new store on the same folder. Replacing the model therefore
    // acts like a restart: what it shows next has to come from the files. No clock is passed in,
    // unlike in the approval tests.
    std::unique_ptr<MCPSettingsModel> makeModel() {
        return std::make_unique<MCPSettingsModel>(executor, std::make_shared<ControlPermissionStore>(root));
    }
    // The old view is destroyed only after the new one is built and assigned. A test that replaces
    // the model therefore resets the view first, so no view is left referring to a model that has
    // gone.
    MCPSettingsView& open() {
        view = std::make_unique<MCPSettingsView>(*model, projects, *setup, executor);
        view->resize(720, 900);
        view->show();
        executor.runPending();  // the load when shown
        settle();
        return *view;
    }
    void write() {
        // Lets enough virtual time pass for a delayed write to run. Without this call a change is
        // in the model but not yet in the file.
        executor.advance(0.2);
    }
    std::optional<ControlPermissions> onDisk() {
        // Reads through a store of its own, so the result comes from the file and not from what
        // the model holds. A load that fails gives nullopt.
        auto loaded = ControlPermissionStore(root).load();
        return loaded ? std::optional(*loaded) : std::nullopt;
    }
    template <typename T>
    T* find(const char* name) {
        return named<T>(*view, QString::fromLatin1(name));
    }
    void to(Section section, const std::string& scope = "global") {
        view->setSection(section);
        // The scope is set along with each section, so a call without one puts the permissions
        // part back to the global rules.
        view->setPermissionSection(scope);
        settle();
    }
};

TEST_F(Page, GlobalRulesShowTheDefaultsAndStoreAChoice) {
    open();
    to(Section::permissions);
    int rows = 0;
    for (auto tool : allControlTools) {
        // The joined name is a temporary that lives to the end of the whole statement, so its
        // c_str() stays valid during the search.
        auto* combo = find<QComboBox>(("rule-" + std::string(rawValue(tool))).c_str());
        ASSERT_NE(combo, nullptr) << rawValue(tool);
        ++rows;
        // The defaults split by kind: a tool that just reads is allowed, any other one asks.
        EXPECT_EQ(combo->currentData().toString(), isReadOnly(tool) ? "allow" : "ask") << rawValue(tool);
        EXPECT_EQ(combo->width(), 145);
    }
    // A fixed number, so a change to the list of tools is noticed here and not silently followed
    // by the loop.
    EXPECT_EQ(rows, 21);
    choose(find<QComboBox>("rule-stop_agent"), "deny");
    write();
    EXPECT_EQ(onDisk()->globalRules.at(ControlTool::stopAgent), ControlRule::deny);
    // A new page on a new model reads it back.
    view.reset();
    // The new model must find the denied rule on the disk, since nothing is carried over in memory
    // from the first one.
    model = makeModel();
    open();
    to(Section::permissions);
    EXPECT_EQ(find<QComboBox>("rule-stop_agent")->currentData().toString(), "deny");
}

TEST_F(Page, ApprovalsScopeShowsItsThreeStatesAndRevokes) {
    auto atlas = project("Atlas", {persona("Lead")});
    projects = {atlas};
    open();
    to(Section::permissions, "approvals");
    EXPECT_NE(find<QWidget>("approvals-empty"), nullptr);
    EXPECT_EQ(find<QWidget>("remembered"), nullptr);
    EXPECT_EQ(find<QWidget>("approvals-pending"), nullptr);

    const ControlPermissionGrant grant(UUID::random(), atlas.id(), UUID::random(), atlas.personas[0].id(),
                                       ControlTool::sendMessage, atlas.id(), std::nullopt);
    // Remembered through the model while the page is open, so the section has to change from empty
    // to a list on its own.
    ASSERT_TRUE(model->remember(grant));
    settle();
    EXPECT_EQ(find<QWidget>("approvals-empty"), nullptr);
    ASSERT_NE(find<QWidget>("remembered"), nullptr);
    // A grant holds ids and no names. The page looks them up among the projects it was given,
    // which is why Atlas and its persona had to be in `projects`.
    EXPECT_EQ(find<QLabel>("grant-caller")->text().toStdString(), "Atlas \u00B7 Lead");
    EXPECT_EQ(find<QLabel>("grant-target")->text().toStdString(),
              "Atlas \u00B7 " + setup->text("mcp.approval.project_channel"));

    MCPApprovalPresentation request;
    request.id = UUID::random();
    request.callerName = "Lead";
    request.callerProjectName = "Atlas";
    request.action = ControlTool::startAgent;
    // The model of this fixture has no injected clock, so the expiry is taken from the real time.
    request.expiresAt = Date::now().addingSeconds(300);
    model->setPending({request});
    settle();
    EXPECT_NE(find<QWidget>("approvals-pending"), nullptr);

    find<QPushButton>("grant-revoke")->click();
    write();
    settle();
    EXPECT_TRUE(onDisk()->grants.empty());
    EXPECT_EQ(find<QWidget>("remembered"), nullptr);
    EXPECT_EQ(find<QWidget>("approvals-empty"), nullptr);  // one still pending
}

// Widgets of one name that the page shows.
std::vector<QWidget*> shownNamed(QWidget& root, const QString& name) {
    // isVisibleTo() asks whether a widget would show if `root` did, so the result does not depend
    // on the window itself being on the screen.
    std::vector<QWidget*> out;
    for (auto* w : root.findChildren<QWidget*>(name))
        if (w->isVisibleTo(&root)) out.push_back(w);
    return out;
}

// Layout requests that reach the page's widgets: one per layout pass of a
// widget whose layout was made invalid.
struct LayoutRequests : QObject {
    QWidget& page;
    int count = 0;
    // Installed on the application, the filter sees the events of all objects and has to sort out
    // those of the page. The destructor takes it off again, so counting covers just the lifetime
    // of this object.
    explicit LayoutRequests(QWidget& page) : page(page) { QApplication::instance()->installEventFilter(this); }
    ~LayoutRequests() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            if (auto* w = qobject_cast<QWidget*>(watched); w && (w == &page || page.isAncestorOf(w))) ++count;
        // False lets each event go on to its receiver: the filter counts and does not change the
        // layout passes it measures.
        return false;
    }
};

TEST_F(Page, RevokingOneOfManyGrantsRemakesNoOtherRowAndLaysThePageOutAsOften) {
    auto atlas = project("Atlas", {persona("Lead")});
    projects = {atlas};
    // The layout passes of one revoke, among `count` grants.
    auto revokeOne = [&](int count) {
        // Starts from a saved file with the wanted number of grants and a new model, so the two
        // runs differ in nothing but the count. The grants have no persona, which matters for the
        // caller's name at the end of the test.
        auto value = ControlPermissions::initial();
        for (int i = 0; i < count; ++i)
            value.grants.emplace_back(UUID::random(), atlas.id(), UUID::random(), std::nullopt, ControlTool::sendMessage,
                                      atlas.id(), std::nullopt);
        std::filesystem::remove(root / "permissions.json");
        EXPECT_TRUE(ControlPermissionStore(root).save(value));
        view.reset();
        model = makeModel();
        open();
        to(Section::permissions, "approvals");
        EXPECT_EQ(model->value().get().grants.size(), std::size_t(count));
        const auto rows = shownNamed(*view, QStringLiteral("grant"));
        EXPECT_FALSE(rows.empty());
        // With 512 grants this shows that a grant gets its row when it comes into view and not
        // before.
        EXPECT_LT(rows.size(), 100u) << "rows are made as they come into view";
        // The card takes the page's width, whatever rows are made.
        auto* content = find<QScrollArea>("mcp-content");
        EXPECT_EQ(find<QWidget>("remembered")->width(), content->widget()->layout()->contentsRect().width());
        // Row 0 is the one to be revoked; all others on show must still be the same widgets
        // afterwards.
        std::vector<QPointer<QWidget>> kept(rows.begin() + 1, rows.end());
        QPointer<QWidget> revoked = rows.front();

        // Counting starts after the page has settled, so the passes for opening it are left out.
        LayoutRequests passes(*view);
        revoked->findChild<QPushButton*>(QStringLiteral("grant-revoke"))->click();
        settle();
        // The revoked row is really deleted here, and settle() runs again so that layout passes
        // caused by its going are counted as well.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        EXPECT_EQ(model->value().get().grants.size(), std::size_t(count - 1));
        EXPECT_TRUE(revoked.isNull());
        for (const auto& row : kept) {
            EXPECT_FALSE(row.isNull()) << "no other row is made again";
            if (row) {
                EXPECT_TRUE(row->isVisibleTo(view.get()));
            }
        }
        return passes.count;
    };
    const int fewer = revokeOne(96);
    const int more = revokeOne(512);
    // The same number of passes for 96 and for 512 grants: the work of one revoke must not grow
    // with the length of the list.
    EXPECT_EQ(fewer, more);

    // A renamed project: the names change in the rows that are there.
    const auto rows = shownNamed(*view, QStringLiteral("grant"));
    ASSERT_FALSE(rows.empty());
    std::vector<QPointer<QWidget>> before(rows.begin(), rows.end());
    // The same id under a new name. The rows are matched by id, so they have to take the new name
    // while the widgets stay.
    const VelmarProject renamed(atlas.id(), "Borealis", "Bo", "3DD6C9", "/tmp/Atlas", "claude", 1, {}, atlas.personas);
    view->setProjects({renamed});
    settle();
    for (const auto& row : before) {
        ASSERT_FALSE(row.isNull());
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("grant-caller"))->text().toStdString(),
                  "Borealis \u00B7 " + setup->text("mcp.settings.unavailable_caller"));
    }
}

TEST_F(Page, ManyPendingApprovalsAreMadeAsThePageScrolls) {
    open();
    to(Section::permissions, "approvals");
    // 256 arriving one by one while the page shows.
    std::vector<MCPApprovalPresentation> pending;
    for (int i = 0; i < 256; ++i) {
        MCPApprovalPresentation r;
        r.id = UUID::random();
        r.callerName = "Lead";
        r.callerProjectName = "Atlas";
        r.action = ControlTool::startAgent;
        r.expiresAt = Date::now().addingSeconds(300);
        pending.push_back(r);
        model->setPending(pending);
    }
    settle();
    // The search gives a plain QWidget; the cast fails with null if the widget of that name is not
    // the card list.
    auto* list = dynamic_cast<MCPApprovalCardList*>(find<QWidget>("approval-cards"));
    ASSERT_NE(list, nullptr);
    auto* content = find<QScrollArea>("mcp-content");
    ASSERT_NE(content, nullptr);
    // Cards once made stay while their requests do: the bound holds before any scrolling.
    auto expectNearTheView = [&](bool unscrolled) {
        // Compares the cards with the view at one scroll position. Each key in view must have a
        // card, and a card's timeline must run exactly when its key is in view.
        std::size_t inView = 0;
        for (const auto& key : list->keys()) {
            if (!list->inViewport(key)) continue;
            ++inView;
            EXPECT_NE(list->row(key), nullptr) << key;
        }
        const auto cards = list->cards();
        ASSERT_FALSE(cards.empty());
        int smallest = 1 << 20;
        for (auto* card : cards) {
            smallest = std::min(smallest, card->height());
            EXPECT_EQ(card->timelineRunning(), list->inViewport(MCPApprovalCardList::key(card->request().id)));
        }
        if (unscrolled) {
            // Cards in view plus one screenful. For a viewport of 800 and a smallest card of 188
            // that is 800 / 200 + 1 = 5 more than those in view.
            EXPECT_LE(cards.size(), inView + content->viewport()->height() / (smallest + 12) + 1);
        }
    };
    expectNearTheView(true);
    auto* bar = content->verticalScrollBar();
    // Jumps to the middle without the steps in between, so the cards there have to be made from
    // the scroll position alone.
    bar->setValue(bar->maximum() / 2);
    settle();
    expectNearTheView(false);
    bar->setValue(bar->maximum());
    settle();
    expectNearTheView(false);
    EXPECT_NE(list->row(MCPApprovalCardList::key(pending.back().id)), nullptr);

    // The page hidden, no card ticks.
    view->hide();
    for (auto* card : list->cards()) EXPECT_FALSE(card->timelineRunning());
}

TEST_F(Page, PersonaPolicyEditsStoreTheWholePolicyAndFollowTheGlobalRules) {
    auto a = project("A");
    auto b = project("B", {persona("P1"), persona("P2")});
    projects = {a, b};
    open();
    // Project A has no personas, so the first selection passes over it and takes the first persona
    // of B.
    EXPECT_EQ(view->selection(), (MCPPersonaSelection{b.id(), b.personas[0].id()}));
    to(Section::permissions, "personas");
    ASSERT_NE(find<QWidget>("persona-policy"), nullptr);
    EXPECT_FALSE(find<QCheckBox>("policy-coordination")->isChecked());
    EXPECT_EQ(find<QSpinBox>("policy-agents")->value(), 3);

    // The first edit stores the default policy with the change.
    find<QCheckBox>("policy-coordination")->click();
    write();
    const auto stored = onDisk()->personaPolicies.at(b.personas[0].id());
    // Just the coordination flag differs from the defaults. The limit of 3, which nobody touched,
    // is stored with it, so the stored policy is complete.
    EXPECT_EQ(stored, ControlPersonaPolicy(true, {}, {}, 3, false));

    auto* agents = find<QSpinBox>("policy-agents");
    agents->setValue(1);
    // A step down from 1 changes nothing: it is the lowest limit the box accepts, as 16 is the
    // highest further down.
    QTest::keyClick(agents, Qt::Key_Down);
    EXPECT_EQ(agents->value(), 1);
    agents->setValue(16);
    QTest::keyClick(agents, Qt::Key_Up);
    // Read from the model with no write() before it: an edit reaches the model at once, and just
    // the file waits for the delay.
    EXPECT_EQ(model->policy(b.personas[0].id()).maxConcurrentAgents, 16);

    // A foreign project on and off again.
    auto* foreign = find<QWidget>("policy-foreign");
    dynamic_cast<DisclosureChevron*>(foreign)->header()->click();
    settle();
    auto boxes = foreign->findChildren<QCheckBox*>("policy-project");
    ASSERT_EQ(boxes.size(), 1);
    // The list offers other projects alone, so B, the persona's own, is not in it.
    EXPECT_EQ(boxes[0]->text(), "A");
    boxes[0]->click();
    EXPECT_TRUE(model->policy(b.personas[0].id()).allowedProjectIDs.contains(a.id()));
    boxes[0]->click();
    EXPECT_TRUE(model->policy(b.personas[0].id()).allowedProjectIDs.empty());

    // Deny, then inherit, removes the rule; a globally denied tool keeps it.
    auto* rule = find<QWidget>("policy-rules")->findChild<QComboBox*>("policy-rule-create_task");
    choose(rule, "deny");
    EXPECT_EQ(model->policy(b.personas[0].id()).rules.at(ControlTool::createTask), ControlRule::deny);
    // "inherit" is the absence of a rule, so choosing it must erase the entry and not store a
    // value.
    choose(rule, "inherit");
    EXPECT_FALSE(model->policy(b.personas[0].id()).rules.contains(ControlTool::createTask));
    choose(rule, "allow");
    model->setGlobalRule(ControlRule::deny, ControlTool::createTask);
    settle();
    // A global deny goes before the persona's own rule, so the picker is locked. It still shows
    // "allow", and that choice counts again once the global rule is back to "ask".
    EXPECT_FALSE(rule->isEnabled());
    EXPECT_EQ(rule->currentData().toString(), "allow");
    model->setGlobalRule(ControlRule::ask, ControlTool::createTask);
    EXPECT_TRUE(rule->isEnabled());

    // Typing, then a change made elsewhere: updated in place, the same spin
    // box keeps its focus and what was typed.
    view->activateWindow();
    agents->setFocus();
    // With the old value selected, the typed 7 replaces 16 instead of being added to it.
    agents->selectAll();
    QTest::keyClicks(agents, "7");
    EXPECT_EQ(model->policy(b.personas[0].id()).maxConcurrentAgents, 7);
    // Backspace removes the 7, then 1 is typed, so the box holds 1 when the change from elsewhere
    // arrives.
    QTest::keyClicks(agents, "\b1");
    QPointer<QSpinBox> same = agents;
    model->setEnabled(true);
    settle();
    ASSERT_FALSE(same.isNull());
    // A page that rebuilt its controls on each model change would give another box here and lose
    // the focus in the middle of typing.
    EXPECT_EQ(find<QSpinBox>("policy-agents"), same.data());
    EXPECT_EQ(agents->value(), 1);
    EXPECT_EQ(find<QLabel>("policy-agents-label")->text().toStdString(), setup->text("mcp.settings.max_agents", "1"));

    // The selected persona is deleted: the project's first one is chosen.
    b.personas.erase(b.personas.begin());
    view->setProjects({a, b});
    EXPECT_EQ(view->selection(), (MCPPersonaSelection{b.id(), b.personas[0].id()}));
    // With the whole project gone the selection falls back to A, which has no persona to select.
    view->setProjects({a});
    EXPECT_EQ(view->selection(), (MCPPersonaSelection{a.id(), std::nullopt}));
}

TEST_F(Page, GuideEditorSavesResetsAndKeepsDrafts) {
    open();
    to(Section::guides);
    auto* editor = find<QPlainTextEdit>("guide-editor");
    ASSERT_NE(editor, nullptr);
    // A default-constructed set holds the built-in texts, which serve as the reference for the
    // first display and for the reset.
    const ControlUsageGuides builtIn;
    EXPECT_EQ(editor->toPlainText().toStdString(), builtIn.text("claude", ControlUsageGuideRole::persona));
    EXPECT_EQ(find<QLabel>("guide-status")->text().toStdString(), setup->text("mcp.guides.default"));
    EXPECT_FALSE(find<QPushButton>("guide-save")->isEnabled());

    // QPlainTextEdit's toPlainText() turns a no-break space into an ordinary one. The file is
    // compared with U+00A0 still in place, so saving must take the text from the editor in a way
    // that keeps it.
    editor->setPlainText(QStringLiteral("Use the\u00A0ledger."));
    EXPECT_EQ(find<QLabel>("guide-status")->text().toStdString(), setup->text("mcp.guides.unsaved"));
    find<QPushButton>("guide-save")->click();
    write();
    EXPECT_EQ(ControlUsageGuideStore(root).load()->text("claude", ControlUsageGuideRole::persona), "Use the\u00A0ledger.");
    EXPECT_EQ(find<QLabel>("guide-status")->text().toStdString(), setup->text("mcp.guides.customized"));

    // A draft on codex:agent survives a visit to gemini:persona.
    choose(find<QComboBox>("guide-harness"), "codex");
    choose(find<QComboBox>("guide-role"), "agent");
    // Left unsaved on purpose. The draft belongs to this pair of harness and role, so the next
    // pair must show its own default text and status.
    editor->setPlainText(QStringLiteral("Draft"));
    choose(find<QComboBox>("guide-harness"), "gemini");
    choose(find<QComboBox>("guide-role"), "persona");
    EXPECT_EQ(find<QLabel>("guide-status")->text().toStdString(), setup->text("mcp.guides.default"));
    choose(find<QComboBox>("guide-harness"), "codex");
    choose(find<QComboBox>("guide-role"), "agent");
    // The draft comes back with its unsaved status, although the same editor has shown another
    // guide in between.
    EXPECT_EQ(editor->toPlainText(), "Draft");
    EXPECT_EQ(find<QLabel>("guide-status")->text().toStdString(), setup->text("mcp.guides.unsaved"));

    // Reset brings the built-in text back.
    choose(find<QComboBox>("guide-harness"), "claude");
    choose(find<QComboBox>("guide-role"), "persona");
    find<QPushButton>("guide-reset")->click();
    write();
    EXPECT_EQ(editor->toPlainText().toStdString(), builtIn.text("claude", ControlUsageGuideRole::persona));
    // After a reset the stored guide must no longer count as customized; showing the built-in text
    // in the editor is not enough.
    EXPECT_FALSE(ControlUsageGuideStore(root).load()->isCustomized("claude", ControlUsageGuideRole::persona));
}

TEST_F(Page, AFailedLoadOffersRetryAndKeepsTheSwitchOff) {
    {
        // Well-formed JSON, but with a limit of 99 agents where the page allows 1 to 16. The whole
        // load has to fail, and the `enabled` in the file must not turn anything on.
        std::ofstream(root / "permissions.json") << R"({"enabled":true,"globalRules":{},"personaPolicies":{)"
                                                    R"("00000000-0000-0000-0000-000000000001":{"coordinationEnabled":true,)"
                                                    R"("rules":{},"allowedProjectIDs":[],"maxConcurrentAgents":99,)"
                                                    R"("controlsAllNormalAgents":false}},"grants":[]})";
    }
    // The mode is set outright, so it does not depend on the umask the test runs under.
    std::filesystem::permissions(root / "permissions.json", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    open();
    EXPECT_EQ(model->errorKey.get(), "mcp.settings.load_error");
    ASSERT_NE(find<QWidget>("mcp-error"), nullptr);
    ASSERT_NE(find<QPushButton>("mcp-retry"), nullptr);
    // Until a load has worked the switch is locked, so the user cannot change settings whose
    // stored state is unknown.
    EXPECT_FALSE(find<QCheckBox>("mcp-enable")->isEnabled());

    // The user mends the file.
    std::filesystem::remove(root / "permissions.json");
    auto saved = ControlPermissionStore(root).save(ControlPermissions::initial());
    ASSERT_TRUE(saved);
    find<QPushButton>("mcp-retry")->click();
    EXPECT_FALSE(model->loaded().get());  // posted, not inside the click
    // Runs the load that the click posted. The error and its button go away with it and the switch
    // is released.
    executor.runPending();
    settle();
    EXPECT_TRUE(model->loaded().get()) << model->errorKey.get().value_or("-") << " " << ControlPermissionStore(root).load().has_value();
    EXPECT_EQ(find<QWidget>("mcp-error"), nullptr);
    EXPECT_TRUE(find<QCheckBox>("mcp-enable")->isEnabled());
}

TEST_F(Page, BackgroundModeReachesTheFileAndThePendingHalfListsItems) {
    open();
    to(Section::background);
    choose(find<QComboBox>("background-mode"), "notifyOnly");
    write();
    EXPECT_EQ(ControlBackgroundSettingsStore(root).load()->mode, ControlBackgroundMode::notifyOnly);

    // Set directly on the model, so the list can be tested without a host that delivers work.
    model->pendingBackground.set({{UUID::random(), "AT2", "Atlas", "task_result", "queued"},
                                  {UUID::random(), "AT3", "Atlas", "task_assigned", "waiting"}});
    auto* segments = dynamic_cast<SettingsSegmentedControl*>(find<QWidget>("background-segments"));
    ASSERT_NE(segments, nullptr);
    auto* pending = segments->segment(QStringLiteral("pending"));
    // The segment's title carries the number of waiting items and follows the model even while the
    // other half is shown.
    EXPECT_EQ(pending->text().toStdString(), setup->text("mcp.background.pending") + " (2)");
    pending->click();
    executor.runPending();
    settle();
    auto rows = view->findChildren<QWidget*>("background-item");
    ASSERT_EQ(rows.size(), 2);
    auto symbols = view->findChildren<QWidget*>("background-symbol");
    ASSERT_EQ(symbols.size(), 2);
    // The symbol depends on the kind of item: a task result gets the bubble with the check mark,
    // an assigned task the pair of bubbles. The children are found in the order of the items.
    EXPECT_EQ(dynamic_cast<SymbolView*>(symbols[0])->symbol(), "checkmark.bubble");
    EXPECT_EQ(dynamic_cast<SymbolView*>(symbols[1])->symbol(), "bubble.left.and.bubble.right");
    EXPECT_TRUE(visibleTexts(*view).contains(QStringLiteral("Atlas \u00B7 AT2")));
}

TEST_F(Page, OverviewReviewButtonOpensThePendingApprovals) {
    open();
    EXPECT_NE(view->findChild<QWidget*>("mcp.experimentalNotice"), nullptr);
    // With nothing to review the button is not there at all, so its coming depends on the model's
    // change below.
    EXPECT_EQ(find<QPushButton>("mcp-review"), nullptr);
    std::vector<MCPApprovalPresentation> three;
    for (int i = 0; i < 3; ++i) {
        MCPApprovalPresentation r;
        r.id = UUID::random();
        r.callerName = "Lead";
        r.callerProjectName = "Atlas";
        r.expiresAt = Date::now().addingSeconds(300);
        three.push_back(r);
    }
    model->setPending(three);
    settle();
    ASSERT_NE(find<QPushButton>("mcp-review"), nullptr);
    EXPECT_EQ(find<QPushButton>("mcp-review")->text(), "Review 3 pending approvals");
    find<QPushButton>("mcp-review")->click();
    // The change of section is checked after the posted work has run. The button has to set both
    // the section and the scope within it.
    executor.runPending();
    settle();
    EXPECT_EQ(view->section(), Section::permissions);
    EXPECT_EQ(view->permissionSection(), "approvals");
    // The notice belongs to the overview and must have gone with it.
    EXPECT_EQ(view->findChild<QWidget*>("mcp.experimentalNotice"), nullptr);
}

}  // namespace

namespace {

TEST_F(Page, AnUnusableControlFolderGivesTheSaveErrorsAndRetryWritesAgain) {
    open();
    // Only a private folder is written to, even by root.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::replace);
    to(Section::permissions);
    choose(find<QComboBox>("rule-stop_agent"), "deny");
    write();
    settle();
    EXPECT_EQ(model->errorKey.get(), "mcp.settings.save_error");
    ASSERT_NE(find<QWidget>("mcp-error"), nullptr);
    // The general retry loads the settings again, and they are loaded already. The failed rule
    // shows an error without that button, unlike the guide and the background part, which each
    // have a retry of their own.
    EXPECT_EQ(find<QPushButton>("mcp-retry"), nullptr) << "no retry once loaded";

    to(Section::guides);
    find<QPlainTextEdit>("guide-editor")->setPlainText(QStringLiteral("Mine"));
    find<QPushButton>("guide-save")->click();
    write();
    settle();
    // Guides and background mode keep their errors under separate keys, so one can be put right
    // while the other still shows.
    EXPECT_EQ(model->guideErrorKey().get(), "mcp.guides.save_error");
    ASSERT_NE(find<QPushButton>("guide-retry"), nullptr);

    to(Section::background);
    choose(find<QComboBox>("background-mode"), "off");
    write();
    settle();
    EXPECT_EQ(model->backgroundErrorKey().get(), "mcp.background.save_error");
    ASSERT_NE(find<QPushButton>("background-retry"), nullptr);

    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // The folder is private again, and the retry has to write the mode chosen before, without the
    // user choosing it a second time.
    find<QPushButton>("background-retry")->click();
    executor.runPending();
    settle();
    EXPECT_FALSE(model->backgroundErrorKey().get().has_value());
    EXPECT_EQ(find<QPushButton>("background-retry"), nullptr);
    EXPECT_EQ(ControlBackgroundSettingsStore(root).load()->mode, ControlBackgroundMode::off);
    to(Section::guides);
    find<QPushButton>("guide-retry")->click();
    executor.runPending();
    settle();
    EXPECT_FALSE(model->guideErrorKey().get().has_value());
    // The guide text survived both the failed write and the visit to another section, and the
    // retry saves it.
    EXPECT_EQ(ControlUsageGuideStore(root).load()->text("claude", ControlUsageGuideRole::persona), "Mine");
}

TEST_F(Page, AnOpenPickerSurvivesAChangeMadeElsewhere) {
    open();
    to(Section::permissions);
    auto* combo = find<QComboBox>("rule-create_task");
    combo->showPopup();
    // The popup can take some time to appear, so the test waits up to five seconds before it
    // changes the model.
    ASSERT_TRUE(pump([&] { return combo->view()->isVisible(); }, std::chrono::seconds(5)));
    // Two changes that have nothing to do with the open picker. A page that made its rows again
    // would close the popup and lose the user's place in it.
    model->setGlobalRule(ControlRule::deny, ControlTool::stopAgent);
    model->setEnabled(true);
    settle();
    EXPECT_TRUE(combo->view()->isVisible());
    EXPECT_EQ(find<QComboBox>("rule-create_task"), combo);
    // The other picker did take the new rule, so the page was updated and not merely left alone
    // while the popup was open.
    EXPECT_EQ(find<QComboBox>("rule-stop_agent")->currentData().toString(), "deny");
    combo->hidePopup();
}

TEST_F(Page, GermanTabsAndSegmentsUseTheirInlinePairs) {
    // Set before the page is opened, so the tabs and segments are built in German from the start.
    setup->setLanguage(VelmarOnboarding::AppLanguage::german);
    open();
    EXPECT_TRUE(view->findChild<QWidget*>("mcp-tabs") != nullptr);
    to(Section::background);
    auto* segments = dynamic_cast<SettingsSegmentedControl*>(find<QWidget>("background-segments"));
    ASSERT_NE(segments, nullptr);
    EXPECT_EQ(segments->segment(QStringLiteral("behavior"))->text(), "Verhalten");
    EXPECT_EQ(segments->accessibleName(), "Hintergrundarbeit");
    // The count is shown for an empty list too, as "(0)".
    EXPECT_EQ(segments->segment(QStringLiteral("pending"))->text().toStdString(),
              setup->text("mcp.background.pending") + " (0)");
    // Leaving the section and coming back shows the behaviour half again.
    segments->segment(QStringLiteral("pending"))->click();
    // Runs the posted work so that the pending half is really selected before the section is left.
    executor.runPending();
    to(Section::overview);
    to(Section::background);
    // The mode picker is part of the behaviour half, so finding it shows which half came back.
    EXPECT_NE(find<QComboBox>("background-mode"), nullptr);
}

}  // namespace
