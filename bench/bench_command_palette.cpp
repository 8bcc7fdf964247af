// The command palette's search over 2,000 projects, each with 3 live
// sessions and 2 dormant personas (12,000 rows): the palette's entries for
// an empty, a one-token and a three-token query, made afresh (a workspace
// that names no revision of its facts, as after every change) and for a
// query of the same facts typed before (the rows made once are only picked
// from), beside a plain loop of the same token finds over texts folded in
// advance; and one typed key (its facts named, as the application's
// workspace names them) while
// the extended recording runs (each event asks for a fresh snapshot, which
// reads the entries), beside the same key with the recording off.
// Compare the pairs as ratios within one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/CommandPalette/CommandPaletteModel.h"
#include "Velmarix/CommandPalette/DiagnosticRecording.h"

namespace {

using namespace Velmarix;
using VelmarCore::AgentSession;
using VelmarCore::UUID;
using VelmarCore::VelmarProject;

// The workspace as the palette reads it, without the models behind it.
class BenchWorkspace final : public PaletteWorkspace {
public:
    explicit BenchWorkspace(int count) {
        for (int p = 0; p < count; ++p) {
            const std::string n = std::to_string(p);
            std::vector<AgentSession> sessions;
            for (int s = 1; s <= 3; ++s)
                sessions.emplace_back(s, "/usr/bin/tmux", "/bin/sh", "/usr/bin/claude", UUID::random(), std::nullopt,
                                      "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            std::vector<VelmarCore::Persona> personas{
                VelmarCore::Persona("Reviewer " + n, VelmarCore::PersonaTheme::tester, "claude", std::nullopt),
                VelmarCore::Persona("Writer " + n, VelmarCore::PersonaTheme::coder, "claude", std::nullopt)};
            projects_.emplace_back(UUID::random(), "Küche Projekt " + n, "K" + n, "3366FF", "/home/dev/src/kueche-" + n,
                                   "claude", 1, std::move(sessions), std::move(personas));
            auto& live = active_[projects_.back().id()];
            for (const auto& s : projects_.back().sessions) live.insert(s.tmuxName());
        }
    }

    const std::vector<VelmarProject>& projects() const override { return projects_; }
    const std::map<UUID, std::set<std::string>>& active() const override { return active_; }
    const std::map<UUID, Statuses>& statuses() const override { return statuses_; }
    const std::set<UUID>& unavailable() const override { return none_; }
    const std::set<UUID>& restarting() const override { return none_; }
    const VelmarCore::WorkspaceOrganization& organization() const override { return organization_; }
    std::vector<const AgentSession*> overviewSessions(const VelmarProject& project,
                                                      const std::vector<UUID>&) const override {
        std::vector<const AgentSession*> out;
        for (const auto& s : project.sessions) out.push_back(&s);
        return out;
    }
    std::vector<std::string> paletteContextIDs() const override { return {}; }
    // Nothing here changes: one revision, when it is told at all.
    bool tellsRevision = false;
    std::optional<FactsRevision> factsRevision() const override {
        return tellsRevision ? std::optional(FactsRevision{this, 1}) : std::nullopt;
    }
    std::string foldForSearch(std::string_view text) const override { return VelmarCore::foldForSearch(text); }
    bool acceptsShortcutEvent(const WorkspaceKeyEvent&) const override { return false; }
    void suspendKeyboardFocus() override {}
    void reselectTab() override {}
    void openProject(const VelmarProject&) override {}
    void startAgent(const VelmarProject&, const Setup&) override {}
    void startTerminal(const VelmarProject&, const Setup&, bool) override {}
    void openNotes(const VelmarProject&, bool) override {}
    void openEditor(const VelmarProject&, const std::optional<std::string>&, bool) override {}
    void setAgentCreationProject(const VelmarProject&) override {}
    void setPersonaCreationProject(const VelmarProject&) override {}
    void activatePersona(const VelmarCore::Persona&, const VelmarProject&, const Setup&) override {}
    void openSession(const VelmarProject&, const AgentSession&) override {}
    bool requestAgentRestart(const UUID&, const UUID&) override { return false; }
    bool requestPersonaDeletion(const UUID&, const UUID&) override { return false; }
    void endResourceSession(const UUID&, const UUID&, std::function<void(bool)> done) override { done(false); }
    const std::function<void()>& checkForUpdates() const override { return noUpdates_; }

private:
    std::vector<VelmarProject> projects_;
    std::map<UUID, std::set<std::string>> active_;
    std::map<UUID, Statuses> statuses_;
    std::set<UUID> none_;
    VelmarCore::WorkspaceOrganization organization_;
    std::function<void()> noUpdates_;
};

BenchWorkspace& workspace() {
    static BenchWorkspace w(2000);
    return w;
}

const std::vector<std::string> queries{"", "kuche", "kuche 1999 reviewer"};

void BM_PaletteEntries(benchmark::State& state) {
    auto& w = workspace();
    w.tellsRevision = state.range(1) != 0;
    CommandPaletteModel palette;
    palette.setPresented(true);
    const std::string query = queries[static_cast<std::size_t>(state.range(0))];
    std::size_t rows = 0;
    for (auto _ : state) {
        // Another query first, so the rows of this one are picked anew.
        palette.setQuery(query + "x");
        benchmark::DoNotOptimize(palette.sharedEntries(w, nullptr).get());
        palette.setQuery(query);
        const auto start = std::chrono::steady_clock::now();
        const auto entries = palette.sharedEntries(w, nullptr);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        rows = entries->size();
        benchmark::DoNotOptimize(entries.get());
    }
    w.tellsRevision = false;
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PaletteEntries)
    ->ArgNames({"query", "kept"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->UseManualTime()
    ->Iterations(40)  // a kept list takes next to no time: a time bound would never be reached
    ->Unit(benchmark::kMillisecond);

// The peer: the same tokens found in the same texts, folded beforehand.
void BM_PlainTokenFinds(benchmark::State& state) {
    auto& w = workspace();
    std::vector<std::string> texts;
    for (const auto& p : w.projects()) {
        texts.push_back(VelmarCore::foldForSearch(p.name() + " " + p.abbreviation() + " " + p.rootPath()));
        for (const auto& s : p.sessions)
            texts.push_back(VelmarCore::foldForSearch(p.agentName(s) + " " + p.name() + " " + p.abbreviation()));
        for (const auto& persona : p.personas)
            texts.push_back(VelmarCore::foldForSearch(persona.name() + " " + p.name() + " " + p.abbreviation()));
    }
    const auto tokens = VelmarCore::searchTokens(VelmarCore::foldForSearch(queries[static_cast<std::size_t>(state.range(0))]));
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const auto& text : texts) {
            bool all = true;
            for (const auto& token : tokens)
                if (text.find(token) == std::string::npos) {
                    all = false;
                    break;
                }
            found += all;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_PlainTokenFinds)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// One typed key as the view hands it on: the query, then the preferred
// selection for it. With the recording on, every event of the key takes a
// fresh snapshot of the palette.
void BM_Keystroke(benchmark::State& state) {
    const bool recording = state.range(0) != 0;
    VelmarPlatform::ManualExecutor main;
    const auto folder = std::filesystem::temp_directory_path() / ("velmarix-bench-palette-" + UUID::random().lowercaseString());
    DiagnosticRecording::Options options;
    options.directory = folder;
    auto trace = DiagnosticRecording::make(main, std::move(options));
    auto palette = std::make_shared<CommandPaletteModel>(trace);
    palette->setPresented(true);
    // The palette's own provider, without the texts of a setup model.
    std::weak_ptr<CommandPaletteModel> weak = palette;
    if (recording)
        trace->start([weak] {
            const auto p = weak.lock();
            return p ? std::optional(PaletteTraceState::from(p->diagnosticSnapshot(workspace(), nullptr), false))
                     : std::nullopt;
        });
    const std::vector<std::string> typed{"kuche 19", "kuche 199"};
    // As the application's workspace does: its facts are named, and kept rows hold.
    workspace().tellsRevision = true;
    std::size_t i = 0;
    for (auto _ : state) {
        palette->setQuery(typed[i++ % 2]);
        palette->setSelected(palette->preferredSelection(workspace(), nullptr));
    }
    workspace().tellsRevision = false;
    state.counters["events"] = trace->eventCount();
    trace->clear();
    main.runPending();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Keystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
