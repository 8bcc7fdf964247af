// The support report's two costs, each beside a peer measured in the same
// run. The capture of 1,000 projects × 20 sessions × 5 personas with 64
// visible panes (project and pane records, counts over all projects), which
// blocks the interface, beside copying the same project list; and the
// assembly of the largest bounded inventory (100 projects, 500 sessions,
// 500 personas, 100 extra sockets, 200 extra sessions) with the report's
// encoding, beside a plain dump of the JSON value of that report.
// Compare the pairs as ratios within one run.
#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/Persona.h"
#include "Velmarix/Diagnostics/DiagnosticWorkspaceCapture.h"
#include "Velmarix/Diagnostics/WorkspaceDiagnosticReport.h"

namespace {

using namespace Velmarix;
using VelmarCore::AgentSession;
using VelmarCore::AgentStatus;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

// Builds one synthetic project whose session mix follows from the index. With 20 sessions and 5
// personas, sessions 0, 4, 8, 12 and 16 get personas 0, 4, 3, 2 and 1, and sessions 0, 5, 10 and
// 15 are terminals. If there are sessions there must be at least one persona, because session 0
// already takes a remainder by their number.
VelmarProject project(int index, int sessions, int personas) {
    std::vector<VelmarCore::Persona> people;
    for (int p = 0; p < personas; ++p)
        people.emplace_back("Persona " + std::to_string(p), VelmarCore::PersonaTheme::coder, "codex", std::nullopt);
    std::vector<AgentSession> list;
    for (int s = 0; s < sessions; ++s)
        list.emplace_back(s + 1, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(),
                          s % 4 == 0 ? std::optional(people[static_cast<std::size_t>(s) % people.size()].id())
                                     : std::nullopt,
                          "claude", std::nullopt, std::nullopt,
                          s % 5 == 0 ? std::optional(VelmarCore::ProjectSessionKind::terminal) : std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    return VelmarProject(UUID::random(), "Project " + std::to_string(index), "P", "3366FF",
                         "/home/dev/src/p" + std::to_string(index), "claude", 1, std::move(list), std::move(people));
}

// The capture's input, with lookups keyed by project id and then by tmux name. The panes hold raw
// pointers into projects, so that vector must not grow or be replaced once they exist, and a copy
// of this struct would still point into the source.
struct Workspace {
    std::vector<VelmarProject> projects;
    std::map<UUID, std::set<std::string>> active;
    std::map<UUID, std::map<std::string, AgentStatus>> statuses;
    std::set<UUID> unavailable, starting;
    std::vector<DiagnosticPaneState> panes;

    Workspace() {
        // All projects are added before a pane takes an address, since growing the vector moves
        // its elements.
        for (int i = 0; i < 1000; ++i) projects.push_back(project(i, 20, 5));
        for (std::size_t i = 0; i < projects.size(); ++i) {
            const auto& p = projects[i];
            for (std::size_t s = 0; s < p.sessions.size(); ++s) {
                // Even positions are active, 10 of each project's 20 sessions. Every session gets
                // a status whether active or not: positions divisible by 3 are working, which
                // makes 7 working and 13 idle.
                if (s % 2 == 0) active[p.id()].insert(p.sessions[s].tmuxName());
                statuses[p.id()][p.sessions[s].tmuxName()] = s % 3 ? AgentStatus::idle : AgentStatus::working;
            }
            // Marks projects 0, 50, 100 and so on up to 950, 20 in all; starting is left empty.
            if (i % 50 == 0) unavailable.insert(p.id());
        }
        for (int i = 0; i < 64; ++i) {
            // The step of 15 spreads the panes over the list: the last is 63 * 15 = 945, inside
            // the 1,000 projects. The session index wraps at 20, so pane 20 shows session 0 of
            // project 300.
            const auto& p = projects[static_cast<std::size_t>(i * 15)];
            panes.push_back({.session = &p.sessions[static_cast<std::size_t>(i) % p.sessions.size()],
                             .project = &p,
                             .attached = true,
                             .width = 640.5,
                             .height = 400,
                             .fontSize = 13});
        }
    }
};

// The static object is built on the first call and stays in place, which keeps the pane pointers
// valid for all runs.
const Workspace& workspace() {
    static const Workspace w;
    return w;
}

void BM_Capture(benchmark::State& state) {
    const auto& w = workspace();
    for (auto _ : state) {
        // A fresh result for each pass keeps records from piling up; building and destroying it is
        // part of the measured time.
        WorkspaceDiagnosticReport::Workspace out;
        // The inputs are passed by address in positional order. The unavailable and starting sets
        // have the same type, so swapping them would still compile.
        captureDiagnosticProjects({&w.projects, &w.active, &w.statuses, &w.unavailable, &w.starting, true}, out);
        // The id passed is that of pane 3, session 3 of project 45, so it belongs to a session
        // that is among the panes.
        captureDiagnosticPanes(w.panes, w.panes[3].session->id(), w.projects, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Capture)->Unit(benchmark::kMillisecond);

void BM_CopyProjectList(benchmark::State& state) {
    const auto& w = workspace();
    for (auto _ : state) {
        // Freeing the copy at the end of each pass is timed along with making it.
        std::vector<VelmarProject> copy = w.projects;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyProjectList)->Unit(benchmark::kMillisecond);

// The inventory at its bounds: 100 known project sockets with 5 live
// sessions each, and 100 unknown sockets with 2 sessions each.
struct Inventory {
    std::vector<VelmarProject> projects;
    VelmarRuntime::DiagnosticSessionInventory inventory;

    Inventory() {
        // The projects come first because the known sockets below take their ids and session names
        // from them.
        for (int i = 0; i < 100; ++i) projects.push_back(project(i, 5, 5));
        inventory.directoryState = VelmarRuntime::DiagnosticSocketDirectoryState::valid;
        auto live = [](std::string name, std::int64_t attached) {
            VelmarRuntime::DiagnosticLiveSession s;
            s.name = std::move(name);
            s.paneCount = 2;
            s.aliveProcessCount = 2;
            s.attachedClients = attached;
            return s;
        };
        for (const auto& p : projects) {
            VelmarRuntime::DiagnosticSocketInventory socket;
            socket.projectID = p.id();
            socket.knownProject = true;
            socket.state = VelmarRuntime::DiagnosticSocketState::observed;
            // Using the project's own tmux names gives each live session a counterpart in the
            // project list, with one client attached.
            for (const auto& s : p.sessions) socket.sessions.push_back(live(s.tmuxName(), 1));
            inventory.sockets.push_back(std::move(socket));
        }
        for (int i = 0; i < 100; ++i) {
            VelmarRuntime::DiagnosticSocketInventory socket;
            // A new random id matches none of the projects, and knownProject keeps its default.
            // One session has an agent-style name and the other a plain one, and neither has a
            // client attached.
            socket.projectID = UUID::random();
            socket.state = VelmarRuntime::DiagnosticSocketState::observed;
            socket.sessions = {live("agent-" + UUID::random().lowercaseString(), 0), live("scratch", 0)};
            inventory.sockets.push_back(std::move(socket));
        }
        // This counts known and unknown sockets together, 200 here. The extra count below is
        // written out by hand and must follow the bound of the loop above.
        inventory.inspectedSocketCount = static_cast<std::int64_t>(inventory.sockets.size());
        inventory.extraSocketCount = 100;
    }
};

const Inventory& inventory() {
    static const Inventory i;
    return i;
}

// Times assembly and encoding together, starting from an inventory built once before the loop.
void BM_AssembleAndEncode(benchmark::State& state) {
    const auto& i = inventory();
    std::size_t bytes = 0;
    for (auto _ : state) {
        WorkspaceDiagnosticReport report;
        report.runtimeResources = WorkspaceResourceDiagnostic::make(i.inventory, i.projects, true);
        auto encoded = report.encoded();
        // The encoding can come back empty; the counter then shows 0 bytes, which tells a failed
        // encoding from a fast one.
        bytes = encoded ? encoded->size() : 0;
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AssembleAndEncode)->Unit(benchmark::kMillisecond);

// Assembly and conversion to JSON happen once before the loop, so only the dump is timed. The
// report must be made from the same inventory, projects and flag as in BM_AssembleAndEncode, or
// the ratio compares different content.
void BM_PlainDump(benchmark::State& state) {
    const auto& i = inventory();
    WorkspaceDiagnosticReport report;
    report.runtimeResources = WorkspaceResourceDiagnostic::make(i.inventory, i.projects, true);
    const DiagnosticJSON value = toJSON(report);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = value.dump(2);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // Reported under the same name as in the encoding case, so the two output sizes can be read
    // side by side.
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PlainDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
