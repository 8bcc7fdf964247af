// One refresh pass of the assistant model folding 2 MiB of new journal lines
// into the conversation, next to reading the same bytes alone. The ratio
// of the two is what matters: the fold should cost little beyond the read.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/Persona.h"
#include "VelmarCore/VelmarProject.h"
#include "VelmarPlatform/ManualExecutor.h"
#include "Velmarix/Assistant/AssistantWorkspaceModel.h"

namespace {

namespace fs = std::filesystem;
namespace files = VelmarCore::AssistantFiles;
using VelmarCore::AssistantEvent;
using VelmarCore::AssistantRole;
using VelmarCore::UUID;

// Writes one journal of streamed replies to a scratch folder, then times a fresh model opening its
// session against a bare read of the same event file. Both benchmarks share a single Journal,
// built on first use and deleted at exit, so their byte rates rest on the same file. The ids tie
// the pieces together: the folders are named after the session and launch ids, and open() is
// handed the project, persona and session that the launch info was written for.
struct Journal {
    fs::path root;
    fs::path adapters;
    VelmarCore::Persona persona{"Ada", VelmarCore::PersonaTheme::coder, "claude", std::nullopt};
    std::optional<VelmarCore::AgentSession> session;
    std::optional<VelmarCore::VelmarProject> project;
    fs::path events;
    std::size_t bytes = 0;

    Journal() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string.
        std::string folder = (fs::temp_directory_path() / "velmar-bench-XXXXXX").string();
        root = ::mkdtemp(folder.data());
        adapters = root / "adapters";
        session.emplace(1, "/bin/sh", "/bin/sh", "/usr/bin/claude", UUID::random(), persona.id(), std::string("claude"),
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, true);
        project.emplace(UUID::random(), "Bench", "BE", "336699", root.string(), "claude", 1,
                        std::vector{*session}, std::vector{persona});
        const fs::path assistant = adapters / session->id().lowercaseString() / "assistant";
        // The directory stays empty at first because its path contains the launch id drawn on this
        // line.
        VelmarCore::AssistantLaunchInfo info{project->id(), session->id(), UUID::random(), "claude", "", std::nullopt};
        const fs::path launch = assistant / info.launchID.lowercaseString();
        info.directory = launch.string();
        (void)files::prepareDirectory(launch);
        (void)files::write(info, assistant / "current.json", true);
        events = launch / "events.jsonl";
        // Replies streamed as deltas, with tool reports between them.
        const std::string piece(400, 'x');
        // One round appends 22 events, 21 of them carrying 400 bytes of text. That is 8,400 bytes
        // before any encoding, so the loop ends within 250 rounds. The size is tested between
        // rounds, so the last message is complete and the file ends at or just over 2 MiB.
        for (int m = 0; bytes < 2 * 1024 * 1024; ++m) {
            const std::string id = "m" + std::to_string(m);
            (void)files::append(AssistantEvent::make(info.launchID, "message", id, AssistantRole::assistant, piece), events);
            for (int d = 0; d < 20; ++d)
                (void)files::append(AssistantEvent::make(info.launchID, "delta", id, std::nullopt, piece), events);
            (void)files::append(AssistantEvent::make(info.launchID, "activity", "a" + id, AssistantRole::activity,
                                                     std::string("Ran ls -la")),
                                events);
            // Taken from the file, so the throughput counts the encoding around the text as well.
            bytes = fs::file_size(events);
        }
    }
    ~Journal() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Journal& journal() {
    static Journal j;
    return j;
}

void BM_ModelFoldsJournal(benchmark::State& state) {
    auto& j = journal();
    VelmarPlatform::ManualExecutor main;
    for (auto _ : state) {
        // A model that had already read the journal would find nothing new, so each iteration
        // makes its own.
        auto model = Velmarix::AssistantWorkspaceModel::make(main, j.adapters);
        model->open(*j.project, j.persona, *j.session);  // reads everything new from offset 0
        benchmark::DoNotOptimize(model->conversation().messages().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * j.bytes));
}
BENCHMARK(BM_ModelFoldsJournal)->Unit(benchmark::kMillisecond);

void BM_EventsReadAlone(benchmark::State& state) {
    auto& j = journal();
    for (auto _ : state) {
        auto batch = files::events(j.events, 0);
        benchmark::DoNotOptimize(batch->events.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * j.bytes));
}
BENCHMARK(BM_EventsReadAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
