// A harness's stream through the assistant bridge into the journal: 20,000
// text deltas and 50 MiB of tool-result lines (each under 1 MiB) from a
// stand-in for Claude Code's stream-JSON mode, next to the same stand-in
// writing the same bytes to a file in the same run. Reports the deltas per
// second and the 99th percentile from a delta's writing to its event.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/Date.h"
#include "VelmarRuntime/AssistantLaunchPreparation.h"

#include "ScratchFolder.h"

namespace fs = std::filesystem;
using VelmarCore::JSON;
namespace files = VelmarCore::AssistantFiles;

namespace {

constexpr int deltas = 20000;
constexpr std::size_t toolBytes = 50u << 20;
// The nominal step of the tool-result loop. Counting from 0 up to 52,428,800 in steps of 1,000,000
// gives 53 lines, slightly more than 50 MiB in all.
constexpr std::size_t toolLine = 1000000;

double wallSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The stand-in's turn: the stream it prints after the user's message.
void stream(std::ostream& out, const std::string& uuid) {
    out << JSON{{"type", "user"}, {"uuid", uuid}}.dump() << "\n";
    out << R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"bench"}}})" "\n" << std::flush;
    for (int i = 0; i < deltas; ++i) {
        char text[48];
        // The delta's text is its own writing time, as in "1700000000.123456 ", so the journal
        // carries the start of each latency measurement and no side channel is needed. The stamp
        // is taken before buffering, so time spent waiting for a flush counts as latency.
        std::snprintf(text, sizeof text, "%.6f ", wallSeconds());
        out << R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")" << text
            << "\"}}}\n";
        // Flushes after deltas 63, 127 and so on. 20,000 is not a multiple of 64, so the last 32
        // deltas go out with the tool-result lines that follow.
        if (i % 64 == 63) out << std::flush;
    }
    // The 200 bytes held back leave room for the JSON around the padding: 999,800 bytes plus about
    // 90 stay below 1,000,000 for each line.
    const std::string padding(toolLine - 200, 'r');
    for (std::size_t written = 0; written < toolBytes; written += toolLine)
        out << R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":")" << padding
            << "\"}]}}\n";
    out << R"({"type":"result","is_error":false,"result":"done"})" "\n" << std::flush;
}

// Plays the harness on stdin and stdout, one JSON object a line: it answers a control request with
// a fixed success, prints the whole stream for each user message, and returns 0 once stdin closes.
int fakeHarness() {
    std::string line;
    while (std::getline(std::cin, line)) {
        // Parsing with exceptions off turns a malformed line into a value that is no object, which
        // the next check skips.
        auto message = JSON::parse(line, nullptr, false);
        if (!message.is_object()) continue;
        if (message.value("type", "") == "control_request") {
            std::cout << R"({"type":"control_response","response":{"subtype":"success","request_id":"initialize"}})" "\n"
                      << std::flush;
        } else if (message.value("type", "") == "user") {
            stream(std::cout, message.value("uuid", ""));
        }
    }
    return 0;
}

// One prepared assistant launch in a scratch folder of its own, which also becomes this process's
// HOME and XDG_DATA_HOME. The destructor deletes the folder, so the bridge has to be stopped
// before a Launch goes out of scope.
struct Launch {
    fs::path root;
    VelmarCore::AssistantLaunchInfo info;
    fs::path config;

    Launch() {
        root = makeScratchFolder("velmarix-bench");
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        fs::create_directories(root / "project");
        const auto sessionID = VelmarCore::UUID::random();
        // The session's executable is this benchmark itself, found through /proc/self/exe.
        // Together with the --fake-harness argument given to prepare below, it leads back into
        // main and from there to fakeHarness.
        VelmarCore::AgentSession session(1, "", "", fs::read_symlink("/proc/self/exe").string(), sessionID,
                                         VelmarCore::UUID::random(), std::string("claude"), std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         true);
        VelmarCore::VelmarProject project(VelmarCore::UUID::random(), "Bench", "BE", "336699", (root / "project").string(),
                                          "claude", 1, {session}, {});
        VelmarRuntime::HarnessStatusContext context(session, "", root / "adapter", {});
        auto prepared = VelmarRuntime::AssistantLaunchPreparation::prepare(context, project, session, root / "identity",
                                                                           VELMAR_QUESTION_BRIDGE_PROGRAM, {"--fake-harness"});
        if (!prepared) throw std::runtime_error("prepare");
        info = files::launch(sessionID, project.id(), root / "identity/assistant").value();
        config = fs::path(info.directory) / "config.json";
    }
    ~Launch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// Polls the journal from `offset`, appends what it reads to `all`, and returns at the first event
// that `match` accepts.
std::vector<VelmarCore::AssistantEvent> waitFor(const fs::path& journal, std::uint64_t& offset,
                                                std::vector<VelmarCore::AssistantEvent>& all,
                                                const std::function<bool(const VelmarCore::AssistantEvent&)>& match) {
    for (;;) {
        if (auto batch = files::events(journal, offset)) {
            // Moved past the whole batch before matching, so a later call with the same offset
            // never meets these events again.
            offset = batch->offset;
            for (auto& e : batch->events) {
                all.push_back(e);
                if (match(e)) return all;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ThroughTheBridge(benchmark::State& state) {
    double p99 = 0, rate = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Launch launch;
        std::vector<std::string> argv = {VELMAR_QUESTION_BRIDGE_PROGRAM, "--assistant-bridge", launch.config.string()};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The child gets just these variables, with the same scratch home the launch was prepared
        // under. The strings must outlive the spawn, since envp only points into them.
        std::vector<std::string> env = {"HOME=" + launch.root.string(), "XDG_DATA_HOME=" + (launch.root / "data").string(),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data());
        const fs::path journal = fs::path(launch.info.directory) / "events.jsonl";
        std::uint64_t offset = 0;
        std::vector<VelmarCore::AssistantEvent> events;
        // The bridge's start is waited for while the timer is paused, so it is not part of the
        // turn's time.
        waitFor(journal, offset, events, [](const auto& e) { return e.phase == VelmarCore::AssistantPhase::ready; });
        const auto command = VelmarCore::AssistantCommand::make(launch.info.launchID, VelmarCore::AssistantCommand::Action::send, "go");
        state.ResumeTiming();
        const double start = wallSeconds();
        (void)files::send(command, launch.info);
        // Startup events are dropped here, leaving only the turn's own events for the latencies.
        events.clear();
        // The offset already lies past the first ready event, so this waits for the one that ends
        // the turn. Asking for the kind "phase" as well keeps another kind of event with a ready
        // phase from ending it early.
        waitFor(journal, offset, events, [](const auto& e) { return e.kind == "phase" && e.phase == VelmarCore::AssistantPhase::ready; });
        const double elapsed = wallSeconds() - start;
        state.PauseTiming();
        std::vector<double> latencies;
        // stod reads the stamp at the start of the text and ignores the space after it.
        for (const auto& e : events)
            if (e.kind == "delta" && e.text) latencies.push_back(e.date.unixSeconds() - std::stod(*e.text));
        std::sort(latencies.begin(), latencies.end());
        // With 20,000 latencies this is index 19,800 of the sorted list; with a single one it is
        // index 0. Each iteration overwrites the value, so the counters report the last one.
        if (!latencies.empty()) p99 = latencies[latencies.size() * 99 / 100];
        // Divides by the whole turn, tool-result lines included: 20,000 delta events in 4 seconds
        // would give 5,000 per second.
        rate = double(latencies.size()) / elapsed;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        state.ResumeTiming();
    }
    state.counters["deltas_per_s"] = rate;
    state.counters["p99_delta_to_journal_ms"] = p99 * 1000;
}
BENCHMARK(ThroughTheBridge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The peer: the same generator without bridge or journal. The file is closed at the end of each
// iteration, so writing out the stream's buffer is timed too.
void SameBytesToAFile(benchmark::State& state) {
    const fs::path root = makeScratchFolder("velmarix-bench");
    for (auto _ : state) {
        std::ofstream out(root / "stream.jsonl", std::ios::binary | std::ios::trunc);
        stream(out, "bench");
    }
    fs::remove_all(root);
}
BENCHMARK(SameBytesToAFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library starts, so that the process started as the harness runs
    // no benchmarks and prints nothing but the stream on stdout.
    if (argc > 1 && std::string_view(argv[1]) == "--fake-harness") return fakeHarness();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
