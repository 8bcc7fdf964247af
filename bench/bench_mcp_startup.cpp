// From starting velmar-mcp to its answered initialize, next to starting and
// reaping /bin/true in the same run: the helper should cost little more than
// an empty program.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// The newline ends the message, as the helper reads its input line by line.
const std::string initialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

std::map<std::string, std::string> environment(const fs::path& root) {
    return {{"PATH", "/usr/bin:/bin"},
            {"VELMARIX_CONTROL_ROOT", root.string()},
            {"VELMARIX_CONTROL_TOKEN", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}};
}

// The baseline times the whole life of a process, from start through closed input to the reaped
// exit.
void BM_TrueStartToExit(benchmark::State& state) {
    for (auto _ : state) {
        VelmarTesting::ChildProcess child("/bin/true", {}, {{"PATH", "/usr/bin:/bin"}});
        child.closeInput();
        if (child.wait() != 0) state.SkipWithError("true failed");
    }
}
BENCHMARK(BM_TrueStartToExit)->Unit(benchmark::kMillisecond);

void BM_VelmarMCPStartToAnsweredInitialize(benchmark::State& state) {
    // The process id keeps runs at the same time apart, while all iterations of one run share the
    // folder.
    const fs::path root = fs::temp_directory_path() / ("bench-mcp-start-" + std::to_string(::getpid()));
    for (auto _ : state) {
        VelmarTesting::ChildProcess child(VELMAR_MCP_PROGRAM, {}, environment(root));
        child.send(initialize);
        auto answer = child.line();
        // The answer must name the requested protocol version, so an error reply does not count as
        // a start.
        if (!answer || answer->find("\"protocolVersion\":\"2025-11-25\"") == std::string::npos) {
            state.SkipWithError("no initialize answer");
            break;
        }
        // The clock stops at the answer, so the helper's shutdown is not measured.
        state.PauseTiming();
        child.closeInput();
        child.wait();
        state.ResumeTiming();
    }
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal cannot end the benchmark.
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_VelmarMCPStartToAnsweredInitialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
