// Where each engine listens, which credential it wants and how its model
// list reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/localengines/OpenCodeLocalModel.h"

using VelmarRuntime::Environment;
using VelmarRuntime::LocalModelError;
using VelmarRuntime::LocalModelJSONError;
using VelmarRuntime::OpenCodeLocalModel;
using VelmarRuntime::OpenCodeLocalModelFailure;
namespace fs = std::filesystem;

namespace {

// Feeds environment values, settings files and model-list texts to OpenCodeLocalModel and compares
// the endpoint, descriptor or id set that comes back, without starting an engine. The host and
// settings tests are tables in which an empty optional base marks an input that must be refused as
// invalidConfiguration. Settings reach the code through the disk, so this helper writes them
// before the lookup that reads them. The oMLX steps after the table build on files left by earlier
// steps, so their order matters.
void put(const fs::path& path, std::string_view text) {
    // An ofstream creates no folders, so the parents must exist first.
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next lookup. Opening it also truncates, which lets a later call replace a file.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(LocalEngineEndpoints, OllamaHostForms) {
    const std::optional<std::string> invalid;
    // Accepted values shrink to scheme, host and port, and a missing port becomes 11434 even under
    // https. Upper-case spellings, the short form of the loopback address and user information are
    // refused, not normalised.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"localhost", "http://localhost:11434"},
        {"127.0.0.1:11500", "http://127.0.0.1:11500"},
        {"http://127.0.0.1:11500/some/path?q=1#f", "http://127.0.0.1:11500"},
        {"https://localhost", "https://localhost:11434"},
        {"[::1]:9000", "http://[::1]:9000"},
        {"0.0.0.0", invalid},
        {"0.0.0.0:11434", invalid},
        {"HTTP://127.0.0.1:11434", invalid},
        {"ftp://127.0.0.1", invalid},
        {"user@127.0.0.1:11434", invalid},
        {"http://user:pw@localhost", invalid},
        {"192.168.1.20:11434", invalid},
        {"LOCALHOST", invalid},
        {"127.1", invalid},
        {"", invalid},
    };
    for (const auto& [host, base] : cases) {
        SCOPED_TRACE(host);
        auto found = OpenCodeLocalModel::endpoint("ollama", {{"OLLAMA_HOST", host}});
        if (!base) {
            EXPECT_EQ(found, std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration));
            continue;
        }
        // Stops the test here, because the lines below dereference a result that would hold no
        // value.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->baseURL, *base);
        EXPECT_EQ(found->inventoryURL, *base + "/api/tags");
        EXPECT_FALSE(found->bearer);
    }
    // An absent variable gives the default, while the empty string in the table is refused.
    EXPECT_EQ(OpenCodeLocalModel::endpoint("ollama", {})->baseURL, "http://127.0.0.1:11434");
    // A host value that Ollama would refuse has no effect on LM Studio, whose address comes from
    // the options.
    EXPECT_EQ(OpenCodeLocalModel::endpoint("lmstudio", {{"OLLAMA_HOST", "0.0.0.0"}}),
              (OpenCodeLocalModel::Endpoint{"http://127.0.0.1:1234", "http://127.0.0.1:1234/v1/models", std::nullopt}));
    // Engine ids are matched with their case.
    EXPECT_EQ(OpenCodeLocalModel::endpoint("Ollama", {}), std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration));
}

TEST(LocalEngineEndpoints, OMLXSettings) {
    VelmarTesting::TemporaryHome home;
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        std::optional<std::string> base;
        std::optional<std::string> bearer;
    };
    // Settings that are missing, unparsable or not an object fall back to port 8000 instead of
    // failing. In the host list the empty piece before the first comma is skipped, and the port
    // comes from its own field. Values of the wrong type are ignored: a text port leaves 8000, and
    // a text skip flag keeps the key.
    const std::vector<Case> cases{
        {"no settings", std::nullopt, "http://127.0.0.1:8000", std::nullopt},
        {"not JSON", "{", "http://127.0.0.1:8000", std::nullopt},
        {"an array", "[1]", "http://127.0.0.1:8000", std::nullopt},
        {"host list", R"({"server":{"host":",127.0.0.1,localhost","port":8123}})", "http://127.0.0.1:8123", std::nullopt},
        {"port in host wins", R"({"server":{"host":"localhost:9001","port":8123}})", "http://localhost:9001", std::nullopt},
        {"port as text", R"({"server":{"port":"8123"}})", "http://127.0.0.1:8000", std::nullopt},
        {"wildcard", R"({"server":{"host":"0.0.0.0"}})", std::nullopt, std::nullopt},
        {"key", R"({"auth":{"api_key":"sk-1","other":1}})", "http://127.0.0.1:8000", "sk-1"},
        {"empty key", R"({"auth":{"api_key":""}})", "http://127.0.0.1:8000", ""},
        {"skip", R"({"auth":{"api_key":"sk-1","skip_api_key_verification":true}})", "http://127.0.0.1:8000", std::nullopt},
        {"skip as text", R"({"auth":{"api_key":"sk-1","skip_api_key_verification":"true"}})", "http://127.0.0.1:8000", "sk-1"},
    };
    const fs::path base = home.root() / "omlx-base";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's file, so a row without settings reads none wherever it stands
        // in the table.
        fs::remove_all(base);
        fs::create_directories(base);
        if (c.settings) put(base / "settings.json", *c.settings);
        auto found = OpenCodeLocalModel::endpoint("omlx", {{"OMLX_BASE_PATH", base.string()}});
        if (!c.base) {
            EXPECT_EQ(found, std::unexpected(OpenCodeLocalModelFailure::invalidConfiguration));
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->baseURL, *c.base);
        EXPECT_EQ(found->inventoryURL, *c.base + "/v1/models");
        // Compared as optionals, so an empty key ("") stays distinct from no key.
        EXPECT_EQ(found->bearer, c.bearer);
    }
    // The base folder: the one-line file, then ~/.omlx; "~" is the home folder.
    put(home.home() / ".omlx/settings.json", R"({"server":{"port":8001}})");
    // Has to run before the base-path file is written below, since that file takes precedence over
    // this folder.
    EXPECT_EQ(OpenCodeLocalModel::endpoint("omlx", {})->baseURL, "http://127.0.0.1:8001");
    put(home.home() / "elsewhere/settings.json", R"({"server":{"port":8002}})");
    put(home.home() / "Library/Application Support/oMLX/base-path", "  ~/elsewhere\n");
    // The white space around the path is trimmed before "~" is expanded.
    EXPECT_EQ(OpenCodeLocalModel::endpoint("omlx", {})->baseURL, "http://127.0.0.1:8002");
    // The variable outranks the base-path file, which still points to the folder with port 8002.
    EXPECT_EQ(OpenCodeLocalModel::endpoint("omlx", {{"OMLX_BASE_PATH", "~/.omlx"}})->baseURL, "http://127.0.0.1:8001");
    for (auto [settings, authenticated] : {std::pair{R"({"auth":{"api_key":"k","skip_api_key_verification":true}})", false},
                                           std::pair{R"({"auth":{"api_key":"k"}})", true}}) {
        put(base / "settings.json", settings);
        const auto descriptor =
            OpenCodeLocalModel::connectionDescriptor({"omlx", "Qwen3-4bit"}, {{"OMLX_BASE_PATH", base.string()}});
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->requiresAuthentication, authenticated);
        EXPECT_EQ(descriptor->modelID, "Qwen3-4bit");
        EXPECT_EQ(descriptor->inventoryURL, "http://127.0.0.1:8000/v1/models");
    }
}

TEST(LocalEngineEndpoints, ModelListsReadByEngine) {
    using Ids = std::set<std::string>;
    // The set folds the repeated name, and entries whose name is a number or absent are skipped
    // one by one.
    EXPECT_EQ(OpenCodeLocalModel::modelIDs(R"({"models":[{"name":"a:1"},{"name":"a:1"},{"name":3},{"model":"b"}]})", "ollama"),
              (Ids{"a:1"}));
    EXPECT_EQ(OpenCodeLocalModel::modelIDs(R"({"data":[{"id":"x","object":"model"},{"id":7},{"id":"y"}]})", "lmstudio"),
              (Ids{"x", "y"}));
    // A list under another engine's key reads as empty, not as an error.
    EXPECT_EQ(OpenCodeLocalModel::modelIDs(R"({"models":[{"name":"a"}]})", "omlx"), Ids{});
    EXPECT_EQ(OpenCodeLocalModel::modelIDs(R"({"data":"nope"})", "omlx"), Ids{});
    // An item that is not an object empties the whole list, whereas the numeric id above cost only
    // its own entry.
    EXPECT_EQ(OpenCodeLocalModel::modelIDs(R"({"data":[1,{"id":"x"}]})", "omlx"), Ids{});
    // Valid JSON of the wrong shape and text that does not parse end in different alternatives of
    // the error variant.
    EXPECT_EQ(OpenCodeLocalModel::modelIDs("[]", "ollama"),
              std::unexpected(LocalModelError(OpenCodeLocalModelFailure::invalidConfiguration)));
    auto broken = OpenCodeLocalModel::modelIDs("{not json", "ollama");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(std::holds_alternative<LocalModelJSONError>(broken.error()));
}
