// The background queue's enqueue, next to its floor: entering one more
// unread message for one of 20 agents into a queue of 100 and of 1,000
// waiting messages, beside the read, parse and atomic write of the same
// bytes, measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VelmarControl/ControlBackgroundStore.h"
#include "VelmarPlatform/Folder.h"

using namespace VelmarControl;
using VelmarCore::Date;
using VelmarCore::UUID;
namespace fs = std::filesystem;

namespace {

// Queue fills a store file in its own scratch directory through enqueueMessage before any timing
// starts. The enqueue benchmark then opens another store on the same root and alternates an
// untimed acknowledgement with a timed enqueue. The floor benchmark builds an equal queue and
// handles its file as plain bytes and JSON, without a store. A step that fails throws through
// check(), so it cannot pass for a fast one.
struct Directory {
    fs::path path;
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "bench-background-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Directory() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// Defined before coordinator, which copies it during static initialisation; sender and recipients
// must share this project.
const UUID project = UUID::random();
const ControlCaller coordinator(project, UUID::random(), UUID::random(), "claude", UUID::random(), Date{10});

std::vector<ControlCaller> agents() {
    std::vector<ControlCaller> all;
    for (int i = 0; i < 20; ++i)
        all.emplace_back(project, UUID::random(), std::nullopt, "codex", UUID::random(), Date{20});
    return all;
}

ControlMessage message(const ControlCaller& to, double at) {
    return ControlMessage(UUID::random(), project, to.sessionID, coordinator, "Architect", std::string(400, 'm'), Date{at});
}

// The member order matters: root is derived from dir, and the constructor body needs root and
// recipients ready. Messages go round the 20 agents, so 100 queued messages give each agent 5, and
// 1,000 give each 50.
struct Queue {
    Directory dir;
    fs::path root = dir.path / "Control";
    std::vector<ControlCaller> recipients = agents();
    explicit Queue(std::size_t queued) {
        ControlBackgroundStore store(root);
        for (std::size_t i = 0; i < queued; ++i)
            check(store.enqueueMessage(message(recipients[i % recipients.size()], 2000.0 + static_cast<double>(i)),
                                       recipients[i % recipients.size()], std::nullopt)
                      .value_or(false),
                  "planting failed");
    }
};

void BM_EnqueueIntoQueued(benchmark::State& state) {
    Queue fixture(static_cast<std::size_t>(state.range(0)));
    ControlBackgroundStore store(fixture.root);
    // The recipient is kept with the id because acknowledging is done as the agent the message was
    // sent to.
    std::optional<std::pair<ControlCaller, UUID>> previous;
    std::size_t turn = 0;
    for (auto _ : state) {
        // The previous message is acknowledged untimed, so every enqueue
        // meets the same number of waiting ones.
        state.PauseTiming();
        if (previous)
            check(store.acknowledge(previous->first, std::nullopt, {previous->second}, Date::now()).has_value(),
                  "acknowledging failed");
        const auto& to = fixture.recipients[turn++ % fixture.recipients.size()];
        const auto next = message(to, 9000);
        previous.emplace(to, next.id);
        state.ResumeTiming();
        check(store.enqueueMessage(next, to, std::nullopt).value_or(false), "enqueue failed");
    }
    // Taken after the loop, when the last message is still unacknowledged, so the size covers the
    // planted queue plus one.
    state.counters["bytes"] = static_cast<double>(fs::file_size(fixture.root / ControlBackgroundStore::fileName));
}

void BM_EnqueueIntoQueuedFloor(benchmark::State& state) {
    Queue fixture(static_cast<std::size_t>(state.range(0)));
    VelmarPlatform::Folder folder(fixture.root);
    for (auto _ : state) {
        auto bytes = folder.read(ControlBackgroundStore::fileName, ControlBackgroundStore::maximumBytes);
        check(bytes.has_value(), "read failed");
        auto json = VelmarCore::parseJSON(*bytes);
        check(json.has_value(), "parse failed");
        benchmark::DoNotOptimize(*json);
        // Writing back the bytes just read keeps the file the same size for the next iteration.
        check(folder.write(ControlBackgroundStore::fileName, *bytes).has_value(), "write failed");
    }
}

}  // namespace

BENCHMARK(BM_EnqueueIntoQueued)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnqueueIntoQueuedFloor)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
