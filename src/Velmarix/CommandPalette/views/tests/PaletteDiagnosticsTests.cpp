// The palette's event trail and its state record for the support report.
#include <nlohmann/json.hpp>

#include "PaletteWorld.h"
#include "Velmarix/CommandPalette/PaletteDiagnostics.h"

using namespace PaletteTesting;
using Velmarix::PaletteDiagnosticActionKind;
using Velmarix::PaletteDiagnosticEvent;
using Velmarix::PaletteDiagnosticPage;
using Velmarix::PaletteDiagnosticRecorder;
using Velmarix::PaletteDiagnosticRect;
using Velmarix::PaletteScrollProbe;
using EventKind = PaletteDiagnosticEvent::Kind;

namespace {

std::vector<EventKind> kinds(const CommandPaletteModel& palette) {
    std::vector<EventKind> out;
    for (const auto& e : palette.diagnosticRecorder().events()) out.push_back(e.kind);
    return out;
}

// Returns whatever `value` holds at the time of the call, so a test can change it between two
// snapshots without installing a new probe.
struct FakeProbe : PaletteScrollProbe {
    Facts value;
    Facts facts() const override { return value; }
};

}  // namespace

TEST(PaletteTrail, TypingMergesLengthsAndTheTrailKeepsSixtyFour) {
    double clock = 100;
    // The clock is captured by reference, so assigning to `clock` later moves the palette's time.
    // The model is built at 100, which becomes the zero of the elapsed seconds.
    CommandPaletteModel palette(nullptr, [&] { return clock; });
    EXPECT_TRUE(palette.diagnosticRecorder().events().empty());
    // Successive length changes are folded into one event that keeps the latest length, here 5, so
    // fast typing can't flood the trail.
    for (const char* q : {"a", "ab", "abc", "abcd", "abcde"}) palette.setQuery(q);
    ASSERT_EQ(kinds(palette), std::vector{EventKind::queryLengthChanged});
    EXPECT_EQ(palette.diagnosticRecorder().events().back().queryUTF16Length, 5);
    // The same UTF-16 length: "é" and "ü" are one unit each, an emoji two.
    palette.setQuery("abcdé");
    // A different event ends the run of merged lengths. The next edit therefore adds an event of
    // its own, with four letters plus two units for the emoji, 6 in all.
    palette.setSelected(3);
    palette.setQuery("abcd\xF0\x9F\x98\x80");
    EXPECT_EQ(kinds(palette),
              (std::vector{EventKind::queryLengthChanged, EventKind::selectionChanged, EventKind::queryLengthChanged}));
    EXPECT_EQ(palette.diagnosticRecorder().events().back().queryUTF16Length, 6);
    EXPECT_EQ(palette.diagnosticRecorder().events().back().selectedIndex, 3);

    // Elapsed time is cut to whole seconds, not rounded: 100.9 - 100 gives 0 and 101.6 - 100 gives
    // 1.
    clock = 100.9;
    palette.setSelected(4);
    clock = 101.6;
    palette.setSelected(5);
    const auto& events = palette.diagnosticRecorder().events();
    EXPECT_EQ(events[events.size() - 2].elapsedSeconds, 0);
    EXPECT_EQ(events.back().elapsedSeconds, 1);
    // 50 - 100 would be -50; the elapsed time is held at 0.
    clock = 50;  // a clock that reads less than at the start
    palette.setSelected(6);
    EXPECT_EQ(palette.diagnosticRecorder().events().back().elapsedSeconds, 0);

    // The indexes run from 100 to 169. The last 64 of them start at 169 - 63 = 106, so all earlier
    // events of this test have been pushed out as well.
    for (int i = 0; i < 70; ++i) palette.setSelected(100 + i);
    ASSERT_EQ(palette.diagnosticRecorder().events().size(), 64u);
    EXPECT_EQ(palette.diagnosticRecorder().events().front().selectedIndex, 106);
    EXPECT_EQ(palette.diagnosticRecorder().events().back().selectedIndex, 169);
}

TEST(PaletteTrail, ActionsAndRequestsAreRecordedAndBusyExecutesNothing) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    World w({a});
    w.open();
    // A reference to the live trail, so sizes and positions read further down include later
    // events. Positions taken from size() hold as long as the trail stays below its limit of 64,
    // where old entries start to fall off the front.
    const auto& events = w.palette->diagnosticRecorder().events();
    w.palette->setSelected(-1);  // no row, so the request does nothing else
    w.palette->showActions(*w.bridge, w.setup.get());
    EXPECT_EQ(events.back().kind, EventKind::actionsRequested);
    const auto before = events.size();
    w.palette->execute({Kind::restart, a.id(), a.sessions[0].id()}, *w.bridge, w.setup.get());
    // The action is recorded before its effects, so it sits at the first new position even if
    // running it adds more events. The assertion guards the index that follows.
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events[before].kind, EventKind::actionExecuted);
    EXPECT_EQ(events[before].actionKind, PaletteDiagnosticActionKind::restart);

    // While busy, execute leaves no trace at all, but back and showActions still record that they
    // were asked for. That gives exactly two new events, in call order.
    w.palette->setBusy(true);
    const auto busyBefore = events.size();
    w.palette->execute({Kind::project, a.id(), std::nullopt}, *w.bridge, w.setup.get());
    EXPECT_EQ(events.size(), busyBefore);
    w.palette->back(*w.bridge);
    w.palette->showActions(*w.bridge, w.setup.get());
    ASSERT_EQ(events.size(), busyBefore + 2);
    EXPECT_EQ(events[busyBefore].kind, EventKind::backRequested);
    EXPECT_EQ(events[busyBefore + 1].kind, EventKind::actionsRequested);
}

TEST(PaletteSnapshot, ContextFlagsTable) {
    const VelmarCore::Persona persona("Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1), sessionNumbered(2)}, {persona});
    // An id that belongs to no project in the world, for a context that is given but can't be
    // resolved.
    const auto ghost = UUID::random();
    struct Case {
        const char* name;
        std::optional<UUID> project;
        std::optional<UUID> target;
        // Whether the overview is told of running sessions before the palette opens. If so, the
        // first session is the only one listed.
        bool runFirst;
        // specified, resolved, unavailable, sessionSpecified, sessionResolved, active, persona
        std::array<bool, 7> flags;
    };
    // The "specified" flags say merely that an id was given; the "resolved" ones need it to be
    // found. A target is looked up within its project, so without a known project even a real
    // session id stays unresolved. A persona id also counts as a specified session, but resolves
    // as a persona.
    const std::vector<Case> cases{
        {"no project", std::nullopt, a.sessions[0].id(), true, {false, false, false, true, false, false, false}},
        {"unknown project", ghost, a.sessions[0].id(), true, {true, false, false, true, false, false, false}},
        {"running session", a.id(), a.sessions[0].id(), true, {true, true, false, true, true, true, false}},
        {"session not running", a.id(), a.sessions[1].id(), true, {true, true, false, true, true, false, false}},
        {"no active entry", a.id(), a.sessions[0].id(), false, {true, true, false, true, true, false, false}},
        {"persona", a.id(), persona.id(), true, {true, true, false, true, false, false, true}},
        {"project only", a.id(), std::nullopt, true, {true, true, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new world, so the active sessions and the page of one row can't leak
        // into the next.
        World w({a});
        if (c.runFirst) w.m->overview->replaceActive({{a.id(), {a.sessions[0].tmuxName()}}});
        w.open();
        w.palette->execute({Kind::resource, c.project, c.target}, *w.bridge, w.setup.get());
        const auto s = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
        EXPECT_EQ((std::array{s.projectContextSpecified, s.projectResolved, s.projectMarkedUnavailable,
                              s.sessionContextSpecified, s.sessionResolved, s.sessionActive, s.personaResolved}),
                  c.flags);
    }
}

TEST(PaletteSnapshot, SelectionViewStateAndScroll) {
    auto a = projectNamed("Alpha", "ALP", "/a", {sessionNumbered(1)});
    World w({a});
    w.open();
    auto& recorder = w.palette->diagnosticRecorder();
    auto s = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
    EXPECT_TRUE(s.presented);
    EXPECT_EQ(s.appearedRowCount, 0);
    // These stay empty until a view reports them, which tells "no view yet" apart from a count of
    // zero.
    EXPECT_FALSE(s.viewPage || s.viewEntryCount || s.scroll);
    ASSERT_GT(s.computedEntryCount, 0);
    EXPECT_EQ(s.selectedActionKind, PaletteDiagnosticActionKind::project);
    // One index before the first row and one past the last. Both are reported unchanged, but
    // without an action kind, as there is no row to take it from.
    for (int index : {-1, s.computedEntryCount}) {
        w.palette->setSelected(index);
        s = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
        EXPECT_FALSE(s.selectedActionKind) << index;
        EXPECT_EQ(s.selectedIndex, index);
    }
    w.palette->setSelected(-1);
    EXPECT_EQ(toJSON(w.palette->diagnosticSnapshot(*w.bridge, w.setup.get()))["selectedIndex"], -1);

    // The view still shows "agents" while the model moved on to "confirm".
    w.palette->execute({Kind::confirm, a.id(), a.sessions[0].id()}, *w.bridge, w.setup.get());
    // The test plays the view's part here and writes its reports straight into the recorder.
    recorder.viewPage = PaletteDiagnosticPage::agents;
    recorder.viewEntryCount = 4;
    // The rows are a set of page and id, and those counted are the ones for the model's page. The
    // confirm page has x, given twice, and y, which makes 2; counting for the view's page would
    // give 1, and counting them all 3.
    recorder.appearedRows.insert({PaletteDiagnosticPage::agents, "x"});
    recorder.appearedRows.insert({PaletteDiagnosticPage::confirm, "x"});
    recorder.appearedRows.insert({PaletteDiagnosticPage::confirm, "x"});
    recorder.appearedRows.insert({PaletteDiagnosticPage::confirm, "y"});
    s = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
    EXPECT_EQ(s.viewPage, PaletteDiagnosticPage::agents);
    EXPECT_EQ(s.appearedRowCount, 2);

    auto probe = std::make_shared<FakeProbe>();
    recorder.scrollProbe = probe;
    // Attached but with no scroll view found: the scroll record exists, and its rectangles are
    // left out.
    probe->value.attachedToWindow = true;
    s = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
    ASSERT_TRUE(s.scroll);
    EXPECT_FALSE(s.scroll->scrollViewFound || s.scroll->scrollFrame || s.scroll->documentVisibleRect);
    probe->value.scrollViewFound = true;
    // A negative width loses its sign while x stays 5; the origin isn't moved to the other edge.
    probe->value.scrollFrame = {5, 6, -40, 30};
    probe->value.viewportBounds = {0, 12, 40, 30};
    // A rectangle with a value that isn't finite is left out as a whole, while the valid ones
    // beside it are kept.
    probe->value.documentVisibleRect = {0, 12, std::numeric_limits<double>::infinity(), 30};
    s = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
    EXPECT_EQ(s.scroll->scrollFrame, (PaletteDiagnosticRect{5, 6, 40, 30}));
    EXPECT_TRUE(s.scroll->viewportBounds);
    EXPECT_FALSE(s.scroll->documentFrame || s.scroll->documentBounds || s.scroll->documentVisibleRect);
    // The recorder doesn't keep the probe alive: once its owner lets go, the scroll part vanishes
    // from the snapshot.
    probe.reset();
    EXPECT_FALSE(w.palette->diagnosticSnapshot(*w.bridge, w.setup.get()).scroll);

    // Resets what the view had reported but not the event trail, which still holds the earlier
    // events afterwards. The event itself is recorded by a separate call.
    w.palette->diagnosticRecorder().viewDisappeared();
    w.palette->recordDiagnosticEvent(EventKind::viewDisappeared);
    s = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
    EXPECT_FALSE(s.viewPage || s.viewEntryCount);
    EXPECT_EQ(s.appearedRowCount, 0);
    EXPECT_EQ(s.recentEvents.back().kind, EventKind::viewDisappeared);
    EXPECT_GT(s.recentEvents.size(), 1u);
}

TEST(PaletteSnapshot, JSONRoundTripWithoutUserContent) {
    const VelmarCore::Persona persona("Zelda Persona", VelmarCore::PersonaTheme::coder, "claude", std::nullopt);
    auto a = projectNamed("Küche Secret", "KSE", "/home/someone/secret-path", {sessionNumbered(1)}, {persona});
    World w({a});
    w.run({a});
    w.open();
    // The query is typed and then emptied, so its text could reach the JSON only by way of the
    // event trail, which must hold lengths alone.
    w.type("secret query");
    w.palette->setQuery("");
    w.palette->execute({Kind::resource, a.id(), a.sessions[0].id()}, *w.bridge, w.setup.get());
    auto probe = std::make_shared<FakeProbe>();
    // Filled by position, so reordering the members of Facts would silently change this test. The
    // nullopt is the document frame, which is why its key is absent from the JSON below.
    probe->value = {true, false, true, {1.25, 2, 3, 4}, {0, 0.1, 3, 4}, std::nullopt, PaletteScrollProbe::Rect{0, 0, 3, 4},
                    {0, 0, 3, 4}};
    w.palette->diagnosticRecorder().scrollProbe = probe;
    const auto snapshot = w.palette->diagnosticSnapshot(*w.bridge, w.setup.get());
    const auto json = toJSON(snapshot);
    const auto text = json.dump();
    // Ids are searched in both letter cases. The dump leaves UTF-8 unescaped by default, so
    // "Küche" would be found if the name were in it.
    for (const std::string& secret : std::vector<std::string>{a.name(), "Küche", a.rootPath(), a.sessions[0].tmuxName(),
                                      a.id().uuidString(), a.id().lowercaseString(), a.sessions[0].id().uuidString(),
                                      "Zelda", "secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // A missing value must be left out as a key, not written as null.
    EXPECT_FALSE(json.contains("selectedActionKind") && json["selectedActionKind"].is_null());
    EXPECT_FALSE(json["scroll"].contains("documentFrame"));
    EXPECT_EQ(json["page"], "resource");
    EXPECT_EQ(json["scroll"]["viewportBounds"]["y"], 0.1);

    // Parses the dumped text and not the JSON object, so the printing of numbers is covered too:
    // 0.1 has no exact binary form and must still come back equal.
    const auto back = Velmarix::paletteDiagnosticSnapshotFromJSON(nlohmann::json::parse(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, snapshot);

    struct Broken {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
    };
    // Each edit spoils one thing and must make the whole record unreadable, not just drop the
    // field. "rowAppeared" is a kind of the extended recording, and this trail doesn't accept it.
    const std::vector<Broken> broken{
        {"missing flag", [](auto& j) { j.erase("busy"); }},
        {"wrong type", [](auto& j) { j["selectedIndex"] = "3"; }},
        {"unknown page", [](auto& j) { j["page"] = "settings"; }},
        {"unknown action kind", [](auto& j) { j["recentEvents"][0]["kind"] = "rowAppeared"; }},
        {"bad rect", [](auto& j) { j["scroll"]["scrollFrame"].erase("x"); }},
    };
    for (const auto& b : broken) {
        // Edits a copy, so each case starts from the valid record and fails for its own reason.
        auto j = json;
        b.edit(j);
        EXPECT_FALSE(Velmarix::paletteDiagnosticSnapshotFromJSON(j)) << b.name;
    }
}
