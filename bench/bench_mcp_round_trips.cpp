// 1,000 get_context calls through a running velmar-mcp to a fake application
// on the real control mailbox, one after another: the latency an agent sees,
// dominated by the helper's 0.05 s poll of the mailbox. Reports p50 and p99.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FakeHost.h"

namespace fs = std::filesystem;

namespace {

constexpr int roundTrips = 1000;

void BM_GetContextRoundTrips(benchmark::State& state) {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and not a temporary.
    std::string pattern = (fs::temp_directory_path() / "bench-mcp-trips-XXXXXX").string();
    const fs::path home = ::mkdtemp(pattern.data());
    const fs::path root = home / "Control";
    VelmarTesting::FakeHost host(root);
    // The host is started before the child, on the same root that the child receives through its
    // environment.
    host.start();
    VelmarTesting::ChildProcess child(
        VELMAR_MCP_PROGRAM, {},
        {{"PATH", "/usr/bin:/bin"},
         {"VELMARIX_CONTROL_ROOT", root.string()},
         {"VELMARIX_CONTROL_TOKEN", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}});
    child.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
               "\n"
               R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
               "\n");
    // Takes the answer to initialize, the only one of the two messages with an id. Left unread, it
    // would be taken for the answer to the first timed call.
    child.line();
    std::vector<double> milliseconds;
    for (auto _ : state) {
        for (int i = 1; i <= roundTrips; ++i) {
            const auto started = std::chrono::steady_clock::now();
            child.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                       R"(,"method":"tools/call","params":{"name":"get_context","arguments":{}}})" "\n");
            auto answer = child.line();
            // An answer that reports a tool error fails the run too. The break leaves only the
            // inner loop, so the shutdown below still runs.
            if (!answer || answer->find("\"isError\":false") == std::string::npos) {
                state.SkipWithError("no answer");
                break;
            }
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        }
    }
    // Closing the input tells the child to end before wait() blocks on it. The folder goes last,
    // once neither child nor host is using it.
    child.closeInput();
    child.wait();
    host.stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
    // Without a sample, size() - 1 would wrap around and at() would index out of range.
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    // Needs the sorted order. The position is cut to a whole number: with 1,000 samples p50 reads
    // index 499 and p99 index 989.
    const auto at = [&](double q) { return milliseconds[static_cast<std::size_t>(q * (milliseconds.size() - 1))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["round_trips"] = static_cast<double>(milliseconds.size());
}
// One iteration is enough, since it already holds all the round trips; the reported time covers
// them together.
BENCHMARK(BM_GetContextRoundTrips)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
