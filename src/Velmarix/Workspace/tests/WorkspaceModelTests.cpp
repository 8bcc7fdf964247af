// The workspace model's state without tmux: what the change observation
// follows, the workspace file's rules, the overview's session order, the
// project filter and the palette's context.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../../VelmarRuntime/tests/SessionFields.h"
#include "WorkspaceFixture.h"

namespace {

using namespace VelmarixTesting;
using Velmarix::SavedWorkspace;
using Velmarix::WorkspacePersistence;
using VelmarTerminal::TerminalWorkspaceTab;

// The id is random on each call, so two projects built from the same arguments are still different
// ones. A test has to keep the returned value and take ids from it, and never build the project a
// second time to compare.
VelmarProject projectNamed(const std::string& name, const std::string& abbreviation, const std::string& root,
                           std::vector<AgentSession> sessions = {}, std::vector<VelmarCore::Persona> personas = {}) {
    return VelmarProject(UUID::random(), name, abbreviation, "3366FF", root, "claude", 1, std::move(sessions),
                         std::move(personas));
}

// The caller picks the number and, if wanted, the persona the session belongs to. The number is
// what the ordering test sorts by, so sessions that are to be told apart there need different
// ones.
AgentSession sessionNumbered(std::int64_t number, std::optional<UUID> persona = std::nullopt) {
    VelmarRuntimeTesting::SessionFields s;
    s.number = number;
    s.runtimePath = "/usr/bin/tmux";
    s.shellPath = "/bin/sh";
    s.harnessPath = "/bin/true";
    s.harnessID = "claude";
    s.personaID = persona;
    return s.build();
}

// The models over a projects file written before the first load.
struct Offline {
    // The order of the members matters: m is built from f and main, and since members are
    // destroyed in reverse, the models end before the executor and the fixture they were given.
    VelmarRuntimeTesting::LauncherFixture f;
    VelmarPlatform::ManualExecutor main;
    std::unique_ptr<Models> m;

    // Brings the models to the state after a first load, without calling start() on the workspace.
    // The steps build on each other: the file has to exist before the refresh, and the
    // organization is loaded from the projects the refresh found. With no argument the file holds
    // an empty list.
    explicit Offline(const std::vector<VelmarProject>& projects = {}) {
        const auto file = VelmarPlatform::applicationSupportDirectory() / "projects.json";
        fs::create_directories(file.parent_path());
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before the models can read the file.
        std::ofstream(file) << VelmarCore::encodeJSON(VelmarCore::encode(projects));
        m = std::make_unique<Models>(f, main);
        bool done = false;
        // The refresh reports through its callback, so the flag is pumped for; going on at once
        // could hand the organization an empty project list.
        m->overview->refresh([&] { done = true; });
        m->pump([&] { return done; });
        m->organization->load(m->overview->projects());
        // Runs what the load has queued on the main executor, so that a test starts after that
        // work and not in the middle of it.
        main.runPending();
    }
    Velmarix::WorkspaceModel& w() { return *m->workspace; }
};

TEST(WorkspacePersistenceFile, ReadingRules) {
    VelmarTesting::TemporaryHome home;
    // Neither a nor b exists yet, so the first save has to create both.
    WorkspacePersistence persistence(home.root() / "a" / "b" / "workspace.json");
    // Folders are made; a record without optional values writes only the required keys.
    ASSERT_TRUE(persistence.save(SavedWorkspace{}));
    // The text is compared byte for byte, so the order of the keys and the lack of spaces count
    // too, not just the values.
    EXPECT_EQ(VelmarRuntimeTesting::readText(persistence.file()),
              R"({"notificationsPresented":false,"terminal":{"selectedTab":"overview"}})");
    const UUID id = UUID::random();
    // The file carries the id in lower case and the result is compared with the UUID itself, so
    // reading must accept lower-case digits.
    const std::string lower = id.lowercaseString();
    struct Case {
        std::string text;
        bool reads;
    };
    // Only the first text is accepted: null reads as no value and the unknown key is ignored. Each
    // of the others has one flaw: an unknown tab, no notificationsPresented, an assistant
    // selection without its persona, a string for a boolean, a malformed UUID. One flaw refuses
    // the whole file, even in an optional field.
    const std::vector<Case> cases = {
        {R"({"terminal":{"selectedTab":"git","projectID":")" + lower + R"("},"notificationsPresented":true,"gitProjectID":null,"extra":1})", true},
        {R"({"terminal":{"selectedTab":"settings"},"notificationsPresented":true})", false},
        {R"({"terminal":{"selectedTab":"git"}})", false},
        {R"({"terminal":{"selectedTab":"git"},"notificationsPresented":true,"assistantSelection":{"projectID":")" + lower + R"("}})", false},
        {R"({"terminal":{"selectedTab":"git"},"notificationsPresented":"yes"})", false},
        {R"({"terminal":{"selectedTab":"git","projectID":"not-a-uuid"},"notificationsPresented":true})", false},
    };
    for (const auto& c : cases) {
        // Written anew each round, because a refused text is moved away from this path by the
        // load.
        std::ofstream(persistence.file()) << c.text;
        auto read = persistence.load();
        EXPECT_EQ(read.has_value(), c.reads) << c.text;
        if (read) {
            EXPECT_EQ(read->terminal.projectID, id);
            EXPECT_FALSE(read->gitProjectID);
        } else {
            EXPECT_FALSE(fs::exists(persistence.file())) << "kept aside";
        }
    }
    // 65,535 bytes are read; one more counts as absent.
    const std::string base = R"({"terminal":{"selectedTab":"overview"},"notificationsPresented":true,"pad":")";
    for (std::size_t size : {65'535u, 65'536u}) {
        // The padding makes up the exact size: base has 76 bytes and the closing quote and brace
        // 2, so 65,457 times x gives 65,535. Both texts are valid JSON with an unknown key, which
        // leaves the size as the only reason for a refusal.
        std::ofstream(persistence.file()) << base << std::string(size - base.size() - 2, 'x') << "\"}";
        // Guards the arithmetic above: with a wrong size the check of the limit would prove
        // nothing.
        ASSERT_EQ(fs::file_size(persistence.file()), size);
        EXPECT_EQ(persistence.load().has_value(), size == 65'535u) << size;
    }
    // A stopped save writes nothing.
    std::stop_source stop;
    // The stop is requested before the save begins, so the save meets it from the start.
    stop.request_stop();
    // This text is not a workspace record, so any write by the save would show in the comparison
    // below.
    std::ofstream(persistence.file()) << "kept";
    EXPECT_FALSE(persistence.save(SavedWorkspace{}, stop.get_token()));
    EXPECT_EQ(VelmarRuntimeTesting::readText(persistence.file()), "kept");
}

// A file that is there but cannot be read is no absent file: the next save
// would replace it. It goes aside as ".refused-…"; killed saves' temporary
// files older than the sweep's age go with the load.
TEST(WorkspacePersistenceFile, AnUnreadableFileIsKeptAsideAndLeftoversAreSwept) {
    // This text would load if it could be read, so the refusal below comes from the access alone.
    // It also serves to recognise the copy that was set aside.
    const std::string saved = R"({"terminal":{"selectedTab":"overview"},"notificationsPresented":true})";
    // Two ways for the path to exist and yet not be readable as a file: a file without
    // permissions, and a folder in its place.
    for (const bool folder : {false, true}) {
        VelmarTesting::TemporaryHome home;
        WorkspacePersistence persistence(home.root() / "workspace.json");
        if (folder) {
            fs::create_directories(persistence.file());
            std::ofstream(persistence.file() / "inside") << saved;
        } else {
            std::ofstream(persistence.file()) << saved;
            // The permissions go only after the text is written. They do not bind a user such as
            // root, so access() checks whether the file really is unreadable; if it is not, the
            // loop moves on to the folder variant.
            fs::permissions(persistence.file(), fs::perms::none);
            if (::access(persistence.file().c_str(), R_OK) == 0) continue;  // this user reads every file
        }
        const fs::path old = home.root() / "5d0c8a9e-3f1b-4c2d-9e8f-7a6b5c4d3e2f.tmp";
        const fs::path recent = home.root() / "6e1d9b0f-4a2c-4d3e-8f90-8b7c6d5e4f30.tmp";
        for (const auto& f : {old, recent}) std::ofstream(f) << "{";
        // Both leftovers have the same form of name and the same content, so only the age can
        // decide which one is swept.
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(1));

        // This one call refuses the entry, moves it aside and sweeps the old leftover; the checks
        // below look at each effect in turn.
        EXPECT_FALSE(persistence.load());
        EXPECT_FALSE(fs::exists(persistence.file())) << folder;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(home.root()))
            if (entry.path().filename().string().starts_with("workspace.json.refused-")) aside.push_back(entry.path());
        // Exactly one copy is expected, and the lines below use front(), which needs an entry.
        ASSERT_EQ(aside.size(), 1u) << folder;
        // The file moved aside still has no permissions, so the test gives them back before
        // reading it.
        if (!folder) fs::permissions(aside.front(), fs::perms::owner_read | fs::perms::owner_write);
        // The folder goes aside together with what it holds, so the text is found under the new
        // name.
        EXPECT_EQ(VelmarRuntimeTesting::readText(folder ? aside.front() / "inside" : aside.front()), saved);
        EXPECT_FALSE(fs::exists(old));
        EXPECT_TRUE(fs::exists(recent)) << "a save may still be writing it";

        // The next save starts afresh beside the kept copy.
        ASSERT_TRUE(persistence.save(SavedWorkspace{}));
        EXPECT_TRUE(fs::exists(aside.front()));
    }
}

// The changes are applied one after another to the same models, and after each the file must equal
// the state the model would save. A field added to the saved workspace needs a row here, or a
// change of it that schedules no save goes unnoticed.
TEST(WorkspaceObservation, EveryFieldTheSavedWorkspaceReadsSchedulesASave) {
    const auto project = projectNamed("Web", "WEB", "/src/web");
    Offline o({project});
    auto& w = o.w();
    w.start();
    ASSERT_TRUE(o.m->pump([&] { return w.persistenceEnabled(); }));
    // Lets the save that follows the start run out, so that a pending save seen later can only
    // come from the change under test.
    o.main.advance(0.3);
    ASSERT_FALSE(w.savePending());
    const VelmarCore::Persona persona("P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    // The session carries the persona's id, which ties it to the persona it is opened with below.
    const auto assistantSession = sessionNumbered(1, persona.id());
    struct Change {
        std::string name;
        std::function<void()> apply;
    };
    auto& t = *o.m->terminals;
    const std::vector<Change> changes = {
        {"git tab", [&] { t.setGitTabAvailable(true); }},
        {"git project", [&] { w.gitHistory().open(project); }},
        {"notes tab and project", [&] { w.openNotes(project, false); }},
        {"editor project", [&] { w.openEditor(project, std::nullopt, false); }},
        {"assistant", [&] { w.assistant().open(project, persona, assistantSession); }},
        {"assistant tab", [&] { t.setAssistantTabAvailable(true); }},
        {"notification sidebar", [&] { w.setNotificationsPresented(false); }},
        {"workspace navigation", [&] { w.raiseNavigationRevision(); }},
        {"selected tab", [&] { t.selectTab(TerminalWorkspaceTab::git); }},
        {"terminal navigation", [&] { t.suspendKeyboardFocus(); }},
    };
    for (const auto& c : changes) {
        c.apply();
        // A change is noticed on a turn of the main executor and not inside the setter, so the
        // queue has to run before a pending save can be seen.
        o.main.runPending();
        EXPECT_TRUE(w.savePending()) << c.name;
        // 0.3 s is the whole delay of a save, so the file is written when this returns.
        o.main.advance(0.3);
        auto saved = VelmarCore::decodeText<SavedWorkspace>(VelmarRuntimeTesting::readText(w.persistence().file()));
        ASSERT_TRUE(saved) << c.name;
        // Compares the entire record, so a field that the file lacks or holds in an old state
        // fails here, whichever change came last.
        EXPECT_EQ(*saved, w.savedWorkspace()) << c.name;
    }
    EXPECT_EQ(w.savedWorkspace().gitProjectID, project.id());
    // The git project and the assistant were set early in the list, so this also shows that the
    // later changes did not overwrite them.
    EXPECT_EQ(w.savedWorkspace().assistantSelection, (Velmarix::AssistantSelection{project.id(), persona.id()}));
    // What it does not read schedules nothing (the search and the sheets
    // count as navigation, which it reads).
    w.setOverviewToolActivation(Velmarix::OverviewToolActivation{
        Velmarix::OverviewSelection::tool(project.id(), Velmarix::OverviewProjectTool::add), UUID::random()});
    w.overviewMenuPresented = true;
    o.main.runPending();
    EXPECT_FALSE(w.savePending());
    // Two changes 0.1 s apart: one write, 0.3 s after the second.
    const auto before = fs::last_write_time(w.persistence().file());
    t.selectTab(TerminalWorkspaceTab::notes);
    o.main.runPending();
    o.main.advance(0.1);
    t.selectTab(TerminalWorkspaceTab::editor);
    o.main.runPending();
    o.main.advance(0.25);
    // 0.1 + 0.25 s puts the clock 0.35 s after the first change but only 0.25 s after the second.
    // A wait that was not restarted would have written by now.
    EXPECT_EQ(fs::last_write_time(w.persistence().file()), before);
    o.main.advance(0.05);
    auto saved = VelmarCore::decodeText<SavedWorkspace>(VelmarRuntimeTesting::readText(w.persistence().file()));
    // The single write holds the state at its end, so the notes tab in between never reaches the
    // file.
    EXPECT_EQ(saved->terminal.selectedTab, TerminalWorkspaceTab::editor);
    // The views follow the selected tab: selecting the editor activates it and leaves the notes
    // inactive.
    EXPECT_TRUE(w.editor().active());
    EXPECT_FALSE(w.notes().active());
}

TEST(WorkspaceSessions, OrderFollowsTheOrganizationThenNumbers) {
    const VelmarCore::Persona persona("P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const auto p1 = sessionNumbered(1), p2 = sessionNumbered(2), p3 = sessionNumbered(3);
    // The higher number comes first in the project's list, so the expected 4 before 5 can only
    // come from sorting.
    const auto withPersonaA = sessionNumbered(5, persona.id()), withPersonaB = sessionNumbered(4, persona.id());
    const auto gone = sessionNumbered(6);
    auto project = projectNamed("Web", "WEB", "/src/web", {p1, p2, p3, withPersonaA, withPersonaB, gone}, {persona});
    Offline o({project});
    // From here on the test uses the overview's own copy, the one the model works with, in place
    // of the value built above.
    project = *o.m->overview->project(project.id());
    auto& w = o.w();
    // Only sessions named here count as running. The one called gone is left out and must not
    // appear in any order below.
    o.m->overview->replaceActive(
        {{project.id(), {p1.tmuxName(), p2.tmuxName(), p3.tmuxName(), withPersonaA.tmuxName(), withPersonaB.tmuxName()}}});
    // p3 first, then the persona's two by number, then p1; p2 unknown to the organization order.
    auto organization = o.m->organization->value();
    // The persona takes one place in the order and stands for all its sessions. p3 is listed twice
    // on purpose: it must appear once, at its first place.
    organization.resourceOrder[project.id()] = {p3.id(), persona.id(), p1.id(), p3.id()};
    o.m->organization->commit(organization);
    std::vector<UUID> order;
    for (const auto& s : w.overviewSessions(project)) order.push_back(s.id());
    // orderedResourceIDs appends resources the stored order lacks (p2), so it follows.
    EXPECT_EQ(order, (std::vector<UUID>{p3.id(), withPersonaB.id(), withPersonaA.id(), p1.id(), p2.id()}));
    const auto resources = w.overviewResources(project);
    ASSERT_FALSE(resources.empty());
    // Index 0 is p3, so the persona is the second resource, as in the stored order.
    EXPECT_EQ(resources[1].id(), persona.id());
    // Of the persona's running sessions 4 and 5, the resource stands for number 5.
    EXPECT_EQ(resources[1].session()->id(), withPersonaA.id()) << "the last running session of the persona";
    // A session whose tmux session is gone is not listed.
    o.m->overview->replaceActive({{project.id(), {p1.tmuxName()}}});
    // The new map replaces the old one for this project, so only p1 is left, although the stored
    // order still names the others.
    ASSERT_EQ(w.overviewSessions(project).size(), 1u);
}

// The query is cut at blanks into tokens. Each token must occur within a single field of the
// project, but different tokens may match different fields, and the result keeps the order of the
// projects.
TEST(WorkspaceFilter, CaseAndDiacriticsFoldedEveryTokenInOneField) {
    const auto cafe = projectNamed("Café Über", "CAF", "/home/me/src/straße");
    const auto naive = projectNamed("naive", "NAI", "/home/me/Résumé-site");
    const auto plain = projectNamed("Plain", "PLN", "/opt/plain");
    Offline o({cafe, naive, plain});
    auto& w = o.w();
    struct Case {
        std::string query;
        std::vector<std::string> names;
    };
    // Traced: uber is found in the folded name "cafe uber" and strasse in the folded folder, so
    // both tokens match one project. "resume" finds naive only through its folder. "plain cafe"
    // finds nothing, since no project holds both words, and a query of blanks has no tokens and
    // filters nothing.
    const std::vector<Case> cases = {
        {"", {"Café Über", "naive", "Plain"}},
        {"   ", {"Café Über", "naive", "Plain"}},
        {"cafe", {"Café Über"}},
        {"CAFÉ", {"Café Über"}},
        {"uber   STRASSE", {"Café Über"}},  // one word in the name, one in the folder; ß folds to ss
        {"resume", {"naive"}},
        {"RÉSUMÉ-SITE", {"naive"}},
        {"resume-naive", {}},  // no token spans two fields
        {"naïve", {"naive"}},
        {"caf über", {"Café Über"}},
        {"plain opt", {"Plain"}},
        {"plain cafe", {}},
    };
    for (const auto& c : cases) {
        w.setProjectQuery(c.query);
        std::vector<std::string> names;
        for (const auto& p : w.filteredProjects()) names.push_back(p.name());
        EXPECT_EQ(names, c.names) << '"' << c.query << '"';
    }
    // Hidden workspaces drop their projects only in workspace mode.
    w.setProjectQuery("");
    auto id = o.m->organization->createWorkspace("Side");
    // The id is dereferenced right below, so the test has to stop here if no workspace was made.
    ASSERT_TRUE(id);
    o.m->organization->assign(plain.id(), *id);
    o.m->organization->toggleWorkspaceVisibility(*id);
    // Of three projects, the one assigned to the hidden workspace is gone.
    EXPECT_EQ(w.filteredProjects().size(), 2u);
    o.m->organization->setOverviewMode(VelmarCore::WorkspaceOverviewMode::projects);
    // The workspace is still hidden, but projects mode takes no account of it, so all three are
    // back.
    EXPECT_EQ(w.filteredProjects().size(), 3u);
}

TEST(WorkspacePalette, ContextOfTheOverviewAndItsSearch) {
    const VelmarCore::Persona persona("P", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const auto first = projectNamed("Alpha", "ALP", "/a", {}, {persona});
    const auto second = projectNamed("Beta", "BET", "/b");
    Offline o({first, second});
    auto& w = o.w();
    // With nothing selected, the first project shown is the context.
    EXPECT_EQ(w.paletteContextIDs(), (std::vector<std::string>{first.id().uuidString()}));
    w.setOverviewSelection(Velmarix::OverviewSelection::persona(first.id(), persona.id()));
    // The order matters: the selected item comes first and its project after it.
    EXPECT_EQ(w.paletteContextIDs(),
              (std::vector<std::string>{"persona-" + persona.id().uuidString(), first.id().uuidString()}));
    w.setProjectQuery("beta");
    // The selection still points at Alpha, but the query hides that project. The context then
    // falls back to the first project that is shown, and the persona goes with its project.
    EXPECT_EQ(w.paletteContextIDs(), (std::vector<std::string>{second.id().uuidString()}));
    w.setProjectQuery("nothing");
    EXPECT_TRUE(w.paletteContextIDs().empty());
    // The applets tab has no project.
    o.m->terminals->selectTab(TerminalWorkspaceTab::applets);
    EXPECT_TRUE(w.paletteContextIDs().empty());
}

// The last argument of openEditor and openNotes decides whether the tab is selected as well.
// Without it the tab merely becomes available: the view stays inactive and the navigation revision
// does not move.
TEST(WorkspaceViews, OpeningWithoutSelectingLeavesTheEditorInactive) {
    const auto a = projectNamed("Alpha", "ALP", "/a");
    Offline o({a});
    auto& w = o.w();
    const auto revision = w.workspaceNavigationRevision();
    w.openEditor(a, std::string("README.md"), false);
    EXPECT_TRUE(o.m->terminals->editorTabAvailable());
    EXPECT_FALSE(w.editor().active());
    EXPECT_EQ(w.workspaceNavigationRevision(), revision);
    // The search is focused first so that the opened notes have a focus to take away.
    w.setProjectSearchFocused(true);
    w.openNotes(a, true);
    EXPECT_FALSE(w.projectSearchFocused());
    EXPECT_EQ(o.m->terminals->selectedTab(), TerminalWorkspaceTab::notes);
    EXPECT_TRUE(w.notes().active());
    // Compared with the value from the beginning, so focusing the search and opening the notes
    // together add one step.
    EXPECT_EQ(w.workspaceNavigationRevision(), revision + 1);
    // A project whose sessions are all stopped opens nothing.
    w.openProject(a);
    EXPECT_EQ(w.workspaceNavigationRevision(), revision + 1);
    // Alpha has no sessions here, so there is nothing to show in a project tab, and none is set
    // up.
    EXPECT_FALSE(o.m->terminals->projectTabProject());
    // The project of a tab is the overview's current copy.
    EXPECT_EQ(w.project(TerminalWorkspaceTab::notes)->name(), "Alpha");
    EXPECT_FALSE(w.project(TerminalWorkspaceTab::overview));
}

}  // namespace

namespace {

// Writes the file directly where the model will look for it. Call it before start(), which begins
// the reading; the folders are made here because a stream does not create them.
void writeWorkspace(const Velmarix::WorkspaceModel& w, const SavedWorkspace& saved) {
    fs::create_directories(w.persistence().file().parent_path());
    std::ofstream(w.persistence().file()) << VelmarCore::encodeJSON(saved.toJSON());
}

// A record that is easy to recognise after a restoration: the git tab with its project, and the
// notification sidebar closed.
SavedWorkspace gitTabOf(const VelmarProject& project) {
    SavedWorkspace saved;
    saved.terminal.selectedTab = TerminalWorkspaceTab::git;
    saved.gitProjectID = project.id();
    saved.notificationsPresented = false;
    return saved;
}

TEST(WorkspaceRestoration, ASavedGitTabComesBackUnlessTheUserMovedOrASheetIsUp) {
    const auto project = projectNamed("Web", "WEB", "/src/web");
    {
        Offline o({project});
        auto& w = o.w();
        writeWorkspace(w, gitTabOf(project));
        w.start();
        // Saving is turned on once the restoration is settled, whether it was applied or dropped.
        // That is why all three parts of this test can wait for the same condition.
        ASSERT_TRUE(o.m->pump([&] { return w.persistenceEnabled(); }));
        EXPECT_TRUE(o.m->terminals->gitTabAvailable());
        EXPECT_EQ(w.gitHistory().project()->id(), project.id());
        EXPECT_FALSE(w.notificationsPresented());
        // A second start starts nothing more.
        const auto pending = o.main.pendingCount();
        w.start();
        EXPECT_EQ(o.main.pendingCount(), pending);
    }
    {
        // The user navigates while the file is read: the user wins.
        Offline o({project});
        auto& w = o.w();
        writeWorkspace(w, gitTabOf(project));
        w.start();
        // These calls come before any pump, so they fall between the start of the read and the
        // moment its result could be applied.
        o.m->terminals->selectTab(TerminalWorkspaceTab::overview);
        o.m->terminals->suspendKeyboardFocus();
        ASSERT_TRUE(o.m->pump([&] { return w.persistenceEnabled(); }));
        EXPECT_FALSE(o.m->terminals->gitTabAvailable());
        // The restoration is dropped for good and not kept for a later pass, which would move the
        // user away after all.
        EXPECT_FALSE(w.pendingRestoration());
    }
    {
        // A sheet on the main window drops it at the next pass.
        Offline o({project});
        auto& w = o.w();
        writeWorkspace(w, gitTabOf(project));
        // The sheet is up before the start, so no pass sees the window without it.
        o.m->sheet = true;
        w.start();
        ASSERT_TRUE(o.m->pump([&] { return w.persistenceEnabled(); }));
        EXPECT_FALSE(o.m->terminals->gitTabAvailable());
    }
}

TEST(WorkspaceRestoration, ClosingAndReopeningTheWindowBringsBackWhatItShowed) {
    const auto project = projectNamed("Web", "WEB", "/src/web");
    Offline o({project});
    auto& w = o.w();
    w.start();
    ASSERT_TRUE(o.m->pump([&] { return w.persistenceEnabled(); }));
    w.openNotes(project, true);
    o.main.runPending();
    // Keeps a snapshot of the workspace in memory, turns saving off and deactivates the views. The
    // snapshot must come before the tabs are torn down, or there would be nothing to bring back.
    w.prepareForWindowClose();
    EXPECT_FALSE(w.persistenceEnabled());
    EXPECT_FALSE(w.notes().active());
    ASSERT_TRUE(w.savedBeforeWindowClosed());
    EXPECT_EQ(w.savedBeforeWindowClosed()->notesProjectID, project.id());
    // The window's tabs go away with it; nothing is saved meanwhile.
    o.m->terminals->setNotesTabAvailable(false);
    o.m->terminals->selectTab(TerminalWorkspaceTab::overview);
    o.main.runPending();
    // With saving on, the two changes above would schedule a write, and the file would then hold
    // the emptied window.
    EXPECT_FALSE(w.savePending());
    w.windowReopened();
    o.main.runPending();
    // The snapshot is applied at the first pass after reopening, so nothing remains to be
    // restored.
    EXPECT_FALSE(w.pendingRestoration());
    EXPECT_TRUE(o.m->terminals->notesTabAvailable());
    EXPECT_EQ(o.m->terminals->selectedTab(), TerminalWorkspaceTab::notes);
    EXPECT_TRUE(w.notes().active());
    EXPECT_TRUE(w.persistenceEnabled());
    // Reopening an open window changes nothing.
    w.windowReopened();
    EXPECT_FALSE(w.pendingRestoration());
}

TEST(WorkspaceMonitor, StaleSocketsAtMostEverySixtySecondsAndTheStateOfAnUnreadableProject) {
    const auto session = sessionNumbered(1);
    const auto project = projectNamed("Web", "WEB", "/src/web", {session});
    Offline o({project});
    auto& w = o.w();
    w.start();
    ASSERT_TRUE(o.m->pump([&] { return w.persistenceEnabled(); }));
    ASSERT_TRUE(w.lastSocketCleanup());
    // The start itself has already cleaned up once; the next interval is counted from that moment.
    const double first = *w.lastSocketCleanup();
    // 57 s is short of the minute, so the time must not move; the 3 s that follow complete it.
    o.main.advance(57);
    EXPECT_EQ(*w.lastSocketCleanup(), first);
    o.main.advance(3);
    EXPECT_GE(*w.lastSocketCleanup(), first + 60);
    // No tmux server: the project is readable and has no live session.
    EXPECT_EQ(w.lastNativeLiveSessionIDs(), std::set<UUID>{});
    // The project file still lists the session, but it has no tmux session behind it, so the
    // overview leaves it out.
    EXPECT_TRUE(w.overviewSessions(*o.m->overview->project(project.id())).empty());
}

TEST(WorkspaceOrganizationChange, ASelectionOrJumpThatNoLongerFitsIsCleared) {
    const auto a = projectNamed("Alpha", "ALP", "/a");
    Offline o({a});
    auto& w = o.w();
    // The random id belongs to no project, so this selection cannot survive the next check.
    w.setOverviewSelection(Velmarix::OverviewSelection::project(UUID::random()));
    w.setOverviewWorkspaceJump(VelmarCore::NamedWorkspace::globalID);
    // Read after the two setters, so that only the effects of the mode change are counted.
    auto revision = w.workspaceNavigationRevision();
    o.m->organization->setOverviewMode(VelmarCore::WorkspaceOverviewMode::workspaces);
    // The change, the cleared selection and the jump that clearing it drops.
    EXPECT_EQ(w.workspaceNavigationRevision(), revision + 3);
    EXPECT_FALSE(w.overviewSelection());
    EXPECT_FALSE(w.overviewWorkspaceJump());
    // A jump with a selection in its workspace stays.
    w.setOverviewSelection(Velmarix::OverviewSelection::tool(a.id(), Velmarix::OverviewProjectTool::git));
    w.setOverviewWorkspaceJump(VelmarCore::NamedWorkspace::globalID);
    revision = w.workspaceNavigationRevision();
    o.m->organization->moveProject(a.id(), 0);
    o.m->organization->setOverviewMode(VelmarCore::WorkspaceOverviewMode::projects);
    o.m->organization->setOverviewMode(VelmarCore::WorkspaceOverviewMode::workspaces);
    // Projects mode dropped the jump, and going back to workspaces does not return it, so it has
    // to be set again below.
    EXPECT_EQ(w.overviewWorkspaceJump(), std::nullopt) << "cleared in projects mode";
    w.setOverviewWorkspaceJump(VelmarCore::NamedWorkspace::globalID);
    o.m->organization->createWorkspace("Other");
    EXPECT_EQ(w.overviewWorkspaceJump(), VelmarCore::NamedWorkspace::globalID) << "Global is shown in workspace mode";
    o.m->organization->setOverviewMode(VelmarCore::WorkspaceOverviewMode::projects);
    // The mode change clears only the jump: the selected project still exists, so its selection
    // still fits.
    EXPECT_TRUE(w.overviewSelection());
    EXPECT_FALSE(w.overviewWorkspaceJump());
}

// The models are loaded without projects, so a lookup by id finds nothing, and the solo tab has to
// be filled from the toast itself.
TEST(WorkspaceToasts, ActivatingAToastOfADeletedProjectOpensTheCopiesItCarries) {
    Offline o;
    auto& w = o.w();
    const auto session = sessionNumbered(3);
    const auto gone = projectNamed("Gone", "GON", "/gone", {session});
    w.activate(VelmarNotifications::AgentToast(gone, session, VelmarCore::AgentStatus::completed));
    ASSERT_TRUE(o.m->terminals->soloSession());
    EXPECT_EQ(o.m->terminals->soloSession()->id(), session.id());
    EXPECT_EQ(o.m->terminals->soloProject()->name(), "Gone");
}

// Handed an entry of the centre's own list, which acknowledging changes:
// each toast still opens its own session, the last one too.
TEST(WorkspaceToasts, ActivatingAnEntryOfTheUnresolvedListOpensThatEntrysSession) {
    const std::vector sessions{sessionNumbered(1), sessionNumbered(2), sessionNumbered(3)};
    const auto project = projectNamed("Web", "WEB", "/src/web", sessions);
    Offline o({project});
    auto& w = o.w();
    auto& toasts = o.m->overview->toasts();
    // Each session is observed working and then completed, which leaves one unresolved toast per
    // session.
    for (const auto status : {VelmarCore::AgentStatus::working, VelmarCore::AgentStatus::completed}) {
        VelmarNotifications::AgentStatuses statuses;
        for (const auto& s : sessions) statuses[s.tmuxName()] = status;
        toasts.observe(*o.m->overview->project(project.id()), statuses);
    }
    ASSERT_EQ(toasts.unresolved().size(), 3u);
    // The last row, then the first twice.
    for (const std::size_t index : {2u, 0u, 0u}) {
        // The id and the size are taken before activating, because that shortens the list:
        // afterwards the same index names another entry, or none. For the last row of three, index
        // 2 no longer exists.
        const UUID expected = toasts.unresolved().at(index).session.id();
        const auto left = toasts.unresolved().size() - 1;
        w.activate(toasts.unresolved()[index]);
        ASSERT_TRUE(o.m->terminals->soloSession());
        EXPECT_EQ(o.m->terminals->soloSession()->id(), expected) << "row " << index;
        EXPECT_EQ(toasts.unresolved().size(), left);
    }
}

TEST(OverviewSelectionValues, PaletteIdentifiersHashingAndTools) {
    const UUID p = UUID::random(), q = UUID::random();
    using Velmarix::OverviewSelection;
    // The prefix keeps a persona apart from a session with the same id, while a tool has no
    // identifier of its own and answers with its project's.
    EXPECT_EQ(OverviewSelection::persona(p, q).paletteID(), "persona-" + q.uuidString());
    EXPECT_EQ(OverviewSelection::tool(p, Velmarix::OverviewProjectTool::add).paletteID(), p.uuidString());
    EXPECT_EQ(OverviewSelection::session(p, q).paletteID(), q.uuidString());
    EXPECT_EQ(OverviewSelection::project(p).paletteID(), p.uuidString());
    // Both values hold the same two ids, so only the kind can make them unequal, and the hash has
    // to take it in as well.
    EXPECT_NE(OverviewSelection::session(p, q), OverviewSelection::persona(p, q));
    EXPECT_NE(std::hash<OverviewSelection>()(OverviewSelection::session(p, q)),
              std::hash<OverviewSelection>()(OverviewSelection::persona(p, q)));
    // Raw values are matched exactly, including case, and an empty one matches no tool.
    EXPECT_FALSE(Velmarix::OverviewProjectTools::fromRawValue("Files"));
    EXPECT_FALSE(Velmarix::OverviewProjectTools::fromRawValue(""));
    EXPECT_EQ(Velmarix::OverviewProjectTools::fromRawValue("files"), Velmarix::OverviewProjectTool::files);
    const auto& all = Velmarix::OverviewProjectTools::allCases();
    // Stops the test on a wrong count before front() and back() are read.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all.front(), Velmarix::OverviewProjectTool::files);
    EXPECT_EQ(all.back(), Velmarix::OverviewProjectTool::add);
}

}  // namespace
