// The health of a bound model against stand-in engines, and the readers of
// the engines' capability answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "StandInEngines.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/localengines/LocalAIHealthService.h"

using namespace LocalEnginesTesting;
using VelmarRuntime::LocalAIHealthReport;
using VelmarRuntime::LocalAIHealthService;
using VelmarRuntime::LocalModelCapabilities;
using State = LocalAIHealthReport::State;
namespace fs = std::filesystem;

namespace {

LocalAIHealthService service(std::string lmStudioBase = std::string(VelmarRuntime::OpenCodeLocalModel::lmStudioAddress)) {
    LocalAIHealthService::Options options;
    options.timeout = std::chrono::milliseconds(2000);
    // LM Studio has no environment variable for its address here, so this option is the way to
    // point it at a test server; Ollama and oMLX are redirected through the environment.
    options.endpoints.lmStudioBase = std::move(lmStudioBase);
    return LocalAIHealthService(options);
}

}  // namespace

TEST(LocalAIHealth, OllamaReadyWithCapabilities) {
    StandInOllama ollama;
    const auto report = service().inspect({"ollama", "qwen3:8b"}, ollama.environment());
    EXPECT_EQ(report.state, State::ready);
    EXPECT_EQ(report.endpoint, ollama.host());
    // A loopback answer can take less than a millisecond, so zero is a valid latency.
    EXPECT_TRUE(report.latencyMilliseconds && *report.latencyMilliseconds >= 0);
    // The fields are vision, tools, maximum context, loaded context and weight bytes. The model
    // allows 40960 tokens but is loaded with 32768, and the two are kept apart.
    EXPECT_EQ(report.capabilities, (LocalModelCapabilities{false, true, 40960, 32768, 6'654'289'920}));
    const auto requests = ollama.server.requests();
    // Guards the indexing below and also proves that one inspection costs three requests: the
    // list, the model's details, then the running models.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].path, "/api/show");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(JSON::parse(requests[1].body), (JSON{{"model", "qwen3:8b"}}));
    EXPECT_EQ(requests[2].path, "/api/ps");

    // Not loaded: no loaded context or weights; "api/show" failing leaves its fields absent.
    ollama.running = {{"models", JSON::array()}};
    EXPECT_EQ(service().inspect({"ollama", "qwen3:8b"}, ollama.environment()).capabilities,
              (LocalModelCapabilities{false, true, 40960, std::nullopt, std::nullopt}));
    ollama.server.route("POST", "/api/show", Reply::text("no", 500));
    // The loaded context and the size come from the running models alone, so 4096 and 10 are still
    // reported while the details request answers 500.
    ollama.running = {{"models", {{{"name", "qwen3:8b"}, {"size", 10}, {"context_length", 4096}}}}};
    EXPECT_EQ(service().inspect({"ollama", "qwen3:8b"}, ollama.environment()).capabilities,
              (LocalModelCapabilities{std::nullopt, std::nullopt, std::nullopt, 4096, 10}));
}

TEST(LocalAIHealth, ModelListFailuresGiveTheirStates) {
    struct Case {
        const char* name;
        Reply reply;
        State state;
    };
    // A list that does not parse counts as offline, but valid JSON that is not an object counts as
    // invalidConfiguration. The last row binds "llama3" while the engine lists "llama3:latest": no
    // default tag is assumed, so the model is missing.
    const std::vector<Case> cases{
        {"401", Reply::text("no", 401), State::authentication},
        {"403", Reply::text("no", 403), State::authentication},
        {"302 not followed", Reply::redirect("/v1/models"), State::offline},
        {"500", Reply::text("boom", 500), State::offline},
        {"not JSON", Reply::text("<html>"), State::offline},
        {"an array", Reply::text("[]"), State::invalidConfiguration},
        {"model missing", Reply::text(R"({"models":[{"name":"llama3:latest"}]})"), State::modelMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInOllama ollama;
        ollama.server.route("GET", "/api/tags", c.reply);
        const auto report = service().inspect({"ollama", "llama3"}, ollama.environment());
        EXPECT_EQ(report.state, c.state);
        EXPECT_EQ(report.endpoint, ollama.host());
        EXPECT_FALSE(report.latencyMilliseconds);
        EXPECT_EQ(report.capabilities, LocalModelCapabilities{});
        // Matters for the redirect row: its target is never requested. The model-list request of
        // OpenCodeLocalModel::prepare, by contrast, does follow loopback redirects.
        EXPECT_EQ(ollama.server.requestCount("/v1/models"), 0u);
        // Capabilities are not asked for once the list has failed or lacks the model.
        EXPECT_EQ(ollama.server.requestCount("/api/show"), 0u);
    }
    const auto wildcard = service().inspect({"ollama", "qwen3:8b"}, {{"OLLAMA_HOST", "0.0.0.0"}});
    EXPECT_EQ(wildcard.state, State::invalidConfiguration);
    // The address was refused before any endpoint existed, so none is reported, unlike the rows
    // above, where the engine was reached.
    EXPECT_FALSE(wildcard.endpoint);
    // A stopped engine: nothing listens there.
    EXPECT_EQ(service().inspect({"ollama", "qwen3:8b"}, {{"OLLAMA_HOST", "127.0.0.1:9"}}).state, State::offline);
}

TEST(LocalAIHealth, ModelListBodyLimit) {
    // A list padded with white space to exactly the limit, then one byte more.
    const std::string list = R"({"models":[{"name":"qwen3:8b"}]})";
    // The limit is inclusive: a body of exactly bodyLimit bytes is still read.
    for (auto [size, state] : {std::pair{LocalAIHealthService::bodyLimit, State::ready},
                               std::pair{LocalAIHealthService::bodyLimit + 1, State::offline}}) {
        // A chunked answer announces no total length, so the limit has to hold for the bytes as
        // they arrive and not just for a declared length.
        for (bool chunked : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (chunked ? " chunked" : ""));
            StandInOllama ollama;
            // White space after the value leaves the JSON valid, so only the size can change the
            // outcome. The list itself takes 32 bytes and the padding makes up the rest.
            Reply reply = Reply::text(list + std::string(size - list.size(), ' '), 200, "application/json");
            reply.chunked = chunked;
            ollama.server.route("GET", "/api/tags", reply);
            EXPECT_EQ(service().inspect({"ollama", "qwen3:8b"}, ollama.environment()).state, state);
        }
    }
}

TEST(LocalAIHealth, LMStudioAndOMLX) {
    VelmarHTTPTesting::TestHTTPServer lms;
    // The bound id is that of a loaded instance, "qwen/qwen3-8b:2", while the model's key in the
    // other list lacks the ":2".
    lms.route("GET", "/v1/models", json({{"object", "list"}, {"data", {{{"id", "qwen/qwen3-8b:2"}, {"object", "model"}}}}}));
    lms.route("GET", "/api/v1/models",
              json({{"models",
                     {{{"key", "qwen/qwen3-8b"}, {"type", "llm"}, {"max_context_length", 40960}, {"size_bytes", 5.0e9},
                       {"capabilities", {{"vision", true}, {"trained_for_tool_use", false}}},
                       {"loaded_instances", {{{"id", "qwen/qwen3-8b:2"}, {"config", {{"context_length", 8192}}}}}}}}}}));
    const auto report = service(lms.url("")).inspect({"lmstudio", "qwen/qwen3-8b:2"}, {});
    EXPECT_EQ(report.state, State::ready);
    // The model is found through its loaded instance, whose own configuration gives 8192 as the
    // loaded context. The size arrives as the floating-point number 5.0e9 and is reported as a
    // whole number.
    EXPECT_EQ(report.capabilities, (LocalModelCapabilities{true, false, 40960, 8192, 5'000'000'000}));

    VelmarTesting::TemporaryHome home;
    VelmarHTTPTesting::TestHTTPServer omlx;
    const fs::path base = home.root() / "omlx";
    fs::create_directories(base);
    // The server picks its own port, so the settings can be written only after it is running.
    std::ofstream(base / "settings.json") << JSON{{"server", {{"host", "127.0.0.1"}, {"port", omlx.port()}}},
                                                  {"auth", {{"api_key", "sk-local"}}}}
                                                 .dump();
    omlx.route("GET", "/v1/models", json({{"data", {{{"id", "Qwen3-4bit"}}, {{"id", "coder"}}}}}));
    omlx.route("GET", "/v1/models/status",
               json({{"models",
                      {{{"id", "Qwen3-4bit"}, {"model_type", "llm"}, {"engine_type", "batched"},
                        {"model_context_length", 32768}, {"max_context_window", 16384}, {"loaded", true}},
                       {{"id", "a"}, {"model_alias", "coder"}},
                       {{"id", "b"}, {"model_alias", "coder"}}}}}));
    const VelmarRuntime::Environment environment{{"OMLX_BASE_PATH", base.string()}};
    const auto ready = service().inspect({"omlx", "Qwen3-4bit"}, environment);
    EXPECT_EQ(ready.state, State::ready);
    // Here model_context_length gives the maximum and max_context_window the loaded context.
    // Vision is false, not absent, for an "llm" on the "batched" engine, and nothing in the entry
    // tells about tools.
    EXPECT_EQ(ready.capabilities, (LocalModelCapabilities{false, std::nullopt, 32768, 16384, std::nullopt}));
    // The key goes with the status request as well as with the model list.
    for (const auto& request : omlx.requests()) EXPECT_EQ(request.header("Authorization"), "Bearer sk-local");
    // Two entries share the alias: nothing is read, the model is still ready.
    const auto shared = service().inspect({"omlx", "coder"}, environment);
    EXPECT_EQ(shared.state, State::ready);
    EXPECT_EQ(shared.capabilities, LocalModelCapabilities{});
}

TEST(LocalAIHealth, CapabilityReaders) {
    // The context length sits under a key built from the architecture's name, here "llama"
    // followed by ".context_length".
    EXPECT_EQ(LocalAIHealthService::ollamaCapabilities(R"({"capabilities":["vision","tools"],"model_info":{"general.architecture":"llama","llama.context_length":8192}})"),
              (LocalModelCapabilities{true, true, 8192, std::nullopt, std::nullopt}));
    // One element that is not text discards the whole capability list, so "tools" is not reported
    // either. A numeric architecture gives no key to look up.
    EXPECT_EQ(LocalAIHealthService::ollamaCapabilities(R"({"capabilities":["tools",3],"model_info":{"general.architecture":7}})"),
              LocalModelCapabilities{});
    EXPECT_EQ(LocalAIHealthService::ollamaCapabilities("[]"), LocalModelCapabilities{});
    EXPECT_EQ(LocalAIHealthService::lmStudioCapabilities(R"({"models":[{"key":"other"}]})", "m"), LocalModelCapabilities{});
    EXPECT_EQ(LocalAIHealthService::lmStudioCapabilities(R"({"models":[{"key":"m","capabilities":{"vision":"yes"}}]})", "m"),
              LocalModelCapabilities{});
    // An alias match is not enough here: the entry has no id, and nothing is read from it.
    EXPECT_EQ(LocalAIHealthService::omlxCapabilities(R"({"models":[{"model_alias":"m","model_type":"vlm","engine_type":"batched"}]})", "m"),
              LocalModelCapabilities{});
    // The same "llm" type on the "simple" engine leaves vision unknown instead of false.
    EXPECT_EQ(LocalAIHealthService::omlxCapabilities(R"({"models":[{"id":"m","model_type":"llm","engine_type":"simple"}]})", "m").vision,
              std::nullopt);

    // Accepts positive whole numbers in either notation, so 4096.0 gives 4096. A boolean is not
    // taken as 1, and 1e30 is whole but does not fit into 64 bits.
    for (auto [text, value] : std::vector<std::pair<const char*, std::optional<std::int64_t>>>{
             {"4096", 4096}, {"4096.0", 4096}, {"0", std::nullopt}, {"-1", std::nullopt}, {"4096.5", std::nullopt},
             {"true", std::nullopt}, {"\"4096\"", std::nullopt}, {"null", std::nullopt}, {"1e30", std::nullopt}})
        EXPECT_EQ(LocalAIHealthService::positiveContext(JSON::parse(text)), value) << text;

    const LocalModelCapabilities some{true, std::nullopt, 10, std::nullopt, 5};
    // Absent fields are left out of the JSON, not written as null, and reading it back restores
    // them as absent.
    EXPECT_EQ(some.toJSON(), (JSON{{"vision", true}, {"maximumContext", 10}, {"weightBytes", 5}}));
    EXPECT_EQ(LocalModelCapabilities::fromJSON(some.toJSON()), some);
    EXPECT_EQ(LocalAIHealthReport::stateNamed("modelMissing"), State::modelMissing);
    EXPECT_EQ(LocalAIHealthReport::stateNamed("missing"), std::nullopt);
    EXPECT_EQ(LocalAIHealthService::Options{}.timeout, std::chrono::seconds(4));
}
