// Tool calls through velmar-mcp's framing: lines read from a pipe by the line
// stream, decoded, and an answer encoded per line. Reported as lines per
// second and bytes per second of input.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "VelmarMCP/MCPJSON.h"
#include "VelmarMCP/MCPLineTransport.h"

using namespace VelmarMCP;

namespace {

constexpr int linesPerBatch = 2000;

std::string toolCall(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"send_message","arguments":{"targetAgentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","message":"The build is green again; the flaky socket test now waits for the server to close its socket. Please rerun the suite on your branch.","taskID":"0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9"},"_meta":{"progressToken":7}}})";
}

JSONObject answerFor(const JSONObject& request) {
    return {{"jsonrpc", JSONValue::string("2.0")},
            {"id", request.at("id")},
            {"result", JSONValue::object({{"content", JSONValue::array({JSONValue::object(
                                                          {{"type", JSONValue::string("text")},
                                                           {"text", JSONValue::string("{\"status\":\"completed\"}")}})})},
                                          {"isError", JSONValue::boolean(false)}})}};
}

void BM_DecodeAndEncode(benchmark::State& state) {
    const std::string line = toolCall(42);
    for (auto _ : state) {
        auto request = MCPJSON::decode(line);
        auto encoded = MCPJSON::encode(answerFor(*request));
        benchmark::DoNotOptimize(encoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_DecodeAndEncode);

// The whole path: a writer feeds a pipe, the stream's reader thread splits
// it into lines, and the consumer decodes and answers each. Like a client
// that waits for answers, the writer keeps at most 16 lines ahead of the
// consumer, since a queue of 32 waiting lines ends the stream.
void BM_PipeThroughReaderDecoderAndEncoder(benchmark::State& state) {
    constexpr int window = 16;
    std::string chunk;
    for (int i = 0; i < window; ++i) chunk += toolCall(i) + "\n";
    for (auto _ : state) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        MCPLineStream stream(fds[0]);
        std::mutex mutex;
        std::condition_variable taken;
        int consumed = 0;
        std::thread writer([&] {
            for (int sent = 0; sent < linesPerBatch; sent += window) {
                {
                    std::unique_lock lock(mutex);
                    taken.wait(lock, [&] { return consumed >= sent; });
                }
                std::size_t done = 0;
                while (done < chunk.size()) {
                    auto n = ::write(fds[1], chunk.data() + done, chunk.size() - done);
                    if (n <= 0) break;
                    done += static_cast<std::size_t>(n);
                }
            }
            ::close(fds[1]);
        });
        int lines = 0;
        for (;;) {
            auto next = stream.next();
            auto* line = std::get_if<std::string>(&next);
            if (line == nullptr) break;
            auto request = MCPJSON::decode(*line);
            auto encoded = MCPJSON::encode(answerFor(*request));
            benchmark::DoNotOptimize(encoded);
            ++lines;
            std::lock_guard lock(mutex);
            consumed = lines;
            taken.notify_one();
        }
        writer.join();
        // The end came from the reader after its last read: the pipe is free.
        ::close(fds[0]);
        if (lines != linesPerBatch) {
            state.SkipWithError("lost lines");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * linesPerBatch);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()) * (linesPerBatch / window));
}
BENCHMARK(BM_PipeThroughReaderDecoderAndEncoder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
