// The palette's keys, pages, rows and actions against the real workspace
// model, with a fake window and search field.
#include "PaletteWorld.h"

namespace {

using namespace PaletteTesting;

// ---- keys ---------------------------------------------------------------------------------------

TEST(PaletteKeys, BufferedEditingTable) {
    // One key press as the window would deliver it: key code, modifier flags and the text it
    // produces, which stays empty for keys that type nothing.
    struct Step {
        std::uint16_t code;
        std::uint64_t flags;
        std::string text;
    };
    // The steps run from the start text, with the caret behind its last character; query, caret
    // and length are what the buffer must hold afterwards. A length of 0 means no selection.
    struct Case {
        std::string name;
        std::string start;
        std::vector<Step> steps;
        std::string query;
        int caret;
        int length;
    };
    // Caret moves and deletions work on whole visible characters. In the forward delete case the
    // text has three code points, yet two steps to the left reach the start, and one forward
    // delete removes the letter together with its accent and leaves "x". Control and Command are
    // interchangeable for select all and cut.
    const std::vector<Case> cases = {
        {"delete after a combining accent", "ae\u0301", {{51, 0, ""}}, "a", 1, 0},
        {"delete after an emoji", "a\U0001F600", {{51, 0, ""}}, "a", 1, 0},
        {"delete at the start", "ab", {{123, 0, ""}, {123, 0, ""}, {51, 0, ""}}, "ab", 0, 0},
        {"forward delete of a cluster", "e\u0301x", {{123, 0, ""}, {123, 0, ""}, {117, 0, ""}}, "x", 0, 0},
        {"left collapses a selection to its start", "abc", {{0, control, ""}, {123, 0, ""}}, "abc", 0, 0},
        {"right collapses a selection to its end", "abc", {{0, command, ""}, {124, 0, ""}}, "abc", 3, 0},
        {"select all then type", "abc", {{0, control, ""}, {7, 0, "x"}}, "x", 1, 0},
        {"super select all then type", "abc", {{0, command, ""}, {7, shift, "X"}}, "X", 1, 0},
        {"insert in the middle", "ac", {{123, 0, ""}, {11, 0, "b"}}, "abc", 2, 0},
        {"cut the selection", "abc", {{0, control, ""}, {7, control, ""}}, "", 0, 0},
        {"cut with super", "abc", {{0, command, ""}, {7, command, ""}}, "", 0, 0},
        {"copy leaves the text", "abc", {{0, control, ""}, {8, control, ""}}, "abc", 0, 3},
    };
    // Each case gets a world of its own, so no query, selection or clipboard carries over. Every
    // step must also be consumed, even one that changes nothing, such as the delete at the start.
    for (const auto& c : cases) {
        World w;
        w.open();
        w.palette->setQuery(c.start);
        for (const auto& s : c.steps) EXPECT_TRUE(w.key(s.code, s.flags, s.text)) << c.name;
        EXPECT_EQ(w.palette->query(), c.query) << c.name;
        EXPECT_EQ(w.palette->bufferedSelection(), (CommandPaletteModel::TextRange{c.caret, c.length})) << c.name;
    }
}

TEST(PaletteKeys, ClipboardAndKeysNeverBuffered) {
    World w;
    w.open();
    // Copy without a selection leaves the clipboard alone; a cut fills it.
    w.surface->clipboard = "kept";
    w.palette->setQuery("abc");
    // The copy is consumed although there is nothing to copy, so the key does not fall through to
    // whatever lies behind the palette.
    EXPECT_TRUE(w.key(8, control));
    EXPECT_EQ(w.surface->clipboard, "kept");
    // Select all with Control and cut with Command, to show that the two modifiers can be mixed
    // within one edit.
    w.key(0, control);
    w.key(7, command);
    EXPECT_EQ(w.surface->clipboard, "abc");
    // A paste with CR LF stays on one line.
    w.surface->clipboard = "a\r\nb";
    EXPECT_TRUE(w.key(9, control));
    // CR and LF each become a space, so the line break leaves two of them between the letters.
    EXPECT_EQ(w.palette->query(), "a  b");
    // Tab, Home, End, Page Up and F1 pass, as do Control and Alt with other keys.
    w.palette->setQuery("q");
    // The private-use characters are the text that such keys carry; they must not be typed into
    // the query. F1 appears with and without its text, so the refusal cannot depend on the text
    // alone.
    for (const auto& [code, text] : std::vector<std::pair<std::uint16_t, std::string>>{
             {48, "\t"}, {115, "\uF729"}, {119, "\uF72B"}, {116, "\uF72C"}, {122, "\uF704"}, {122, ""}})
        EXPECT_FALSE(w.key(code, 0, text)) << code;
    EXPECT_FALSE(w.key(1, control | shift, "s"));
    EXPECT_EQ(w.palette->query(), "q");
    // The palette's own shortcut (Ctrl+Shift+P) is a workspace shortcut: not typed.
    EXPECT_FALSE(w.key(35, control | shift, "P"));
    EXPECT_EQ(w.palette->query(), "q");
}

// Only Alpha runs, so the list has three rows: Alpha, its session and Beta. The steps build on
// each other: each part begins on the page where the one before ended.
TEST(PaletteKeys, ReturnArrowsEscapeAndTheOptionGesture) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    auto b = projectNamed("Beta", "BET", "/b");
    World w({a, b});
    w.run({a});
    w.open();
    ASSERT_EQ(w.ids().size(), 3u);
    // Up on row 0 wraps to the last row, Down wraps back; Shift does not stop them.
    EXPECT_TRUE(w.key(126));
    // From row 0, Up gives row 2, the last of three, and Down from there gives row 0 again.
    EXPECT_EQ(w.palette->selected(), 2);
    EXPECT_TRUE(w.key(125, shift));
    EXPECT_EQ(w.palette->selected(), 0);
    // Held Return executes once: a repeat is consumed without effect.
    EXPECT_TRUE(w.key(36, 0, "\r", true));
    EXPECT_EQ(w.palette->page(), Page::search);
    EXPECT_TRUE(w.key(36, 0, "\r"));
    EXPECT_EQ(w.palette->page(), Page::project);
    EXPECT_EQ(w.palette->projectID(), a.id());
    EXPECT_TRUE(w.key(53));
    EXPECT_EQ(w.palette->page(), Page::search);
    // Alt pressed and released alone opens the session row's actions…
    w.palette->setSelected(1);
    // Modifier events are watched and not consumed, so both calls return false even when the
    // gesture takes effect on release.
    EXPECT_FALSE(w.modifiers(58, option));
    EXPECT_TRUE(w.palette->optionArmed());
    EXPECT_FALSE(w.modifiers(58, 0));
    EXPECT_EQ(w.palette->page(), Page::resource);
    EXPECT_EQ(w.palette->sessionID(), a.sessions[0].id());
    // …and on the actions page it goes back.
    w.modifiers(61, option);
    w.modifiers(61, 0);
    EXPECT_EQ(w.palette->page(), Page::search);
    // A second modifier, or a key typed in between, disarms it.
    w.modifiers(58, option);
    // Shift joins while Alt is still down, so the release that follows no longer counts as Alt
    // alone.
    w.modifiers(56, option | shift);
    w.modifiers(58, 0);
    EXPECT_EQ(w.palette->page(), Page::search);
    w.modifiers(58, option);
    // Alt here serves to type a character; opening the actions on its release would interrupt the
    // typing.
    w.key(0, option, "å");
    w.modifiers(58, 0);
    EXPECT_EQ(w.palette->page(), Page::search);
    // Escape with an empty history closes; closed, nothing is consumed.
    EXPECT_TRUE(w.key(53));
    EXPECT_FALSE(w.palette->presented());
    EXPECT_FALSE(w.key(36));
}

// An empty list still consumes the arrows and Return, and the selection stays at 0 instead of
// moving to a row that does not exist.
TEST(PaletteKeys, NoRowsAndComposition) {
    World w;
    w.open();
    EXPECT_TRUE(w.ids().empty());
    EXPECT_TRUE(w.key(125));
    EXPECT_TRUE(w.key(36));
    EXPECT_EQ(w.palette->selected(), 0);
    // The field owns the keyboard and an input method composes: Return goes to it.
    w.palette->registerSearchField(w.palette->inputFocusRequest());
    w.surface->runPosted();
    ASSERT_TRUE(w.palette->searchOwnsKeyboard());
    w.surface->composingText = true;
    // While text is being composed, Escape belongs to the input method, so it has to pass through
    // and must not close the palette.
    EXPECT_FALSE(w.key(53));
    EXPECT_TRUE(w.palette->presented());
}

// Walks search, project, terminate and confirm, then back again. Each action that opens a page
// stores the page left behind with its query and selection, and the new page starts with an empty
// query on row 0.
TEST(PaletteHistory, BackAcrossFourPages) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1), sessionNumbered(2)});
    World w({a});
    w.run({a});
    w.open();
    w.type("alp");
    // Row 2 is the second session, an index that differs from the default, so that its return at
    // the end proves it was restored.
    w.palette->setSelected(2);
    w.palette->execute({Kind::project, a.id(), {}}, *w.bridge, w.setup.get());
    EXPECT_EQ(w.palette->query(), "");
    EXPECT_EQ(w.palette->selected(), 0);
    w.type("term");
    w.palette->execute({Kind::terminate, a.id(), {}}, *w.bridge, w.setup.get());
    ASSERT_EQ(w.ids().size(), 2u);
    w.palette->setSelected(1);
    w.palette->execute(w.rows()[1].action, *w.bridge, w.setup.get());
    EXPECT_EQ(w.palette->page(), Page::confirm);
    EXPECT_EQ(w.ids(), (std::vector<std::string>{"cancel", "kill"}));
    // The confirm page buffers nothing and ignores the field.
    EXPECT_FALSE(w.key(0, 0, "a"));
    // There is no search field to fill on the confirm page, so a registration with the current
    // request must not queue a handoff.
    const auto before = w.surface->posted.size();
    w.palette->registerSearchField(w.palette->inputFocusRequest());
    EXPECT_EQ(w.surface->posted.size(), before);

    // Each Escape takes one entry off the history: terminate comes back with row 1, project with
    // "term" and search with "alp" and row 2. The fourth finds the history empty and closes the
    // palette.
    w.key(53);
    EXPECT_EQ(w.palette->page(), Page::terminate);
    EXPECT_EQ(w.palette->selected(), 1);
    EXPECT_EQ(w.palette->query(), "");
    w.key(53);
    EXPECT_EQ(w.palette->page(), Page::project);
    EXPECT_EQ(w.palette->query(), "term");
    w.key(53);
    EXPECT_EQ(w.palette->page(), Page::search);
    EXPECT_EQ(w.palette->query(), "alp");
    EXPECT_EQ(w.palette->selected(), 2);
    // The search page belongs to no project, so going back has to drop the project as well as the
    // page.
    EXPECT_EQ(w.palette->projectID(), std::nullopt);
    w.key(53);
    EXPECT_FALSE(w.palette->presented());
}

// Until the field takes over, the palette's own responder has the focus and keys go into a buffer.
// The handoff passes that buffer on, so nothing typed in between is lost.
TEST(PaletteHandoff, TypedKeysReachTheFieldAndStaleRequestsDoNothing) {
    World w;
    w.open();
    EXPECT_EQ(w.surface->current, PaletteInputSurface::Focus::responder);
    w.type("abc");
    EXPECT_EQ(w.palette->query(), "abc");
    EXPECT_EQ(w.palette->bufferedSelection(), (CommandPaletteModel::TextRange{3, 0}));
    // A stale request registers nothing.
    w.palette->registerSearchField(UUID::random());
    // Only the current request may start a handoff; a field built for an earlier opening must not
    // take the focus.
    EXPECT_TRUE(w.surface->posted.empty());
    // A hidden field waits; shown, the next registration completes.
    w.surface->shown = false;
    // The same request is used for both attempts. The first finds the field hidden and leaves the
    // request pending, so the second can still complete it.
    const auto request = w.palette->inputFocusRequest();
    w.palette->registerSearchField(request);
    w.surface->runPosted();
    EXPECT_EQ(w.palette->pendingInputFocus(), request);
    w.surface->shown = true;
    w.palette->registerSearchField(request);
    w.surface->runPosted();
    // The field receives the text and the caret together. Without the caret, the next key could
    // land in the wrong place in "abc" or replace it.
    EXPECT_EQ(w.surface->fieldText, "abc");
    EXPECT_EQ(w.surface->selection, std::make_pair(3, 0));
    EXPECT_EQ(w.palette->pendingInputFocus(), std::nullopt);
    EXPECT_TRUE(w.palette->searchOwnsKeyboard());
    // The field has the keys now.
    EXPECT_FALSE(w.key(0, 0, "d"));
}

TEST(PaletteHandoff, AbandonedWithoutForcingTheFocus) {
    // pending tells whether the request survives the failed attempt. It is dropped when the focus
    // rightly belongs elsewhere, and kept when the window merely refused the field, so a later
    // registration can try again.
    struct Case {
        std::string name;
        std::function<void(FakeSurface&)> arrange;
        bool pending;
    };
    const std::vector<Case> cases = {
        {"inactive window", [](FakeSurface& s) { s.active = false; }, false},
        {"sheet", [](FakeSurface& s) { s.sheet = true; }, false},
        {"focus elsewhere", [](FakeSurface& s) { s.current = PaletteInputSurface::Focus::elsewhere; }, false},
        {"window refuses the field", [](FakeSurface& s) { s.acceptsFocus = false; }, true},
    };
    for (const auto& c : cases) {
        World w;
        w.open();
        c.arrange(*w.surface);
        const auto request = w.palette->inputFocusRequest();
        w.palette->registerSearchField(request);
        w.surface->runPosted();
        EXPECT_EQ(w.palette->pendingInputFocus().has_value(), c.pending) << c.name;
        // In no case may the field end up with the focus, whether the request was dropped or kept.
        EXPECT_NE(w.surface->current, PaletteInputSurface::Focus::field) << c.name;
    }
    // Closing voids a deferred step already queued.
    World w;
    w.open();
    // The handoff step is queued before the palette closes and runs after it, so the step itself
    // has to notice that its request no longer counts.
    w.palette->registerSearchField(w.palette->inputFocusRequest());
    w.palette->dismiss(*w.bridge);
    w.surface->runPosted();
    EXPECT_NE(w.surface->current, PaletteInputSurface::Focus::field);
}

// ---- rows ---------------------------------------------------------------------------------------

TEST(PaletteEntries, SearchMatchingTable) {
    // Ada has a live session and Bob has none, so she is listed through session 1 and he as a
    // dormant persona. Both belong to the first project.
    const VelmarCore::Persona coder("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const VelmarCore::Persona idle("Bob", VelmarCore::PersonaTheme::tester, "claude", std::nullopt);
    auto kitchen = projectNamed("Küche", "KU", "/srv/kitchen", {sessionNumbered(1, coder.id()), sessionNumbered(2)},
                                {coder, idle});
    auto web = projectNamed("Acme Frontend", "WEB", "/w");
    World w({kitchen, web});
    // Only the first project runs. The second has no sessions, so its project row stands alone at
    // the end of the full list.
    w.run({kitchen});
    const auto& s1 = kitchen.sessions[0];
    const auto& s2 = kitchen.sessions[1];
    const std::string k = kitchen.id().uuidString(), f = web.id().uuidString();
    const std::string p = "persona-" + idle.id().uuidString();
    // ids are the expected rows in order; direct says for each whether it matched the query itself
    // or is listed only as the parent of one that did.
    struct Case {
        std::string query;
        std::vector<std::string> ids;
        std::vector<bool> direct;
    };
    // "kuche" finds the umlaut name because accents are folded, "web" matches the short name,
    // "kitchen" the path, and "front acme" shows that the words may come in any order. A project
    // that matches brings all its rows with it. For "bob ku" the words are spread over persona and
    // project, so only the persona is a direct match.
    const std::vector<Case> cases = {
        {"", {k, s1.id().uuidString(), s2.id().uuidString(), p, f}, {true, true, true, true, true}},
        {"  \t ", {k, s1.id().uuidString(), s2.id().uuidString(), p, f}, {true, true, true, true, true}},
        {"kuche", {k, s1.id().uuidString(), s2.id().uuidString(), p}, {true, true, true, true}},
        {"web", {f}, {true}},
        {"front acme", {f}, {true}},
        {"kitchen", {k, s1.id().uuidString(), s2.id().uuidString(), p}, {true, true, true, true}},
        // A session that matches by its name lists the project without a direct match.
        {"ada", {k, s1.id().uuidString()}, {false, true}},
        {"bob ku", {k, p}, {false, true}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        w.palette->setQuery(c.query);
        const auto rows = w.rows();
        std::vector<std::string> ids;
        std::vector<bool> direct;
        for (const auto& r : rows) {
            ids.push_back(r.id);
            direct.push_back(r.directMatch);
        }
        EXPECT_EQ(ids, c.ids) << c.query;
        EXPECT_EQ(direct, c.direct) << c.query;
    }
    // The persona with a live session appears once, as its session with the theme.
    w.palette->setQuery("");
    const auto rows = w.rows();
    EXPECT_EQ(rows[1].personaTheme, VelmarCore::PersonaTheme::coder);
    // The context action leads to the actions page of the session, unlike the row's main action,
    // which is checked for the dormant persona below.
    EXPECT_EQ(rows[1].contextAction, (CommandPaletteModel::Action{Kind::resource, kitchen.id(), s1.id()}));
    EXPECT_EQ(rows[3].action, (CommandPaletteModel::Action{Kind::persona, kitchen.id(), idle.id()}));
    EXPECT_TRUE(rows[3].inactivePersona);
    EXPECT_EQ(rows[0].detail, "KU \u00b7 /srv/kitchen");
    EXPECT_EQ(rows[0].projectColor, "3366FF");
    EXPECT_EQ(rows[1].depth, 1);
    // The update row only while the application can check.
    EXPECT_EQ(w.ids().back(), f);
    int checks = 0;
    // Setting the callback makes the row available, and executing it must call the callback
    // exactly once.
    w.m->workspace->updateCheck = [&] { ++checks; };
    w.palette->setQuery("aktualisieren");
    ASSERT_EQ(w.ids(), (std::vector<std::string>{"check-updates"}));
    w.palette->execute(w.rows()[0].action, *w.bridge, w.setup.get());
    EXPECT_EQ(checks, 1);
}

TEST(PaletteEntries, ResourceOrderAndStoppedSessions) {
    const VelmarCore::Persona first("First", VelmarCore::PersonaTheme::planner, "claude", std::nullopt);
    const VelmarCore::Persona second("Second", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1), sessionNumbered(2, second.id())}, {first, second});
    World w({a});
    w.run({a});
    const std::string plain = a.sessions[0].id().uuidString(), ofSecond = a.sessions[1].id().uuidString();
    const std::string dormant = "persona-" + first.id().uuidString();
    // Stored order: the second persona, the first persona, then the plain session.
    w.m->organization->moveResource(a.id(), first.id(), std::nullopt);
    w.m->organization->moveResource(a.id(), a.sessions[0].id(), std::nullopt);
    w.main.runPending();
    EXPECT_EQ(w.ids(), (std::vector<std::string>{a.id().uuidString(), ofSecond, dormant, plain}));
    // With its sessions stopped the project page has no "open".
    w.m->overview->replaceActive({{a.id(), {}}});
    w.palette->execute({Kind::project, a.id(), {}}, *w.bridge, w.setup.get());
    EXPECT_EQ(w.ids(), (std::vector<std::string>{"start", "configure", "editor", "notes", "persona", "terminal",
                                                 "agents", "terminate"}));
    // Row 6 is "agents"; it stays on the page with nothing running and shows its count as 0.
    EXPECT_EQ(w.rows()[6].detail, "0");
}

// Guards the order that the bridge computes on its own against the workspace's. The numbers are
// deliberately out of step with the list, so neither storage order nor number alone gives the
// expected result: the terminal has number 1 and still comes last.
TEST(PaletteEntries, LiveSessionsInTheWorkspacesOrder) {
    const VelmarCore::Persona first("First", VelmarCore::PersonaTheme::planner, "claude", std::nullopt);
    const VelmarCore::Persona second("Second", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const auto terminal = VelmarCore::ProjectSessionKind::terminal;
    auto a = projectNamed("Alpha", "ALP", "/a",
                          {sessionNumbered(4), sessionNumbered(1, std::nullopt, terminal), sessionNumbered(3, second.id()),
                           sessionNumbered(2, first.id()), sessionNumbered(5, second.id()), sessionNumbered(6)},
                          {first, second});
    World w({a});
    w.run({a});
    // Taken from the overview and not from the local copy, because the lookup has to run on the
    // project as the workspace now holds it.
    const auto& project = w.m->overview->projects()[0];
    // Every call compares both sources before returning, so each expectation below also checks
    // that bridge and workspace agree.
    auto ids = [&] {
        std::vector<UUID> viaBridge, viaWorkspace;
        for (const auto* s : w.bridge->overviewSessions(project)) viaBridge.push_back(s->id());
        for (const auto& s : w.m->workspace->overviewSessions(project)) viaWorkspace.push_back(s.id());
        EXPECT_EQ(viaBridge, viaWorkspace);
        return viaBridge;
    };
    const auto& s = a.sessions;
    // Persona sessions, agents, then terminals; two sessions of one persona by number.
    EXPECT_EQ(ids(), (std::vector<UUID>{s[3].id(), s[2].id(), s[4].id(), s[0].id(), s[5].id(), s[1].id()}));
    // The terminal moves in front of the first persona, then that persona moves to the end. The
    // order becomes terminal, second persona with numbers 3 and 5, agents 4 and 6, first persona.
    w.m->organization->moveResource(a.id(), s[1].id(), first.id());
    w.m->organization->moveResource(a.id(), first.id(), std::nullopt);
    w.main.runPending();
    EXPECT_EQ(ids(), (std::vector<UUID>{s[1].id(), s[2].id(), s[4].id(), s[0].id(), s[5].id(), s[3].id()}));
    // Stopped sessions drop out; a project without running sessions has none.
    w.m->overview->replaceActive({{a.id(), {s[0].tmuxName(), s[4].tmuxName()}}});
    // Number 5 comes before number 4 here, because the place of its persona outranks the number.
    EXPECT_EQ(ids(), (std::vector<UUID>{s[4].id(), s[0].id()}));
    w.m->overview->replaceActive({{a.id(), {}}});
    EXPECT_TRUE(ids().empty());
}

// Search text kept for a project must not outlive a rename. The IDs stay the same while the names
// change, so a lookup by ID alone would return the old matches.
TEST(PaletteEntries, SearchFollowsRenamesBetweenCalls) {
    auto kitchen = projectNamed("Küche", "KU", "/srv/k", {sessionNumbered(1)});
    auto garden = projectNamed("Garten", "GA", "/srv/g", {sessionNumbered(1)});
    World w({kitchen, garden});
    w.run({kitchen, garden});
    auto search = [&](const std::string& query) {
        w.palette->setQuery(query);
        return w.ids();
    };
    const std::string k = kitchen.id().uuidString(), g = garden.id().uuidString();
    const std::string ks = kitchen.sessions[0].id().uuidString(), gs = garden.sessions[0].id().uuidString();
    EXPECT_EQ(search("kuche"), (std::vector<std::string>{k, ks}));
    // "ku1" is the short name followed by the session number. It matches the session, and the
    // project is listed as its parent.
    EXPECT_EQ(search("ku1"), (std::vector<std::string>{k, ks}));
    // The names swap, and the list's order with them.
    auto renamedKitchen = VelmarProject(kitchen.id(), "Gartenhaus", "GH", "3366FF", "/srv/k", "claude", 1,
                                        kitchen.sessions, {});
    auto renamedGarden = VelmarProject(garden.id(), "Küchenzeile", "KZ", "3366FF", "/srv/g", "claude", 1,
                                       garden.sessions, {});
    // The new list also puts the garden project first, so positions change along with the names.
    w.m->overview->replaceProjects({renamedGarden, renamedKitchen});
    EXPECT_EQ(search("kuche"), (std::vector<std::string>{g, gs}));
    // Neither short name is KU any more: the first project is now GH and the other KZ. The same
    // session is found as "gh1" instead.
    EXPECT_TRUE(search("ku1").empty());
    EXPECT_EQ(search("gh1"), (std::vector<std::string>{k, ks}));
    EXPECT_EQ(search("garten"), (std::vector<std::string>{k, ks}));
}

// Rows are kept between calls for the same facts and a longer query only
// picks among the last one's: whatever was typed before and whatever changed
// since, the rows are those a palette that never kept anything computes,
// through either of two bridges over the same workspace.
TEST(PaletteEntries, KeptRowsEqualFreshOnesThroughTypingAndChanges) {
    const VelmarCore::Persona ada("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const VelmarCore::Persona bob("Bob", VelmarCore::PersonaTheme::tester, "claude", std::nullopt);
    const VelmarCore::Persona kai("Kai", VelmarCore::PersonaTheme::planner, "claude", std::nullopt);
    auto kitchen = projectNamed("Küche", "KU", "/srv/kitchen", {sessionNumbered(1, ada.id()), sessionNumbered(2)},
                                {ada, bob});
    auto garden = projectNamed("Garten", "GA", "/srv/garden", {sessionNumbered(1)}, {kai});
    auto web = projectNamed("Acme Frontend", "WEB", "/w");
    World w({kitchen, garden, web});
    w.run({kitchen, garden});
    // Must be made before the checks start, since making a bridge raises the shared change count
    // and so outdates rows kept until then.
    Velmarix::WorkspacePaletteBridge other(w.m->workspace);
    // Compares three results for the current query: the long-lived palette, a new one that has
    // nothing kept, and the long-lived one asked through the second bridge. The step name tells
    // which change broke the match.
    auto check = [&](const std::string& step) {
        CommandPaletteModel fresh;
        fresh.setQuery(w.palette->query());
        const auto kept = w.palette->entries(*w.bridge, w.setup.get());
        EXPECT_EQ(kept, fresh.entries(*w.bridge, w.setup.get())) << step;
        EXPECT_EQ(kept, w.palette->entries(other, w.setup.get())) << step;
    };
    // The sequence grows a query, shortens it again, clears it and jumps to unrelated text.
    // Growing may narrow the last result, but going from "kuche ad" back to "kuche a" has to bring
    // rows back, and "ada kuz" must end up empty.
    for (const std::string query : {"k", "ku", "kuc", "kuche", "kuche a", "kuche ad", "kuche a", "kuche", "", "a", "ad",
                                    "ada ku", "ada kuz", "bob", "b", "", "srv", "srv g", "srv ga", "srv", "  "}) {
        w.palette->setQuery(query);
        check("typed \"" + query + "\"");
    }
    // The same state through either bridge is one computation.
    w.palette->setQuery("ku");
    // Compares addresses, not contents: equal rows computed twice would fail here.
    EXPECT_EQ(w.palette->sharedEntries(*w.bridge, w.setup.get()).get(),
              w.palette->sharedEntries(other, w.setup.get()).get());
    // Holding the old list keeps its memory in use, so a new list cannot get the same address and
    // the later comparison of pointers stays meaningful.
    const auto before = w.palette->sharedEntries(*w.bridge, w.setup.get());
    // Changes while a query is shown: Ada's session stops (she is dormant
    // again), a rename, another project order, the update row.
    w.m->overview->replaceActive({{kitchen.id(), {kitchen.sessions[1].tmuxName()}}});
    check("a session stopped");
    EXPECT_NE(w.palette->sharedEntries(*w.bridge, w.setup.get()).get(), before.get());
    w.palette->setQuery("ku ada");
    check("a session stopped, then typed");
    auto renamed = VelmarProject(kitchen.id(), "Kitchen", "KI", "3366FF", "/srv/kitchen", "claude", 3,
                                 kitchen.sessions, kitchen.personas);
    // Replaces the project under the same ID while its old rows are still kept; the queries that
    // follow try the old short name as well as the new one.
    w.m->overview->replaceProjects({renamed, garden, web});
    for (const std::string query : {"ku", "ki", "kit", "kitchen bob", ""}) {
        w.palette->setQuery(query);
        check("renamed, typed \"" + query + "\"");
    }
    // The project at index 2 moves up two places to the front, which changes the order of the rows
    // but no text in them.
    w.m->organization->moveProject(web.id(), -2);
    check("moved");
    w.palette->setQuery("a");
    check("moved, typed");
    // Assigning this callback passes through none of the signals that the bridge counts, so the
    // palette has to notice the change without a new facts revision.
    w.m->workspace->updateCheck = [] {};
    for (const std::string query : {"", "update", "updates a"}) {
        w.palette->setQuery(query);
        CommandPaletteModel fresh;
        fresh.setQuery(query);
        EXPECT_EQ(w.palette->entries(*w.bridge, w.setup.get()), fresh.entries(*w.bridge, w.setup.get())) << query;
    }
    w.palette->setQuery("update");
    EXPECT_EQ(w.ids(), (std::vector<std::string>{"check-updates"}));
}

// A row whose title equals the query is preferred over one that only matches it. Equality ignores
// case, surrounding spaces and the way an accent is encoded: "STRASSE" equals the title written
// with a sharp s, and a composed accent equals a decomposed one.
TEST(PaletteEntries, PreferredSelectionComparesTitlesIgnoringCase) {
    const VelmarCore::Persona ada("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    auto street = projectNamed("Straße", "ST", "/srv/street", {sessionNumbered(1, ada.id())}, {ada});
    auto cafe = projectNamed("Cafe\u0301 Ada", "CA", "/srv/cafe", {sessionNumbered(1)});
    World w({street, cafe});
    w.run({street, cafe});
    struct Case {
        std::string query;
        std::string selectedID;
    };
    const std::vector<Case> cases = {
        {"STRASSE", street.id().uuidString()},
        {" ada ", street.sessions[0].id().uuidString()},
        {"CAF\u00c9 ADA", cafe.id().uuidString()},
        // No title equal: the first direct match, after a project listed for its session.
        {"ca1", cafe.sessions[0].id().uuidString()},
        {"ada", street.sessions[0].id().uuidString()},
    };
    // The second round repeats the queries after the palette has already answered them all, so an
    // answer must not depend on what was asked before.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            w.palette->setQuery(c.query);
            const auto rows = w.rows();
            const int selected = w.palette->preferredSelection(*w.bridge, w.setup.get());
            // Stops the test here if the index is out of range, because the next line reads the
            // row at it.
            ASSERT_LT(static_cast<std::size_t>(selected), rows.size()) << c.query;
            EXPECT_EQ(rows[static_cast<std::size_t>(selected)].id, c.selectedID) << c.query;
        }
}

// The snapshot has to agree with the rows the palette lists, both in their number and in the kind
// of the selected action.
TEST(PaletteEntries, SnapshotCountsTheRowsAndTheSelectedAction) {
    const VelmarCore::Persona first("First", VelmarCore::PersonaTheme::planner, "claude", std::nullopt);
    const VelmarCore::Persona second("Second", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1), sessionNumbered(2, second.id())}, {first, second});
    auto b = projectNamed("Beta", "BET", "/b", {sessionNumbered(1)}, {});
    World w({a, b});
    w.run({a, b});
    // Stored order: the dormant persona before the sessions.
    w.m->organization->moveResource(a.id(), first.id(), a.sessions[0].id());
    w.main.runPending();
    for (const std::string query : {"", "first", "bet1", "alp", "nothing"}) {
        w.palette->setQuery(query);
        const auto rows = w.rows();
        // Runs one step past the last row on purpose. That index, which is 0 when "nothing" finds
        // no rows, must give no action kind.
        for (int selected = 0; selected <= static_cast<int>(rows.size()); ++selected) {
            w.palette->setSelected(selected);
            const auto snapshot = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
            EXPECT_EQ(snapshot.computedEntryCount, static_cast<int>(rows.size())) << query;
            if (selected < static_cast<int>(rows.size()))
                EXPECT_EQ(snapshot.selectedActionKind, rows[static_cast<std::size_t>(selected)].action.diagnosticKind())
                    << query << " " << selected;
            else
                EXPECT_FALSE(snapshot.selectedActionKind) << query;
        }
    }
}

TEST(PaletteEntries, PagesOfAProject) {
    const VelmarCore::Persona persona("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    const VelmarCore::Persona dormant("Bob", VelmarCore::PersonaTheme::tester, "claude", std::nullopt);
    auto a = projectNamed("Alpha", "ALP", "/a",
                          {sessionNumbered(1, persona.id()),
                           sessionNumbered(2, std::nullopt, VelmarCore::ProjectSessionKind::terminal)},
                          {persona, dormant});
    World w({a});
    w.run({a});
    w.open();
    // Executes an action for the project and returns the rows of the page it leads to, so each
    // expectation below names one page.
    auto go = [&](Kind kind, std::optional<UUID> target = std::nullopt) {
        w.palette->execute({kind, a.id(), target}, *w.bridge, w.setup.get());
        return w.ids();
    };
    EXPECT_EQ(go(Kind::project), (std::vector<std::string>{"open", "start", "configure", "editor", "notes", "persona",
                                                           "terminal", "agents", "terminate"}));
    EXPECT_EQ(w.rows()[7].detail, "2");
    // The project's name keeps every row it details; "agents" only by its count.
    w.palette->setQuery("alpha");
    EXPECT_EQ(w.ids().size(), 8u);
    w.palette->setQuery("2");
    EXPECT_EQ(w.ids(), (std::vector<std::string>{"agents"}));
    EXPECT_EQ(go(Kind::agents), (std::vector<std::string>{a.sessions[0].id().uuidString(),
                                                          a.sessions[1].id().uuidString()}));
    EXPECT_TRUE(w.rows()[1].isTerminal);
    go(Kind::terminate);
    // Choosing a session on the terminate page asks for confirmation first; the row does not end
    // the session directly.
    EXPECT_EQ(w.rows()[0].action.kind, Kind::confirm);
    EXPECT_EQ(w.rows()[0].icon, "stop.circle");
    // The actions depend on the resource: a persona's running agent can be restarted and its
    // persona deleted, a terminal offers neither, and a dormant persona can be activated or
    // deleted.
    EXPECT_EQ(go(Kind::resource, a.sessions[0].id()),
              (std::vector<std::string>{"focus", "project", "restart", "end", "delete-persona"}));
    EXPECT_EQ(go(Kind::resource, a.sessions[1].id()), (std::vector<std::string>{"focus", "project", "end"}));
    EXPECT_EQ(go(Kind::resource, dormant.id()), (std::vector<std::string>{"activate", "delete-persona"}));
    go(Kind::confirm, a.sessions[0].id());
    // A query that matches nothing still leaves both rows, because the confirm page is not
    // filtered.
    w.palette->setQuery("zzz");
    EXPECT_EQ(w.ids(), (std::vector<std::string>{"cancel", "kill"}));
    // A deleted project: every page but search is empty.
    go(Kind::project);
    w.palette->execute({Kind::project, UUID::random(), {}}, *w.bridge, w.setup.get());
    EXPECT_TRUE(w.ids().empty());
}

// ---- opening and actions ------------------------------------------------------------------------

TEST(PaletteActions, OpeningSelectsTheContextRow) {
    const VelmarCore::Persona persona("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    auto a = projectNamed("Alpha", "ALP", "/a", {}, {});
    auto b = projectNamed("Beta", "BET", "/b", {}, {persona});
    World w({a, b});
    w.m->workspace->setOverviewSelection(Velmarix::OverviewSelection::persona(b.id(), persona.id()));
    w.open();
    EXPECT_EQ(w.palette->selected(), 2);
    w.palette->dismiss(*w.bridge);
    // A selection that is not a row: the project (the next context id) wins.
    w.m->workspace->setOverviewSelection(Velmarix::OverviewSelection::session(b.id(), UUID::random()));
    w.open();
    EXPECT_EQ(w.palette->selected(), 1);
    // Toggling an open palette closes it, but not while busy.
    w.palette->setBusy(true);
    w.open();
    EXPECT_TRUE(w.palette->presented());
    w.palette->setBusy(false);
    w.open();
    EXPECT_FALSE(w.palette->presented());
}

TEST(PaletteActions, ClosingHidingAndRefusals) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    World w({a});
    struct Case {
        Kind kind;
        bool runs;
        bool presented;
    };
    // With the project's sessions stopped.
    const std::vector<Case> stopped = {
        {Kind::openProject, false, true}, {Kind::open, false, true},    {Kind::showProject, false, false},
        {Kind::notes, false, false},      {Kind::editor, false, false}, {Kind::configureAgent, false, false},
        {Kind::createPersona, false, false}, {Kind::restart, false, true}, {Kind::checkForUpdates, false, false},
    };
    for (const auto& c : stopped) {
        w.open();
        w.palette->execute({Kind::project, a.id(), {}}, *w.bridge, w.setup.get());
        // A leftover query makes the reset visible: it must be cleared even by an action that is
        // refused.
        w.palette->setQuery("x");
        w.palette->execute({c.kind, a.id(), a.sessions[0].id()}, *w.bridge, w.setup.get());
        EXPECT_EQ(w.palette->presented(), c.presented) << static_cast<int>(c.kind);
        EXPECT_EQ(w.palette->query(), "") << static_cast<int>(c.kind);
        // Without this the next open() would close the palette, since it toggles.
        if (w.palette->presented()) w.palette->dismiss(*w.bridge);
    }
    // "project" for a project whose sessions stopped gives the keyboard back.
    w.open();
    // The terminals give up the keyboard while the palette is open, and the check after the action
    // makes sure they get it back.
    EXPECT_TRUE(w.m->terminals->keyboardFocusSuspended());
    w.palette->execute({Kind::showProject, a.id(), {}}, *w.bridge, w.setup.get());
    EXPECT_FALSE(w.palette->presented());
    EXPECT_FALSE(w.m->terminals->keyboardFocusSuspended());
    EXPECT_EQ(w.m->workspace->agentCreationProject()->id(), a.id());
    EXPECT_EQ(w.m->workspace->personaCreationProject()->id(), a.id());
    // A deleted project: only the query, selection and error are reset.
    w.open();
    w.palette->setQuery("x");
    w.palette->execute({Kind::notes, UUID::random(), {}}, *w.bridge, w.setup.get());
    EXPECT_TRUE(w.palette->presented());
    EXPECT_EQ(w.palette->query(), "");
    // Busy: every action is ignored.
    w.palette->setBusy(true);
    w.palette->setQuery("y");
    w.palette->execute({Kind::project, a.id(), {}}, *w.bridge, w.setup.get());
    w.palette->execute({Kind::back, {}, {}}, *w.bridge, w.setup.get());
    w.palette->dismiss(*w.bridge);
    EXPECT_EQ(w.palette->page(), Page::search);
    EXPECT_EQ(w.palette->query(), "y");
    EXPECT_TRUE(w.palette->presented());
}

TEST(PaletteActions, KillEndsOnTheProjectPageOrShowsTheError) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    World w({a});
    w.run({a});
    w.open();
    w.palette->execute({Kind::project, a.id(), {}}, *w.bridge, w.setup.get());
    // Goes through the pages in the order a user would, so the history has entries that a failed
    // kill could wrongly remove.
    w.palette->execute({Kind::terminate, a.id(), {}}, *w.bridge, w.setup.get());
    w.palette->execute({Kind::confirm, a.id(), UUID::random()}, *w.bridge, w.setup.get());
    const auto depth = w.palette->history().size();
    // A session that no longer exists cannot be ended.
    w.palette->execute({Kind::kill, a.id(), UUID::random()}, *w.bridge, w.setup.get());
    // The answer arrives later through the main loop, and the palette stays busy until then, so
    // the error can be checked only after the wait.
    w.m->pump([&] { return !w.palette->busy(); });
    EXPECT_EQ(w.palette->errorKey(), "palette.end_error");
    EXPECT_EQ(w.palette->page(), Page::confirm);
    // After a failure the page and the history stay as they were, so the user can still cancel or
    // go back.
    EXPECT_EQ(w.palette->history().size(), depth);
    // The next action clears it.
    w.palette->execute({Kind::restart, a.id(), UUID::random()}, *w.bridge, w.setup.get());
    EXPECT_EQ(w.palette->errorKey(), std::nullopt);
}

}  // namespace
