// The results section's figures: the process summary with its lower-bound
// marks, the tiles with and without inventory, and the recording note.
#include <gtest/gtest.h>

#include <functional>

#include "Velmarix/Diagnostics/DiagnosticResultSummary.h"

namespace {

using namespace Velmarix;
using R = WorkspaceResourceDiagnostic;
using Item = DiagnosticResultItem;

// Sets paneCount to 2 and leaves living processes and attached clients at 0. Even observation(0,
// 0, 0, 0) thus describes a session that was seen, just one without any hint.
R::Observation observation(std::int64_t dead, std::int64_t missing, std::int64_t zombie, std::int64_t unknown) {
    return {2, dead, 0, missing, zombie, unknown, 0};
}

// Everything but state and observation keeps its default, so these two alone decide the expected
// figures.
R::Session session(R::SessionState state, std::optional<R::Observation> o) {
    R::Session s;
    s.state = state;
    s.observation = o;
    return s;
}

// Takes a plain Observation, because an extra session cannot lack one.
R::ExtraSession extra(R::SessionState state, R::Observation o) {
    R::ExtraSession e;
    e.state = state;
    e.observation = o;
    return e;
}

// The expected values stand in this order: observed sessions, sessions with process hints, unknown
// sessions, stale sockets, and whether the figures are partial.
TEST(ResultSummary, CountsObservationsHintsUnknownsAndStaleSockets) {
    struct Case {
        const char* name;
        std::function<void(R&)> fill;
        DiagnosticResultSummary expected;
    };
    // Builds a fill function that adds one project with the given sessions. The inner lambda must
    // capture the list by value, since the parameter is gone by the time the case runs.
    auto withSessions = [](std::vector<R::Session> sessions) {
        return [sessions](R& r) {
            R::Project p;
            p.sessions = sessions;
            r.projects.push_back(p);
        };
    };
    // Sessions are counted, not processes: one dead pane plus one zombie gives a single hint, and
    // two unknown processes give a single unknown. The unknown state counts even without an
    // observation, whereas mixed without one adds nothing.
    const std::vector<Case> cases{
        {"nothing", [](R&) {}, {0, 0, 0, 0, false}},
        {"mixed without observation", withSessions({session(R::SessionState::mixed, std::nullopt)}), {0, 0, 0, 0, false}},
        {"unknown with observation", withSessions({session(R::SessionState::unknown, observation(0, 0, 0, 0))}),
         {1, 0, 1, 0, false}},
        {"unknown without observation", withSessions({session(R::SessionState::unknown, std::nullopt)}),
         {0, 0, 1, 0, false}},
        {"only unknown processes, mixed", withSessions({session(R::SessionState::mixed, observation(0, 0, 0, 2))}),
         {1, 0, 1, 0, false}},
        {"dead and zombie at once", withSessions({session(R::SessionState::mixed, observation(1, 0, 1, 0))}),
         {1, 1, 0, 0, false}},
        {"extra sessions always observed",
         [](R& r) {
             // All three are observed. The second has a missing and an unknown process, so it
             // counts as a hint and as an unknown; the third is unknown by its state. That makes
             // 3, 1 and 2.
             r.extraSessions = {extra(R::SessionState::running, observation(0, 0, 0, 0)),
                                extra(R::SessionState::mixed, observation(0, 1, 0, 1)),
                                extra(R::SessionState::unknown, observation(0, 0, 0, 0))};
         },
         {3, 1, 2, 0, false}},
        {"stale sockets of both kinds",
         [](R& r) {
             // One stale socket belongs to a project and one is extra; both go into the same
             // figure, hence 2.
             R::Project p;
             p.socketState = R::SocketState::staleSocket;
             r.projects.push_back(p);
             R::ExtraProjectSocket s;
             s.state = R::SocketState::staleSocket;
             r.extraProjectSockets.push_back(s);
         },
         {0, 0, 0, 2, false}},
        {"details cut", [](R& r) { r.detailsTruncated = true; }, {0, 0, 0, 0, true}},
        {"inventory cut", [](R& r) { r.inventoryTruncated = true; }, {0, 0, 0, 0, true}},
        {"projects cut alone", [](R& r) { r.projectsTruncated = true; }, {0, 0, 0, 0, false}},
    };
    // Each case fills a fresh R, so nothing carries over from the case before.
    for (const auto& c : cases) {
        R r;
        c.fill(r);
        EXPECT_EQ(DiagnosticResultSummary::of(r), c.expected) << c.name;
    }
}

TEST(ResultSummary, RowsNotesAndLowerBounds) {
    struct Case {
        const char* name;
        bool inventoryTruncated, detailsTruncated, projectsTruncated;
        std::int64_t extraSessions;
        bool staleSocket;
        // Order matters here, as the vectors are compared element by element.
        std::vector<Item> rows;
        const char* note;
    };
    const std::vector<Case> cases{
        {"complete", false, false, false, 0, false,
         {{"support_diagnostic.observed", "0"}, {"support_diagnostic.process_hints", "0"}, {"support_diagnostic.unknown", "0"}},
         "support_diagnostic.normal_states"},
        {"inventory cut", true, false, false, 3, true,
         {{"support_diagnostic.observed", "\u2265 0"},
          {"support_diagnostic.process_hints", "\u2265 0"},
          {"support_diagnostic.unknown", "\u2265 0"},
          {"support_diagnostic.extra_sessions", "\u2265 3"},
          {"support_diagnostic.stale_sockets", "1"}},
         "support_diagnostic.partial"},
        {"details cut", false, true, false, 3, false,
         {{"support_diagnostic.observed", "\u2265 0"},
          {"support_diagnostic.process_hints", "\u2265 0"},
          {"support_diagnostic.unknown", "\u2265 0"},
          {"support_diagnostic.extra_sessions", "3"}},
         "support_diagnostic.partial"},
        {"projects cut only", false, false, true, 0, false,
         {{"support_diagnostic.observed", "0"}, {"support_diagnostic.process_hints", "0"}, {"support_diagnostic.unknown", "0"}},
         "support_diagnostic.normal_states"},
    };
    for (const auto& c : cases) {
        WorkspaceDiagnosticReport report;
        report.workspace.loaded = true;
        R r;
        r.inventoryTruncated = c.inventoryTruncated;
        r.detailsTruncated = c.detailsTruncated;
        r.projectsTruncated = c.projectsTruncated;
        // Sets the count without listing any session. The extra sessions row must therefore come
        // from this count, while the observed row, taken from the listed entries, stays at 0.
        r.extraSessionCount = c.extraSessions;
        if (c.staleSocket) {
            R::ExtraProjectSocket s;
            s.state = R::SocketState::staleSocket;
            r.extraProjectSockets.push_back(s);
        }
        // Assigned only after r is filled, since the report gets its own copy.
        report.runtimeResources = r;
        const auto results = DiagnosticResults::of(report);
        EXPECT_EQ(results.rows, c.rows) << c.name;
        // Wrapping the note compares the text instead of the pointer, and also fails when no key
        // is set.
        EXPECT_EQ(results.completenessKey, std::optional<std::string>(c.note)) << c.name;
    }
}

// One report passes through three stages, each building on the last: no inventory, then an
// inventory and a recording, then metadata not loaded.
TEST(ResultSummary, TilesAndRecordingNote) {
    const std::string dash = "\u2013";
    WorkspaceDiagnosticReport report;
    report.workspace.loaded = true;
    report.workspace.projectCount = 4;
    report.workspace.terminalCount = 2;
    report.workspace.personaCount = 5;
    auto results = DiagnosticResults::of(report);
    // Without an inventory the tiles fall back on the workspace figures. Agents have no such
    // figure, so that tile shows the dash rather than a misleading 0.
    EXPECT_EQ(results.tiles, (std::vector<Item>{{"support_diagnostic.projects", "4"},
                                                {"support_diagnostic.agents", dash},
                                                {"support_diagnostic.terminals", "2"},
                                                {"support_diagnostic.personas", "5"}}));
    // Rows and the completeness note describe the inventory, so without one both are absent.
    EXPECT_TRUE(results.rows.empty());
    EXPECT_FALSE(results.completenessKey);
    EXPECT_FALSE(results.metadataNote);
    EXPECT_EQ(results.recordingKey, "support_recording.not_in_report");
    EXPECT_EQ(results.recordingEventCount, "0");
    EXPECT_FALSE(results.droppedEventCount);

    // These figures differ from the workspace ones on purpose: terminals go from 2 to 1 and
    // personas from 5 to 3, which proves that the inventory wins. Projects stay at 4 although r
    // lists none.
    R r;
    r.counts.temporaryAgents = 7;
    r.counts.terminals = 1;
    r.counts.personas = 3;
    report.runtimeResources = r;
    report.extendedRecording.status = DiagnosticRecordingSnapshot::Status::stopped;
    // Only the number of events matters here, so default ones will do. The dropped event is
    // reported separately and not added to the 2.
    report.extendedRecording.events.resize(2);
    report.extendedRecording.droppedEventCount = 1;
    results = DiagnosticResults::of(report);
    EXPECT_EQ(results.tiles, (std::vector<Item>{{"support_diagnostic.projects", "4"},
                                                {"support_diagnostic.agents", "7"},
                                                {"support_diagnostic.terminals", "1"},
                                                {"support_diagnostic.personas", "3"}}));
    EXPECT_EQ(results.recordingKey, "support_recording.in_report");
    EXPECT_EQ(results.recordingEventCount, "2");
    EXPECT_EQ(results.droppedEventCount, "1");

    // Not loaded: every tile is the dash and the note is shown; the rows stay.
    report.workspace.loaded = false;
    results = DiagnosticResults::of(report);
    for (const auto& tile : results.tiles) EXPECT_EQ(tile.value, dash) << tile.key;
    EXPECT_TRUE(results.metadataNote);
    // The inventory is still in the report, so the observed, hints and unknown rows remain.
    EXPECT_EQ(results.rows.size(), 3u);
}

}  // namespace
