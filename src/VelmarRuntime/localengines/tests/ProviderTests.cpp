// The OpenCode provider configuration made from a local-model binding,
// against stand-in engines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "StandInEngines.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/localengines/LocalModelHarnessPreparation.h"
#include "VelmarRuntime/localengines/OpenCodeLocalModel.h"

using namespace LocalEnginesTesting;
using VelmarRuntime::Environment;
using VelmarRuntime::LocalModelError;
using VelmarRuntime::LocalModelJSONError;
using VelmarRuntime::OpenCodeLocalModel;
using VelmarRuntime::OpenCodeLocalModelFailure;
namespace fs = std::filesystem;

namespace {

OpenCodeLocalModel::Options fast() {
    OpenCodeLocalModel::Options options;
    // The first limit covers the model-list request, the second the inspection that version 2
    // adds. Both are below their defaults of three and four seconds.
    options.timeout = std::chrono::milliseconds(2000);
    options.healthTimeout = std::chrono::milliseconds(2000);
    return options;
}

// Wraps the enumerator in the variant that prepare returns as its error; the variant's comparison
// does not accept a bare enumerator.
LocalModelError failure(OpenCodeLocalModelFailure f) { return f; }

JSON configurationOf(const VelmarRuntime::HarnessStatusLaunch& launch) {
    // Throws when the variable is absent or not JSON, which fails the test instead of comparing an
    // empty value.
    return JSON::parse(launch.environment.at("OPENCODE_CONFIG_CONTENT"));
}

}  // namespace

TEST(OpenCodeLocalProvider, VersionTwoConfigurationOfTheExample) {
    StandInOllama ollama;
    ollama.show.erase("capabilities");  // tools not reported: the model counts as able
    auto launch = OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, ollama.environment(), 2, fast());
    ASSERT_TRUE(launch);
    // Version 2 names the model inside the configuration, so no argument is needed.
    EXPECT_TRUE(launch->arguments.empty());
    // Just the configuration and the key variable: the launch carries additions, not a copy of the
    // environment passed in.
    EXPECT_EQ(launch->environment.size(), 2u);
    // Ollama's endpoint has no bearer, so the key variable gets the placeholder.
    EXPECT_EQ(launch->environment.at("VELMARIX_LOCAL_API_KEY"), "nokeyvalue-blank");
    // The limit is the loaded context, 32768, not the larger maximum the model allows. The base
    // address is the engine's host with "/v1" added, and the key appears only as the name of its
    // variable.
    const JSON expected = {
        {"model", "ollama/qwen3:8b"},
        {"providers",
         {{"ollama",
           {{"name", "ollama (Velmarix)"},
            {"package", "@opencode/ai/providers/openai-compatible"},
            {"env", {"VELMARIX_LOCAL_API_KEY"}},
            {"settings", {{"baseURL", ollama.host() + "/v1"}}},
            {"models",
             {{"qwen3:8b",
               {{"name", "qwen3:8b"},
                {"capabilities", {{"tools", true}, {"input", {"text"}}, {"output", {"text"}}}},
                {"limit", {{"context", 32768}}}}}}}}}}}};
    EXPECT_EQ(configurationOf(*launch), expected);
    // The configuration is written on one line.
    EXPECT_EQ(launch->environment.at("OPENCODE_CONFIG_CONTENT").find('\n'), std::string::npos);
    // The list once for the launch and once for the inspection.
    EXPECT_EQ(ollama.server.requestCount("/api/tags"), 2u);

    // Vision, no loaded context, and a model without tools.
    ollama.show["capabilities"] = {"tools", "vision"};
    // With nothing loaded there is no context to report, and the limit is then left out; the
    // model's maximum does not take its place.
    ollama.running = {{"models", JSON::array()}};
    auto seeing = OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, ollama.environment(), 2, fast());
    ASSERT_TRUE(seeing);
    // Copied out by value, because the parsed configuration is a temporary that ends with this
    // statement.
    const JSON model = configurationOf(*seeing)["providers"]["ollama"]["models"]["qwen3:8b"];
    EXPECT_EQ(model["capabilities"]["input"], (JSON{"text", "image"}));
    EXPECT_FALSE(model.contains("limit"));
    // A capability list that lacks "tools" refuses the launch, whereas the missing list at the top
    // of this test did not.
    ollama.show["capabilities"] = {"completion", "vision"};
    EXPECT_EQ(OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, ollama.environment(), 2, fast()),
              std::unexpected(failure(OpenCodeLocalModelFailure::toolsUnsupported)));
}

TEST(OpenCodeLocalProvider, OtherVersionsTakeTheModelArgument) {
    StandInOllama ollama;
    // Version 3 is handled like 0 and 1: the provider form is for exactly 2, not for 2 and above.
    for (std::int64_t version : {1, 0, 3}) {
        auto launch = OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, ollama.environment(), version, fast());
        ASSERT_TRUE(launch) << version;
        EXPECT_EQ(launch->arguments, (std::vector<std::string>{"--model", "ollama/qwen3:8b"}));
        // Ollama gets no provider entry in this form, so without an earlier configuration the
        // result is an empty object.
        EXPECT_EQ(launch->environment, (Environment{{"OPENCODE_CONFIG_CONTENT", "{}"}}));
    }
    // These versions skip the inspection, so tool support is neither asked for nor a reason to
    // refuse.
    EXPECT_EQ(ollama.server.requestCount("/api/show"), 0u);
    // An existing configuration passes unchanged for Ollama and LM Studio.
    Environment environment = ollama.environment();
    environment["OPENCODE_CONFIG_CONTENT"] = R"({"theme":"dark","provider":{"x":{"npm":"y"}}})";
    auto kept = OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, environment, 1, fast());
    ASSERT_TRUE(kept);
    // Compared as parsed JSON, so only the content has to survive, not the spacing or key order of
    // the text.
    EXPECT_EQ(configurationOf(*kept), JSON::parse(environment["OPENCODE_CONFIG_CONTENT"]));

    // The tag is part of the name.
    EXPECT_EQ(OpenCodeLocalModel::prepare({"ollama", "llama3"}, ollama.environment(), 1, fast()),
              std::unexpected(failure(OpenCodeLocalModelFailure::modelMissing)));
}

TEST(OpenCodeLocalProvider, OMLXProvidersAndTheKey) {
    VelmarTesting::TemporaryHome home;
    VelmarHTTPTesting::TestHTTPServer omlx;
    omlx.route("GET", "/v1/models", json({{"data", {{{"id", "Qwen3-4bit"}, {"object", "model"}}}}}));
    omlx.route("GET", "/v1/models/status", json({{"models", {{{"id", "Qwen3-4bit"}, {"max_context_window", 8192}}}}}));
    const fs::path base = home.root() / "omlx";
    fs::create_directories(base);
    // Rewrites the settings between calls. The port stays the same and only the auth part changes,
    // which works because prepare reads the file anew each time.
    auto settings = [&](JSON auth) {
        std::ofstream(base / "settings.json") << JSON{{"server", {{"port", omlx.port()}}}, {"auth", auth}}.dump();
    };
    // Holds a foreign entry and a stale "velmarix-omlx" entry under "provider", which version 1
    // uses, and another foreign entry under "providers", which version 2 uses. Both merges can
    // thus be checked from one input.
    Environment environment{{"OMLX_BASE_PATH", base.string()},
                            {"OPENCODE_CONFIG_CONTENT",
                             R"({"keep":1,"provider":{"other":{"npm":"z"},"velmarix-omlx":{"old":true}},"providers":{"mine":{}}})"}};
    const std::string url = "http://127.0.0.1:" + std::to_string(omlx.port());

    settings({{"api_key", "sk-9"}});
    auto one = OpenCodeLocalModel::prepare({"omlx", "Qwen3-4bit"}, environment, 1, fast());
    ASSERT_TRUE(one);
    // The provider id is "velmarix-omlx", not the bare engine id that Ollama keeps.
    EXPECT_EQ(one->arguments, (std::vector<std::string>{"--model", "velmarix-omlx/Qwen3-4bit"}));
    const JSON v1 = configurationOf(*one);
    EXPECT_EQ(v1["keep"], 1);
    EXPECT_EQ(v1["provider"]["other"], (JSON{{"npm", "z"}}));
    // The stale entry is replaced as a whole: comparing the full object shows that "old" is gone.
    // Version 1 puts the key into the configuration itself.
    EXPECT_EQ(v1["provider"]["velmarix-omlx"],
              (JSON{{"npm", "@ai-sdk/openai-compatible"},
                    {"name", "oMLX (Velmarix)"},
                    {"options", {{"baseURL", url + "/v1"}, {"apiKey", "sk-9"}}},
                    {"models", {{"Qwen3-4bit", {{"name", "Qwen3-4bit"}}}}}}));
    // The first request is the model list, so the key is already needed there and not just in the
    // launch.
    EXPECT_EQ(omlx.requests().front().header("Authorization"), "Bearer sk-9");

    auto two = OpenCodeLocalModel::prepare({"omlx", "Qwen3-4bit"}, environment, 2, fast());
    ASSERT_TRUE(two);
    // Version 2 moves the key out of the configuration and into its variable.
    EXPECT_EQ(two->environment.at("VELMARIX_LOCAL_API_KEY"), "sk-9");
    const JSON v2 = configurationOf(*two);
    EXPECT_EQ(v2["providers"]["mine"], JSON::object());
    // The display name differs by version: "omlx" here, "oMLX" in the version 1 entry.
    EXPECT_EQ(v2["providers"]["velmarix-omlx"]["name"], "omlx (Velmarix)");
    // The status entry's max_context_window arrives as the limit, by way of the inspection.
    EXPECT_EQ(v2["providers"]["velmarix-omlx"]["models"]["Qwen3-4bit"]["limit"], (JSON{{"context", 8192}}));
    EXPECT_EQ(v2["model"], "velmarix-omlx/Qwen3-4bit");

    settings({{"api_key", "sk-9"}, {"skip_api_key_verification", true}});
    auto skipped = OpenCodeLocalModel::prepare({"omlx", "Qwen3-4bit"}, environment, 2, fast());
    ASSERT_TRUE(skipped);
    // The file still holds "sk-9", but the skip flag drops it, so the launch gets the same
    // placeholder as an engine without a key.
    EXPECT_EQ(skipped->environment.at("VELMARIX_LOCAL_API_KEY"), "nokeyvalue-blank");
}

TEST(OpenCodeLocalProvider, ExistingConfigurationAndModelListFailures) {
    StandInOllama ollama;
    // Runs version 2 with the given text as the existing configuration.
    auto with = [&](std::string content) {
        Environment environment = ollama.environment();
        environment["OPENCODE_CONFIG_CONTENT"] = std::move(content);
        return OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, environment, 2, fast());
    };
    // An empty variable counts as no configuration, although an empty text is not valid JSON.
    ASSERT_TRUE(with(""));
    // Valid JSON that is not an object is a configuration failure; text that does not parse, as
    // below, keeps the parser's error.
    EXPECT_EQ(with("[1]"), std::unexpected(failure(OpenCodeLocalModelFailure::invalidConfiguration)));
    auto broken = with("{oops");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(std::holds_alternative<LocalModelJSONError>(broken.error()));
    auto replaced = with(R"({"providers":{"ollama":{"stale":true},"other":{"a":1}},"theme":"x"})");
    ASSERT_TRUE(replaced);
    const JSON c = configurationOf(*replaced);
    // Merging stops at the provider: the engine's entry is replaced entirely, while its neighbours
    // and the other top-level keys stay.
    EXPECT_FALSE(c["providers"]["ollama"].contains("stale"));
    EXPECT_EQ(c["providers"]["other"], (JSON{{"a", 1}}));
    EXPECT_EQ(c["theme"], "x");

    struct Case {
        const char* name;
        Reply reply;
        LocalModelError error;
    };
    // Any status but 200 tried here gives unavailable, even 201 with a JSON body. A 401 is not
    // told apart either, although the health report has a state for it. The last body is one byte
    // longer than 2 MiB, 2,097,152 + 1.
    for (const auto& k : std::vector<Case>{{"500", Reply::text("x", 500), OpenCodeLocalModelFailure::unavailable},
                                           {"201", Reply::text("{}", 201), OpenCodeLocalModelFailure::unavailable},
                                           {"401", Reply::text("x", 401), OpenCodeLocalModelFailure::unavailable},
                                           {"array", Reply::text("[]"), OpenCodeLocalModelFailure::invalidConfiguration},
                                           {"missing", Reply::text(R"({"models":[]})"), OpenCodeLocalModelFailure::modelMissing},
                                           {"too large", Reply::text(std::string(2'097'153, ' ')), OpenCodeLocalModelFailure::unavailable}}) {
        SCOPED_TRACE(k.name);
        ollama.server.route("GET", "/api/tags", k.reply);
        EXPECT_EQ(OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, ollama.environment(), 1, fast()), std::unexpected(k.error));
    }
    EXPECT_EQ(OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, {{"OLLAMA_HOST", "127.0.0.1:9"}}, 1, fast()),
              std::unexpected(failure(OpenCodeLocalModelFailure::unavailable)));
    // An address off the loopback interface is refused as configuration, while the loopback port
    // above, where nothing answers, is merely unavailable.
    EXPECT_EQ(OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, {{"OLLAMA_HOST", "10.1.2.3"}}, 1, fast()),
              std::unexpected(failure(OpenCodeLocalModelFailure::invalidConfiguration)));
    EXPECT_EQ(OpenCodeLocalModel::Options{}.timeout, std::chrono::seconds(3));
}

TEST(OpenCodeLocalProvider, RedirectsStayOnLoopbackAndTheKeyStaysWithItsOrigin) {
    VelmarTesting::TemporaryHome home;
    VelmarHTTPTesting::TestHTTPServer omlx;  // two ports: two origins
    const fs::path base = home.root() / "omlx";
    fs::create_directories(base);
    // The settings name the first port, which makes it the origin the key belongs to.
    std::ofstream(base / "settings.json") << JSON{{"server", {{"port", omlx.port(0)}}}, {"auth", {{"api_key", "sk-secret"}}}}.dump();
    const Environment environment{{"OMLX_BASE_PATH", base.string()}};
    // Both the host name and the port change, yet the target is still loopback, so the redirect is
    // followed.
    omlx.route("GET", "/v1/models", Reply::redirect(omlx.url("/moved", "localhost", 1)));
    omlx.route("GET", "/moved", json({{"data", {{{"id", "m"}}}}}));
    ASSERT_TRUE(OpenCodeLocalModel::prepare({"omlx", "m"}, environment, 1, fast()));
    const auto requests = omlx.requests();
    // Exactly the original request and the redirected one; the indexing below relies on this.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-secret");
    EXPECT_EQ(requests[1].port, omlx.port(1));
    // A header that was not sent reads as empty text: the key was dropped at the change of origin.
    EXPECT_EQ(requests[1].header("Authorization"), "");

    // Off the loopback interface: refused before anything is sent there.
    omlx.route("GET", "/v1/models", Reply::redirect("http://192.0.2.10:8000/v1/models"));
    EXPECT_EQ(OpenCodeLocalModel::prepare({"omlx", "m"}, environment, 1, fast()),
              std::unexpected(failure(OpenCodeLocalModelFailure::unavailable)));
    // A loop ends after five redirects.
    omlx.route("GET", "/v1/models", Reply::redirect("/v1/models"));
    // Earlier steps of this test already asked for this path, so the loop is measured as a
    // difference.
    const auto before = omlx.requestCount("/v1/models");
    EXPECT_EQ(OpenCodeLocalModel::prepare({"omlx", "m"}, environment, 1, fast()),
              std::unexpected(failure(OpenCodeLocalModelFailure::unavailable)));
    // The first request plus five followed redirects make six; the sixth redirect answer ends the
    // attempt.
    EXPECT_EQ(omlx.requestCount("/v1/models") - before, 6u);
}

TEST(OpenCodeLocalProvider, LoopbackRequestsNeverGoThroughAProxy) {
    StandInOllama ollama;
    VelmarHTTPTesting::TestHTTPServer proxy(1);
    const std::string address = proxy.url("");
    ::setenv("http_proxy", address.c_str(), 1);
    ::setenv("HTTP_PROXY", address.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // The proxy variables must be in place during this call, and the exemption variables absent,
    // since an exemption for loopback would keep the proxy unused and prove nothing. They are
    // removed right after the call so that later tests in the process do not see them.
    auto launch = OpenCodeLocalModel::prepare({"ollama", "qwen3:8b"}, ollama.environment(), 1, fast());
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_TRUE(launch);
    // The launch must succeed as well, because an empty proxy log alone would also fit a request
    // that was never made.
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(OpenCodeLocalProvider, TheLaunchersPreparationReportsFailuresAsSessionErrors) {
    StandInOllama ollama;
    // The options given here are those its prepare calls run with, so the short limits apply on
    // this path too.
    VelmarRuntime::LocalModelHarnessPreparation preparation(fast());
    auto launch = preparation.localModel({"ollama", "qwen3:8b"}, ollama.environment(), 1);
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->arguments, (std::vector<std::string>{"--model", "ollama/qwen3:8b"}));
    auto missing = preparation.localModel({"ollama", "nope"}, ollama.environment(), 1);
    ASSERT_FALSE(missing);
    // The session error carries the original failure, so a caller can still tell a missing model
    // from an engine that is down.
    EXPECT_EQ(missing.error(), VelmarRuntime::SessionError(OpenCodeLocalModelFailure::modelMissing));
}
