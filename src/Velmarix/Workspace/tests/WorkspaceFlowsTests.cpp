// The workspace's flows without tmux: the control plane's start-up with a
// fake host, the quit flush on the virtual clock, the refused start_agent
// data, key routing, the overview's keyboard over synthetic card frames,
// notification activation and the restart and deletion requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../../VelmarRuntime/tests/SessionFields.h"
#include "Velmarix/Hotkeys/HotkeyStore.h"
#include "Velmarix/ControlHost/MCPControlArguments.h"
#include "Velmarix/MCPSettings/MCPSettingsModel.h"
#include "Velmarix/Workspace/WorkspaceControlBridge.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::HotkeyAction;
using Velmarix::HotkeyBinding;
using Velmarix::OverviewProjectTool;
using Velmarix::OverviewSelection;
using Velmarix::WorkspaceKeyEvent;
using Velmarix::WorkspaceShortcut;
using VelmarTerminal::PaneRect;
using VelmarTerminal::TerminalWorkspaceTab;

constexpr std::uint64_t Sh = HotkeyBinding::shift;
constexpr std::uint64_t Ct = HotkeyBinding::control;
constexpr std::uint64_t Op = HotkeyBinding::option;
constexpr std::uint64_t Cm = HotkeyBinding::command;
constexpr Velmarix::WorkspaceWindow mainWindow = 1;

WorkspaceKeyEvent key(std::uint16_t code, std::uint64_t flags = 0, bool repeat = false) {
    return WorkspaceKeyEvent::keyDown(code, flags, repeat, mainWindow);
}

VelmarProject projectNamed(const std::string& name, std::vector<AgentSession> sessions = {},
                           std::vector<VelmarCore::Persona> personas = {}) {
    return VelmarProject(UUID::random(), name, name.substr(0, 3), "3366FF", "/src/" + name, "claude", 1,
                         std::move(sessions), std::move(personas));
}

AgentSession sessionNumbered(std::int64_t number, std::optional<UUID> persona = std::nullopt,
                             std::optional<VelmarCore::ProjectSessionKind> kind = std::nullopt) {
    VelmarRuntimeTesting::SessionFields s;
    s.number = number;
    s.runtimePath = "/usr/bin/tmux";
    s.shellPath = "/bin/sh";
    s.harnessPath = "/bin/true";
    s.harnessID = "claude";
    s.personaID = persona;
    s.kind = kind;
    return s.build();
}

class FakeHost : public Velmarix::WorkspaceControlHost {
public:
    int starts = 0;
    int cancels = 0;
    bool failStart = false;
    bool effect = false;
    bool stopped = false;
    bool accepting_ = false;
    bool serving_ = false;

    void start(std::function<void(std::expected<void, Failure>)> done) override {
        ++starts;
        if (stopped || serving_) return done({});
        if (failStart) return done(std::unexpected(Failure("unavailable", "Permission settings are unavailable")));
        serving_ = accepting_ = true;
        done({});
    }
    void stop(std::function<void()> done) override {
        stopped = true;
        serving_ = accepting_ = false;
        if (done) done();
    }
    bool accepting() const override { return accepting_; }
    void setAccepting(bool accepting) override {
        if (accepting && (!serving_ || stopped)) return;
        accepting_ = accepting;
    }
    bool effectInFlight() const override { return effect; }
    bool serving() const override { return serving_; }
    void cancelBackgroundWork() override { ++cancels; }
    void clearBackgroundFrames() override {}
    void beginBackgroundResourceChange(const UUID&) override {}
    std::expected<void, Failure> resourceClosed(const UUID&, const UUID&) override { return {}; }
    void endBackgroundResourceChange(const UUID&) override {}
    bool backgroundSuppressed(const UUID&) const override { return false; }
};

class FakeFocus : public Velmarix::WorkspaceFocus {
public:
    bool sheet = false;
    bool text = false;
    int cleared = 0;
    bool sheetAttached(Velmarix::WorkspaceWindow) const override { return sheet; }
    bool mainWindowSheetAttached() const override { return sheet; }
    bool textEditingFocused(Velmarix::WorkspaceWindow) const override { return text; }
    std::optional<Velmarix::WorkspaceWindow> activeWindow() const override { return mainWindow; }
    bool clearFocus(Velmarix::WorkspaceWindow) override {
        ++cleared;
        return true;
    }
};

// The sidebar's hold on the keyboard: the handoff takes focus when asked; the
// holder before it cannot take the keyboard back.
class FakeKeyboardWindows : public Velmarix::NotificationKeyboardWindows {
public:
    Velmarix::NotificationFocusHolder focus;
    struct Lost : Velmarix::RememberedFocus {
        bool windowItself() const override { return false; }
        bool restorable(Velmarix::WorkspaceWindow) const override { return false; }
        bool restore() override { return false; }
    };
    bool exists(Velmarix::WorkspaceWindow w) const override { return w == mainWindow; }
    std::optional<Velmarix::WorkspaceWindow> windowOf(const Velmarix::NotificationKeyboardButton&) const override {
        return mainWindow;
    }
    bool isKey(Velmarix::WorkspaceWindow w) const override { return w == mainWindow; }
    bool hasSheet(Velmarix::WorkspaceWindow) const override { return false; }
    Velmarix::NotificationFocusHolder holder(Velmarix::WorkspaceWindow) const override { return focus; }
    std::shared_ptr<Velmarix::RememberedFocus> remember(Velmarix::WorkspaceWindow) override {
        return std::make_shared<Lost>();
    }
    bool focusHandoff(Velmarix::WorkspaceWindow) override {
        focus.kind = Velmarix::NotificationFocusHolder::Kind::handoff;
        return true;
    }
    bool focusButton(Velmarix::WorkspaceWindow, Velmarix::NotificationKeyboardButton&) override { return false; }
    bool clearFocus(Velmarix::WorkspaceWindow) override {
        focus = {};
        return true;
    }
    int installMouseMonitor(MouseDown) override { return 1; }
    void removeMouseMonitor(int) override {}
};

struct Notes : Velmarix::ProjectNotesModel {
    bool succeeds = true;
    void flush(std::function<void(bool)> done) override { done(succeeds); }
};
struct Editor : Velmarix::ProjectEditorModel {
    bool succeeds = true;
    void flush(std::function<void(bool)> done) override { done(succeeds); }
};
struct Applets : Velmarix::AppletWorkspaceModel {
    int resumed = 0;
    void resumeAfterCancelledQuit() override { ++resumed; }
};

// The models over a projects file, with fakes for the host, the windows and
// the flushing models.
struct Flows {
    VelmarRuntimeTesting::LauncherFixture f;
    VelmarPlatform::ManualExecutor main;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
    FakeKeyboardWindows keyboardWindows;
    std::shared_ptr<Notes> notes = std::make_shared<Notes>();
    std::shared_ptr<Editor> editor = std::make_shared<Editor>();
    std::shared_ptr<Applets> applets = std::make_shared<Applets>();
    std::shared_ptr<Velmarix::HotkeyStore> hotkeys;
    int hostsMade = 0;
    std::optional<Velmarix::WorkspaceControlHostParts> parts;
    std::shared_ptr<VelmarOnboarding::OnboardingModel> setup;
    bool canUse = true;
    std::unique_ptr<Models> m;

    explicit Flows(const std::vector<VelmarProject>& projects = {}, bool load = true) {
        const auto file = VelmarPlatform::applicationSupportDirectory() / "projects.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << VelmarCore::encodeJSON(VelmarCore::encode(projects));
        hotkeys = std::make_shared<Velmarix::HotkeyStore>(
            VelmarPlatform::UserDefaults(f.home.configHome() / "Velmarix/defaults.json"));
        setup = std::shared_ptr<VelmarOnboarding::OnboardingModel>(makeSetup(f.home));
        m = std::make_unique<Models>(f, main, Velmarix::ProjectOverviewModel::Dependencies{},
                                     [this](Velmarix::WorkspaceModel::Dependencies& d) {
                                         d.sheetPresented = nullptr;
                                         d.focus = focus;
                                         d.notes = notes;
                                         d.editor = editor;
                                         d.applets = applets;
                                         d.hotkeys = hotkeys;
                                         d.controlRoot = f.controlRoot;
                                         d.makeControlHost = [this](const Velmarix::WorkspaceControlHostParts& p) {
                                             ++hostsMade;
                                             parts = p;
                                             return host;
                                         };
                                     });
        m->workspace->notificationKeyboard().windows = &keyboardWindows;
        if (!load) return;
        bool done = false;
        m->overview->refresh([&] { done = true; });
        m->pump([&] { return done; });
        m->organization->load(m->overview->projects());
        main.runPending();
    }
    Velmarix::WorkspaceModel& w() { return *m->workspace; }
    void startControl() {
        w().startControl(setup, [this] { return canUse; });
        main.runPending();
    }
    std::shared_ptr<Velmarix::MCPControlWorkspace> bridge() { return parts ? parts->workspace.lock() : nullptr; }
    // Marks sessions live as a status refresh would.
    void live(const VelmarProject& project, std::set<std::string> names) {
        m->overview->replaceActive({{project.id(), std::move(names)}});
    }
    std::optional<bool> quit() {
        auto result = std::make_shared<std::optional<bool>>();
        w().flushBeforeQuit([result](bool ok) { *result = ok; });
        main.runPending();
        quitResult = result;
        return *result;
    }
    std::shared_ptr<std::optional<bool>> quitResult;
};

// ---- control plane ------------------------------------------------------------------------------

TEST(WorkspaceControl, OneHostStartedOnceWithItsGuideAndReadinessGates) {
    Flows o;
    o.startControl();
    o.startControl();
    EXPECT_EQ(o.hostsMade, 1);
    EXPECT_EQ(o.host->starts, 1);
    EXPECT_TRUE(o.host->serving());
    ASSERT_TRUE(o.parts);
    EXPECT_EQ(o.parts->controlRoot, o.f.controlRoot);
    EXPECT_EQ(o.parts->appletPackages, o.w().applets().service().root / "packages");
    EXPECT_EQ(o.parts->build, "development");
    EXPECT_FALSE(o.parts->version.empty());
    ASSERT_TRUE(o.parts->ledger);

    auto bridge = o.bridge();
    ASSERT_TRUE(bridge);
    EXPECT_FALSE(bridge->ready()) << "onboarding not complete";
    o.setup->completed.set(true);
    EXPECT_TRUE(bridge->ready());
    o.canUse = false;
    EXPECT_FALSE(bridge->ready());
    o.canUse = true;
    o.host->effect = true;
    o.w().flushBeforeQuit([](bool) {});
    o.main.runPending();
    EXPECT_FALSE(bridge->ready()) << "preparing to quit";
    o.host->effect = false;
    o.main.advance(0.2);

    // The workspace of a project in no named workspace.
    const auto id = UUID::random();
    const auto answer = bridge->workspace(id);
    EXPECT_EQ(answer.at("name").stringValue(), "Global");
    EXPECT_EQ(answer.at("workspaceID").stringValue(), VelmarCore::NamedWorkspace::globalID.uuidString());
}

TEST(WorkspaceControl, AFailedStartShowsTheLoadErrorAndAPermissionChangeRetries) {
    Flows o;
    o.host->failStart = true;
    o.startControl();
    auto* settings = o.w().mcpSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->errorKey.get(), "mcp.settings.load_error");
    o.host->failStart = false;
    ASSERT_TRUE(settings->onChange);
    settings->onChange(VelmarControl::ControlPermissions::initial());
    o.main.runPending();
    EXPECT_EQ(o.host->starts, 2);
    EXPECT_TRUE(o.host->serving());
    EXPECT_EQ(o.host->cancels, 1);
    // Serving: a change only cancels background work.
    settings->onChange(VelmarControl::ControlPermissions::initial());
    o.main.runPending();
    EXPECT_EQ(o.host->starts, 2);
    EXPECT_EQ(o.host->cancels, 2);
    // Background delivery switched off cancels; automatic does not.
    VelmarControl::ControlBackgroundSettings off;
    off.mode = VelmarControl::ControlBackgroundMode::off;
    settings->onBackgroundChange(off);
    VelmarControl::ControlBackgroundSettings automatic;
    automatic.mode = VelmarControl::ControlBackgroundMode::automatic;
    settings->onBackgroundChange(automatic);
    EXPECT_EQ(o.host->cancels, 3);
}

TEST(WorkspaceControl, HostileStartAgentDataIsRefusedAndNothingLaunches) {
    const auto project = projectNamed("Web");
    Flows o({project});
    o.startControl();
    o.setup->completed.set(true);
    auto bridge = o.bridge();
    const VelmarCore::AgentControlProvenance provenance(UUID::random(), UUID::random(), "Lead", UUID::random(),
                                                        std::nullopt, VelmarCore::Date::now());
    struct Case {
        std::optional<std::string> harness;
        std::string instructions;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {"bogus", "Fix the build", "$(touch /tmp/pwned)"},
        {"bogus", "Fix the build", std::nullopt},
        {"claude; rm -rf ~", "Fix the build", std::nullopt},
        {"claude", "Fix the build", "a\nb; reboot"},
        {"claude", "Fix \x1b]0;title\x07 the build", std::nullopt},
        {"claude", "   ", std::nullopt},
        {"OpenCode", "Fix the build", std::nullopt},
    };
    for (const auto& c : cases) {
        auto launched = bridge->launch(project, c.harness, provenance, c.instructions, c.name);
        ASSERT_FALSE(launched) << c.instructions;
        EXPECT_TRUE(launched.error().hasCode("invalid_request")) << launched.error().description();
        // The host's validator gives the same answer for the same request.
        VelmarControl::JSONObject values{{"instructions", VelmarControl::JSONValue::string(c.instructions)}};
        if (c.harness) values.emplace("harnessID", VelmarControl::JSONValue::string(*c.harness));
        if (c.name) values.emplace("name", VelmarControl::JSONValue::string(*c.name));
        EXPECT_FALSE(Velmarix::MCPControlArguments::make(VelmarControl::ControlTool::startAgent, values));
    }
    o.main.runPending();
    EXPECT_TRUE(o.m->overview->starting().empty());
    EXPECT_TRUE(o.m->overview->projects().front().sessions.empty());
    EXPECT_TRUE(o.m->store->load()->front().sessions.empty());
}

TEST(WorkspaceControl, EndingAnUnknownSessionTouchesNothing) {
    Flows o;
    o.startControl();
    std::optional<std::expected<void, VelmarControl::ControlFailure>> outcome;
    o.w().endResourceSession(UUID::random(), UUID::random(), [&](auto result) { outcome = result; });
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), VelmarControl::ControlFailure("unavailable", "The resource is unavailable"));
}

// ---- quit ----------------------------------------------------------------------------------------------

TEST(WorkspaceQuit, AnEffectThatEndsAfterTwoSecondsLetsTheQuitGoOn) {
    Flows o;
    o.startControl();
    o.host->effect = true;
    EXPECT_FALSE(o.quit());
    EXPECT_TRUE(o.w().preparingToQuit());
    EXPECT_FALSE(o.host->accepting());
    EXPECT_EQ(o.host->cancels, 1);
    o.main.advance(2.0);
    EXPECT_FALSE(*o.quitResult);
    o.host->effect = false;
    o.main.advance(0.1);
    EXPECT_EQ(*o.quitResult, true);
    EXPECT_TRUE(o.host->stopped);
    EXPECT_TRUE(o.w().preparingToQuit());
    EXPECT_FALSE(o.w().persistenceEnabled());
}

TEST(WorkspaceQuit, AnEffectPastThirtySecondsCancelsTheQuitAndTheHostAcceptsAgain) {
    Flows o;
    o.startControl();
    o.host->effect = true;
    o.quit();
    o.main.advance(29.9);
    EXPECT_FALSE(*o.quitResult);
    o.main.advance(0.2);
    EXPECT_EQ(*o.quitResult, false);
    EXPECT_FALSE(o.host->stopped);
    EXPECT_TRUE(o.host->accepting());
    EXPECT_FALSE(o.w().preparingToQuit());
    EXPECT_EQ(o.applets->resumed, 1);
}

TEST(WorkspaceQuit, FlushFailuresShowTheirViewsAndCancelOnce) {
    {
        Flows o;  // no host: no wait
        EXPECT_EQ(o.quit(), true);
    }
    {
        Flows o;
        o.host->failStart = true;
        o.startControl();  // built, never serving
        o.notes->succeeds = false;
        EXPECT_EQ(o.quit(), false);
        EXPECT_FALSE(o.w().preparingToQuit());
        EXPECT_FALSE(o.host->accepting());
        EXPECT_EQ(o.m->terminals->selectedTab(), TerminalWorkspaceTab::overview) << "no failed draft: nothing opens";
        EXPECT_EQ(o.applets->resumed, 1);
    }
    const auto project = projectNamed("Web");
    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("notes.save_failed")}) {
        Flows o({project});
        o.notes->succeeds = false;
        o.notes->failedDraftProject.set(project);
        o.notes->errorKey.set(key);
        o.editor->succeeds = false;
        o.editor->open(project, std::nullopt, false);
        EXPECT_EQ(o.quit(), false);
        EXPECT_EQ(o.notes->project()->id(), project.id());
        EXPECT_EQ(o.notes->errorKey.get(), key.value_or("notes.error"));
        // The editor's failure came second and shows last.
        EXPECT_EQ(o.m->terminals->selectedTab(), TerminalWorkspaceTab::editor);
        EXPECT_TRUE(o.m->terminals->editorTabAvailable()) << "the editor still has its project";
    }
}

// Once the quit begins, the status pass under way ends before its next
// batch and a pass asked meanwhile reads nothing: each batch would hold up
// the quit's own steps on the main thread to resolve notifications no one
// would see. After a cancelled quit the next pass reads them all.
TEST(WorkspaceQuit, StatusPassesHoldWhileTheQuitIsPrepared) {
    std::vector<VelmarProject> projects;
    for (int i = 0; i < 200; ++i) projects.push_back(projectNamed("P" + std::to_string(i)));
    Flows o(projects);
    o.startControl();
    // A notification of each project whose agent is gone: a pass resolves it.
    auto& toasts = *o.m->toasts;
    for (auto project : projects) {
        project.sessions.push_back(sessionNumbered(1));
        toasts.observe(project, {{project.sessions[0].tmuxName(), VelmarCore::AgentStatus::completed}});
    }
    ASSERT_EQ(toasts.unresolved().size(), 200u);

    // The quit begins after the pass's first batch, as a signal would.
    o.host->effect = true;
    std::optional<bool> quit;
    auto begin = toasts.unresolvedChanged.connect([&] {
        if (o.w().preparingToQuit() || quit) return;
        o.main.post([&] { o.w().flushBeforeQuit([&](bool ok) { quit = ok; }); });
    });
    const auto pass = [&] {
        bool done = false;
        o.m->overview->refresh([&] { done = true; });
        o.main.runPending();
        return done;
    };
    EXPECT_TRUE(pass());
    ASSERT_TRUE(o.w().preparingToQuit());
    const std::size_t left = 200 - Velmarix::ProjectOverviewModel::statusBatch;
    EXPECT_EQ(toasts.unresolved().size(), left);
    EXPECT_TRUE(pass());
    EXPECT_EQ(toasts.unresolved().size(), left);

    o.main.advance(30.2);
    EXPECT_EQ(quit, false);
    EXPECT_FALSE(o.w().preparingToQuit());
    begin.reset();
    EXPECT_TRUE(pass());
    EXPECT_TRUE(toasts.unresolved().empty());
}

// ---- keys ------------------------------------------------------------------------------------------------

TEST(WorkspaceKeys, ShortcutsAcceptedByContext) {
    Flows o;
    auto& w = o.w();
    auto& palette = w.palette();
    using S = WorkspaceShortcut;
    auto accepts = [&](S s) { return w.acceptsShortcut(s, mainWindow); };
    for (WorkspaceShortcut s : {S::overview, S::notes, S::notifications, S::palette, S::settings, S::detach, S::focus, S::configureAgent,
                   S::paneLeft, S::nextTab})
        EXPECT_TRUE(accepts(s)) << s.name();
    EXPECT_FALSE(accepts(S::applets)) << "no applet enabled";
    EXPECT_FALSE(accepts(S::newAgent)) << "not on the project tab";
    palette.setPresented(true);
    for (WorkspaceShortcut s : {S::detach, S::focus, S::previousTab, S::configureAgent, S::paneLeft}) EXPECT_FALSE(accepts(s)) << s.name();
    EXPECT_TRUE(accepts(S::palette));
    palette.setPresented(false);
    w.setProjectSearchFocused(true);
    EXPECT_FALSE(accepts(S::paneLeft)) << "the search field keeps its arrows";
    w.setProjectSearchFocused(false);
    o.focus->text = true;
    EXPECT_FALSE(accepts(S::paneDown));
    o.focus->text = false;
    o.focus->sheet = true;
    EXPECT_FALSE(accepts(S::overview));
    o.focus->sheet = false;
    o.hotkeys->isRecording.set(true);
    EXPECT_FALSE(accepts(S::overview));
    EXPECT_FALSE(w.handleContentKey(key(45, Op | Cm)));
}

TEST(WorkspaceKeys, TheNotificationsKeyOpensTheSidebarWithTheKeyboard) {
    Flows o;
    auto& w = o.w();
    w.setNotificationsPresented(false);
    w.palette().setPresented(true);
    const auto revision = w.workspaceNavigationRevision();
    EXPECT_TRUE(w.handleContentKey(key(45, Op | Cm)));
    EXPECT_FALSE(w.palette().presented());
    EXPECT_TRUE(w.notificationsPresented());
    EXPECT_TRUE(w.notificationKeyboard().active());
    EXPECT_TRUE(w.notificationKeyboard().ownsKeyboard(mainWindow));
    EXPECT_GT(w.workspaceNavigationRevision(), revision + 1) << "opening and the sidebar's begin";
    // Tab moves inside the sidebar; a tab shortcut ends its hold and goes on to the tab.
    EXPECT_TRUE(w.handleContentKey(key(48)));
    EXPECT_FALSE(w.handleContentKey(key(20, Op | Cm)));
    EXPECT_FALSE(w.notificationKeyboard().active());
    // A repeat or a busy palette: consumed, nothing changes.
    w.setNotificationsPresented(false);
    EXPECT_TRUE(w.handleContentKey(key(45, Op | Cm, true)));
    w.palette().setBusy(true);
    EXPECT_TRUE(w.handleContentKey(key(45, Op | Cm)));
    EXPECT_FALSE(w.notificationsPresented());
}

TEST(WorkspaceKeys, ConfigureAgentAndTerminalKeysWithoutAPane) {
    const VelmarCore::Persona persona("P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const auto session = sessionNumbered(1);
    const auto project = projectNamed("Web", {session});
    Flows o({project});
    auto& w = o.w();
    EXPECT_TRUE(w.handleContentKey(key(17, Sh | Op | Cm)));
    EXPECT_FALSE(w.agentCreationProject()) << "no selection: consumed, no sheet";
    w.setOverviewSelection(OverviewSelection::session(project.id(), session.id()));
    const auto revision = w.workspaceNavigationRevision();
    EXPECT_TRUE(w.handleContentKey(key(17, Sh | Op | Cm)));
    ASSERT_TRUE(w.agentCreationProject());
    EXPECT_EQ(w.agentCreationProject()->id(), project.id());
    EXPECT_EQ(w.workspaceNavigationRevision(), revision + 1);
    ASSERT_TRUE(w.agentCreationLaunch());
    EXPECT_EQ(w.agentCreationLaunch()->destination, Velmarix::SessionLaunchContext::Destination::solo);
    EXPECT_EQ(w.agentCreationLaunch()->navigation, w.navigationStamp());
    w.setAgentCreationProject(std::nullopt);
    EXPECT_FALSE(w.agentCreationLaunch());
    // Zoom with no focused pane is not the workspace's.
    EXPECT_FALSE(w.handleContentKey(key(24, Cm)));
}

TEST(WorkspaceKeys, TogglingAndClosingTabs) {
    const auto session = sessionNumbered(1);
    const auto project = projectNamed("Web", {session});
    Flows o({project});
    auto& w = o.w();
    auto& terminals = *o.m->terminals;
    w.openNotes(project, true);
    ASSERT_EQ(terminals.selectedTab(), TerminalWorkspaceTab::notes);
    w.toggleFocusedPane();  // no live session
    EXPECT_EQ(terminals.selectedTab(), TerminalWorkspaceTab::notes);
    EXPECT_FALSE(w.focusReturnContext());
    w.closeSelectedTab();
    EXPECT_FALSE(terminals.notesTabAvailable());
    EXPECT_FALSE(o.notes->project());
    w.openGit(project, false);
    EXPECT_TRUE(terminals.gitTabAvailable());
    EXPECT_NE(terminals.selectedTab(), TerminalWorkspaceTab::git);
    const auto revision = w.workspaceNavigationRevision();
    w.openGit(project, true);
    EXPECT_EQ(terminals.selectedTab(), TerminalWorkspaceTab::git);
    EXPECT_EQ(w.workspaceNavigationRevision(), revision + 1);
    w.closeSelectedTab();
    EXPECT_FALSE(w.gitHistory().project());
    EXPECT_FALSE(terminals.gitTabAvailable());
}

// ---- the overview's keyboard --------------------------------------------------------------------------

// Two cards, one above the other: a header, a persona tile and a tool rail
// on the right.
struct Cards : Flows {
    VelmarCore::Persona persona{"P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt};
    VelmarProject a, b;
    static constexpr double cardHeight = 300;

    Cards() : Cards(projectNamed("Alpha", {}, {VelmarCore::Persona("P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt)}),
                    projectNamed("Beta")) {}
    Cards(VelmarProject first, VelmarProject second) : Flows({first, second}), a(first), b(second) {
        persona = a.personas.front();
        auto& frames = w().overviewFrames;
        for (int card = 0; card < 2; ++card) {
            const auto& p = card == 0 ? a : b;
            const double top = card * cardHeight;
            frames[OverviewSelection::project(p.id())] = PaneRect{0, top, 400, 40};
            int i = 0;
            for (auto tool : Velmarix::OverviewProjectTools::allCases())
                frames[OverviewSelection::tool(p.id(), tool)] = PaneRect{360, top + 60 + 30.0 * i++, 40, 28};
        }
        frames[OverviewSelection::persona(a.id(), persona.id())] = PaneRect{10, 50, 86, 104};
        w().overviewResourceViewports[a.id()] = PaneRect{0, 45, 300, 120};
    }
    std::optional<OverviewSelection> after(const WorkspaceKeyEvent& event, bool consumed = true) {
        EXPECT_EQ(w().handleOverviewKey(event, setup.get()), consumed) << event.keyCode;
        return w().overviewSelection();
    }
    OverviewSelection tool(const VelmarProject& p, OverviewProjectTool t) { return OverviewSelection::tool(p.id(), t); }
};

TEST(WorkspaceOverviewKeys, ArrowsOverTheCardFrames) {
    Cards o;
    auto& w = o.w();
    const auto headerA = OverviewSelection::project(o.a.id());
    const auto personaA = OverviewSelection::persona(o.a.id(), o.persona.id());
    EXPECT_EQ(w.overviewTargets().size(), 1u + 1 + 7 + 1 + 7);
    // The first arrow selects the first target, whatever its direction.
    EXPECT_EQ(o.after(key(124)), headerA);
    EXPECT_EQ(o.after(key(125)), personaA);
    EXPECT_EQ(o.after(key(126)), headerA) << "up from the first resource reaches the header";
    // Up and down between tools go by list order; down from the last leaves the card.
    w.setOverviewSelection(o.tool(o.a, OverviewProjectTool::files));
    EXPECT_EQ(o.after(key(125)), o.tool(o.a, OverviewProjectTool::notes));
    w.setOverviewSelection(o.tool(o.a, OverviewProjectTool::add));
    EXPECT_EQ(o.after(key(125)), OverviewSelection::project(o.b.id()));
    // Left from a tool reaches the visible resource beside it ...
    w.setOverviewSelection(o.tool(o.a, OverviewProjectTool::notes));
    EXPECT_EQ(o.after(key(123)), personaA);
    // ... and skips it once it is scrolled out of the card's list.
    w.overviewResourceViewports[o.a.id()] = PaneRect{0, 200, 300, 50};
    w.setOverviewSelection(o.tool(o.a, OverviewProjectTool::notes));
    EXPECT_EQ(o.after(key(123)), o.tool(o.a, OverviewProjectTool::notes)) << "consumed, no neighbour";
    // A target without a frame has no geometric neighbour.
    w.overviewFrames.erase(headerA);
    w.setOverviewSelection(headerA);
    EXPECT_EQ(o.after(key(125)), headerA);
    // Shift with an arrow is no navigation key; a pane hotkey is.
    EXPECT_EQ(o.after(key(125, Sh), false), headerA);
    ASSERT_TRUE(o.hotkeys->setBinding(HotkeyBinding(38, Ct | Op), HotkeyAction::paneDown));  // J
    w.setOverviewSelection(o.tool(o.a, OverviewProjectTool::files));
    EXPECT_EQ(o.after(key(38, Ct | Op)), o.tool(o.a, OverviewProjectTool::notes));
}

TEST(WorkspaceOverviewKeys, TabReturnAndGuards) {
    Cards o;
    auto& w = o.w();
    // Tab into the search field and back to the cards with a valid selection.
    EXPECT_TRUE(w.handleOverviewKey(key(48), o.setup.get()));
    EXPECT_TRUE(w.projectSearchFocused());
    EXPECT_FALSE(w.handleOverviewKey(key(125), o.setup.get())) << "the field types";
    EXPECT_TRUE(w.handleOverviewKey(key(48, Sh), o.setup.get()));
    EXPECT_FALSE(w.projectSearchFocused());
    EXPECT_EQ(o.focus->cleared, 1);
    EXPECT_EQ(w.overviewSelection(), OverviewSelection::project(o.a.id()));
    EXPECT_TRUE(w.handleOverviewKey(key(48, 0, true), o.setup.get()));
    EXPECT_FALSE(w.projectSearchFocused()) << "a repeat does nothing";

    // Return opens the add menu each time, with a new request; held, once.
    w.setOverviewSelection(o.tool(o.a, OverviewProjectTool::add));
    EXPECT_TRUE(w.handleOverviewKey(key(36), o.setup.get()));
    const auto first = w.overviewToolActivation();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->target, o.tool(o.a, OverviewProjectTool::add));
    EXPECT_TRUE(w.handleOverviewKey(key(76, 0, true), o.setup.get()));
    EXPECT_EQ(w.overviewToolActivation(), first);
    EXPECT_TRUE(w.handleOverviewKey(key(76), o.setup.get()));
    EXPECT_NE(w.overviewToolActivation()->id, first->id);
    // Return on a session that is not live keeps the selection and opens nothing.
    const auto gone = OverviewSelection::session(o.a.id(), UUID::random());
    w.setOverviewSelection(gone);
    EXPECT_TRUE(w.handleOverviewKey(key(36), o.setup.get()));
    EXPECT_EQ(w.overviewSelection(), gone);
    EXPECT_EQ(o.m->terminals->selectedTab(), TerminalWorkspaceTab::overview);

    // Open menu, an error or another tab: every key goes on.
    w.overviewMenuPresented = true;
    EXPECT_FALSE(w.handleOverviewKey(key(125), o.setup.get()));
    w.overviewMenuPresented = false;
    o.m->overview->setErrorKey("projects.load_error");
    EXPECT_FALSE(w.handleOverviewKey(key(125), o.setup.get()));
}

TEST(WorkspaceOverviewKeys, WorkspaceJumpsStopAtTheEnds) {
    Cards o;
    auto& w = o.w();
    auto& organization = *o.m->organization;
    const auto first = organization.createWorkspace("One");
    const auto second = organization.createWorkspace("Two");
    ASSERT_TRUE(first && second);
    organization.assign(o.b.id(), *second);
    organization.setOverviewMode(VelmarCore::WorkspaceOverviewMode::workspaces);
    o.main.runPending();
    const auto visible = organization.visibleWorkspaces();
    ASSERT_EQ(visible.size(), 3u);  // Global, One, Two
    const auto next = key(125, Op), previous = key(126, Op);
    // No selection, no jump: the first visible workspace.
    w.setOverviewSelection(std::nullopt);
    EXPECT_EQ(o.after(next), OverviewSelection::project(o.a.id()));
    EXPECT_EQ(w.overviewWorkspaceJump(), visible[0].id);
    // One holds no listed project: the selection clears and the jump is kept for the next press.
    EXPECT_EQ(o.after(next), std::nullopt);
    EXPECT_EQ(w.overviewWorkspaceJump(), *first);
    EXPECT_EQ(o.after(next), OverviewSelection::project(o.b.id()));
    EXPECT_EQ(o.after(next), OverviewSelection::project(o.b.id())) << "the last stays";
    EXPECT_EQ(o.after(previous), std::nullopt);
    EXPECT_EQ(w.overviewWorkspaceJump(), *first);
}

// ---- launches, requests, notifications ---------------------------------------------------------------------

TEST(WorkspaceRequests, RestartAndPersonaDeletionChecks) {
    const VelmarCore::Persona persona("P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const auto agent = sessionNumbered(1);
    const auto terminal = sessionNumbered(2, std::nullopt, VelmarCore::ProjectSessionKind::terminal);
    const auto project = projectNamed("Web", {agent, terminal}, {persona});
    Flows o({project});
    auto& w = o.w();
    EXPECT_FALSE(w.requestAgentRestart(project.id(), agent.id())) << "not live";
    o.live(project, {agent.tmuxName(), terminal.tmuxName()});
    EXPECT_FALSE(w.requestAgentRestart(project.id(), terminal.id()));
    w.palette().setBusy(true);
    EXPECT_FALSE(w.requestAgentRestart(project.id(), agent.id()));
    EXPECT_FALSE(w.requestPersonaDeletion(project.id(), persona.id()));
    w.palette().setBusy(false);
    w.palette().setPresented(true);
    EXPECT_TRUE(w.requestAgentRestart(project.id(), agent.id()));
    EXPECT_FALSE(w.palette().presented());
    EXPECT_EQ(w.restartingAgent()->session.id(), agent.id());
    EXPECT_TRUE(w.requestPersonaDeletion(project.id(), persona.id()));
    EXPECT_EQ(w.deletingPersona()->persona.id(), persona.id());
    EXPECT_FALSE(w.requestPersonaDeletion(project.id(), UUID::random()));
}

TEST(WorkspaceRequests, ARunningPersonaAskedForTheOtherPresentationAsksFirst) {
    const VelmarCore::Persona persona("P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const auto session = sessionNumbered(1, persona.id());
    const auto project = projectNamed("Web", {session}, {persona});
    Flows o({project});
    auto& w = o.w();
    const auto revision = w.workspaceNavigationRevision();
    w.activatePersona(persona, project, *o.setup, true);
    EXPECT_FALSE(w.assistantSwitch()) << "not live: no question";
    EXPECT_GT(w.workspaceNavigationRevision(), revision) << "the activation ran";
    o.m->pump([&] { return o.m->overview->activatingPersonas().empty(); });
    o.live(project, {session.tmuxName()});
    const auto before = w.workspaceNavigationRevision();
    w.activatePersona(persona, *o.m->overview->project(project.id()), *o.setup, true);
    ASSERT_TRUE(w.assistantSwitch());
    EXPECT_TRUE(w.assistantSwitch()->assistant);
    EXPECT_EQ(w.assistantSwitch()->session.id(), session.id());
    EXPECT_TRUE(o.m->overview->activatingPersonas().empty());
    EXPECT_EQ(w.workspaceNavigationRevision(), before);
}

TEST(WorkspaceRequests, DeletingAProjectClosesWhatShowsIt) {
    const auto session = sessionNumbered(1);
    const auto project = projectNamed("Web", {session});
    const auto other = projectNamed("Docs");
    Flows o({project, other});
    auto& w = o.w();
    auto& terminals = *o.m->terminals;
    w.openNotes(project, true);
    w.openGit(other, false);
    w.setOverviewSelection(OverviewSelection::tool(project.id(), OverviewProjectTool::git));
    std::optional<bool> deleted;
    const auto revision = w.workspaceNavigationRevision();
    w.deleteProject(*o.m->overview->project(project.id()), [&](auto result) { deleted = result.has_value(); });
    ASSERT_TRUE(o.m->pump([&] { return deleted.has_value(); }));
    EXPECT_EQ(deleted, true);
    EXPECT_FALSE(terminals.notesTabAvailable());
    EXPECT_FALSE(o.notes->project());
    EXPECT_FALSE(w.overviewSelection());
    EXPECT_EQ(w.gitHistory().project()->id(), other.id()) << "another project's tab stays";
    EXPECT_GT(w.workspaceNavigationRevision(), revision);
    EXPECT_EQ(o.m->overview->projects().size(), 1u);
}

TEST(WorkspaceOverviewActivation, WhatATargetOpens) {
    const VelmarCore::Persona persona("P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const auto session = sessionNumbered(1);
    const auto project = projectNamed("Web", {session}, {persona});
    const auto hidden = projectNamed("Docs");
    Flows o({project, hidden});
    auto& w = o.w();
    auto& terminals = *o.m->terminals;
    // A project the search hides: nothing, not even the selection.
    w.setProjectQuery("web");
    w.activateOverview(OverviewSelection::project(hidden.id()), o.setup.get());
    EXPECT_FALSE(w.overviewSelection());
    // A session that is not live: the selection moves, nothing opens.
    const auto target = OverviewSelection::session(project.id(), session.id());
    w.activateOverview(target, o.setup.get());
    EXPECT_EQ(w.overviewSelection(), target);
    EXPECT_EQ(terminals.selectedTab(), TerminalWorkspaceTab::overview);
    // A persona while tools are scanned: only the selection.
    o.setup->isScanning.set(true);
    w.activateOverview(OverviewSelection::persona(project.id(), persona.id()), o.setup.get());
    EXPECT_EQ(w.overviewSelection(), OverviewSelection::persona(project.id(), persona.id()));
    EXPECT_TRUE(o.m->overview->activatingPersonas().empty());
    // The files tool opens the editor with its tree focused.
    w.setProjectSearchFocused(true);
    const auto tree = o.editor->treeFocus.get();
    w.activateOverview(OverviewSelection::tool(project.id(), OverviewProjectTool::files), o.setup.get());
    EXPECT_EQ(terminals.selectedTab(), TerminalWorkspaceTab::editor);
    EXPECT_TRUE(o.editor->sidebarVisible.get());
    EXPECT_NE(o.editor->treeFocus.get(), tree);
    EXPECT_FALSE(w.projectSearchFocused());
    // A live session opens alone without reconnecting.
    o.live(project, {session.tmuxName()});
    EXPECT_EQ(w.overviewTargets()[1], target);
    w.activateOverview(target, o.setup.get());
    EXPECT_EQ(terminals.selectedTab(), TerminalWorkspaceTab::solo);
    EXPECT_EQ(terminals.soloSession()->id(), session.id());
}

TEST(WorkspaceNotifications, ClosedWindowUnknownSessionAndAnOverviewThatNeverLoads) {
    const auto session = sessionNumbered(1);
    const auto project = projectNamed("Web", {session});
    {
        Flows o({project});
        auto& w = o.w();
        std::optional<bool> shown;
        w.prepareForWindowClose();
        const auto revision = w.workspaceNavigationRevision();
        w.activateSystemNotification({project.id(), session.id()}, [&](bool s) { shown = s; });
        EXPECT_EQ(shown, false);
        EXPECT_EQ(w.workspaceNavigationRevision(), revision);
        w.windowReopened();
        shown.reset();
        w.activateSystemNotification({project.id(), UUID::random()}, [&](bool s) { shown = s; });
        EXPECT_EQ(shown, false);
        EXPECT_EQ(o.m->overview->errorKey(), "system_notifications.session_ended");
        // Recorded but not running: ended, and its notification resolved.
        shown.reset();
        w.activateSystemNotification({project.id(), session.id()}, [&](bool s) { shown = s; });
        o.main.runPending();
        EXPECT_EQ(shown, false);
        EXPECT_EQ(o.m->overview->errorKey(), "system_notifications.session_ended");
        EXPECT_EQ(o.m->notificationTransport->removedIdentifiers(),
                  std::set<std::string>{VelmarNotifications::DesktopAgentNotifications::identifier(session.id())});
    }
    {
        Flows o({project}, false);
        std::optional<bool> shown;
        o.w().activateSystemNotification({project.id(), session.id()}, [&](bool s) { shown = s; });
        o.main.advance(11.9);
        EXPECT_FALSE(shown);
        o.main.advance(0.2);
        EXPECT_EQ(shown, false);
        EXPECT_EQ(o.m->overview->errorKey(), "system_notifications.session_unavailable");
    }
    {
        // Navigating while it waits: it gives up without an error.
        Flows o({project}, false);
        std::optional<bool> shown;
        o.w().activateSystemNotification({project.id(), session.id()}, [&](bool s) { shown = s; });
        o.w().setProjectQuery("x");
        o.main.advance(0.1);
        EXPECT_EQ(shown, false);
        EXPECT_FALSE(o.m->overview->errorKey());
    }
}

TEST(WorkspaceNotifications, AnswersAndTheSidebarsKeyboardCallbacks) {
    Flows o;
    auto& w = o.w();
    std::optional<bool> answered;
    const VelmarNotifications::AgentToast toast(projectNamed("Web"), sessionNumbered(1), VelmarCore::AgentStatus::completed);
    w.answer(toast, {{0}}, [&](bool ok) { answered = ok; });
    EXPECT_EQ(answered, false);
    // A question's answer goes through the mailbox.
    VelmarQuestions::QuestionRequest request;
    request.id = UUID::random();
    request.producerPID = static_cast<std::int32_t>(::getpid());  // a live asker
    request.agentID = toast.session.id();
    request.toolUseID = "toolu_1";
    request.questions = {VelmarQuestions::AgentQuestion("Which colour?", std::nullopt, {{"Red", std::nullopt}, {"Blue", std::nullopt}},
                                                         false, std::nullopt, std::nullopt)};
    request.expiresAt = VelmarCore::Date::now().addingSeconds(600);
    ASSERT_TRUE(w.questions().publish(request));
    const VelmarNotifications::AgentToast asked(toast.project, toast.session, VelmarCore::AgentStatus::question, request);
    answered.reset();
    w.answer(asked, {{1}}, [&](bool ok) { answered = ok; });
    o.main.runPending();
    EXPECT_EQ(answered, true);
    const auto reply = w.questions().response(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->answers, (VelmarQuestions::Answers{{1}}));

    w.configureNotificationKeyboard();
    w.openNotes(projectNamed("Notes"), true);
    const auto revision = w.workspaceNavigationRevision();
    w.notificationKeyboard().enter(mainWindow);
    EXPECT_EQ(w.workspaceNavigationRevision(), revision + 1);
    const auto token = o.notes->focusToken.get();
    w.notificationKeyboard().leave(true, false);
    EXPECT_NE(o.notes->focusToken.get(), token) << "nothing to restore: the notes view takes the keyboard";
}

TEST(WorkspaceNavigation, StepsThatCountAndTextHookStamps) {
    const auto project = projectNamed("Web");
    Flows o({project});
    auto& w = o.w();
    auto revision = w.workspaceNavigationRevision();
    w.setProjectQuery("w");
    w.setProjectQuery("w");
    w.setProjectCreationPresented(true);
    w.setPersonaCreationProject(project);
    w.setPersonaCreationProject(project);
    EXPECT_EQ(w.workspaceNavigationRevision(), revision + 3);
    w.setOverviewWorkspaceJump(UUID::random());
    w.setOverviewSelection(std::nullopt);  // same selection: only the jump clears
    EXPECT_FALSE(w.overviewWorkspaceJump());
    EXPECT_EQ(w.workspaceNavigationRevision(), revision + 5);
    const auto stamp = w.navigationStamp();
    EXPECT_TRUE(w.acceptsTextHookNavigation(stamp));
    o.focus->sheet = true;
    EXPECT_FALSE(w.acceptsTextHookNavigation(stamp));
    o.focus->sheet = false;
    w.setOverviewSelection(OverviewSelection::project(project.id()));
    EXPECT_FALSE(w.acceptsTextHookNavigation(stamp));
}

}  // namespace
