// The installed models of each engine: oMLX's folders, Ollama's server and
// manifest store, and LM Studio's `lms ls` as a fixture program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "VelmarCore/JSONCodec.h"
#include "VelmarLocalAI/EngineModelCatalog.h"
#include "VelmarLocalAI/InstalledModelInventory.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

using namespace VelmarLocalAI;
using VelmarCore::JSON;
using VelmarHTTPTesting::Reply;
namespace fs = std::filesystem;

namespace {

// The middle dot, U+00B7, as UTF-8 bytes; it stands between format and quantization in the
// expected texts.
const std::string dot = "\xC2\xB7";

void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An error comes out as an empty list as well, so tests that care about the kind of failure
// compare the result directly.
std::vector<std::string> ids(const CatalogResult& result) {
    std::vector<std::string> out;
    if (result)
        for (const auto& m : *result) out.push_back(m.id);
    return out;
}

// An MLX model folder: config, weights of the given sizes, an optional index.
void mlxFolder(const fs::path& folder, std::vector<std::pair<std::string, std::size_t>> weights,
               std::string config = R"({"model_type":"qwen3","quantization":{"group_size":64,"bits":4}})",
               std::optional<JSON> index = std::nullopt) {
    put(folder / "config.json", config);
    put(folder / "tokenizer.json", "{}");
    // The files have real lengths, as the inventory reports their sizes; a size of 0 makes an
    // empty weights file.
    for (const auto& [name, size] : weights) put(folder / name, std::string(size, 'w'));
    if (index) put(folder / "model.safetensors.index.json", index->dump());
}

// A pulled Ollama model: manifest and blobs in the store.
void ollamaModel(const fs::path& store, const std::string& registry, const std::string& space, const std::string& model,
                 const std::string& tag, std::int64_t size, bool blob = true) {
    // The digest is no real hash, just model and tag joined, which keeps the blobs of different
    // models apart. The blob file below has the same name with a dash in place of the colon.
    const std::string digest = "sha256:" + model + tag;
    // The model layer carries the size to report. The configuration with 1 byte and the template
    // with 99 are there so that adding up everything would give a wrong figure.
    JSON manifest = {{"schemaVersion", 2},
                     {"config", {{"mediaType", "application/vnd.docker.container.image.v1+json"}, {"digest", "sha256:c"}, {"size", 1}}},
                     {"layers",
                      {{{"mediaType", "application/vnd.ollama.image.model"}, {"digest", digest}, {"size", size}},
                       {{"mediaType", "application/vnd.ollama.image.template"}, {"digest", "sha256:t"}, {"size", 99}}}}};
    // The four path parts are registry, namespace, model and tag; the model's name has to be built
    // from them.
    put(store / "manifests" / registry / space / model / tag, manifest.dump());
    // The blob is a single byte, so a size taken from the file would be wrong; it has to come from
    // the manifest. With blob false, the manifest points to weights that are not there.
    if (blob) put(store / "blobs" / ("sha256-" + model + tag), "b");
}

}  // namespace

TEST(LocalAIInventory, OMLXFolders) {
    VelmarTesting::TemporaryHome home;
    const fs::path base = home.home() / ".omlx";
    const fs::path models = base / "models";
    // A complete model: both parts named in the index exist, and 10 + 5 matches the total size.
    mlxFolder(models / "Qwen3-8B-4bit", {{"model-00001-of-00002.safetensors", 10}, {"model-00002-of-00002.safetensors", 5}},
              R"({"quantization":{"bits":4}})",
              JSON{{"metadata", {{"total_size", 15}}},
                   {"weight_map", {{"a", "model-00001-of-00002.safetensors"}, {"b", "model-00002-of-00002.safetensors"}}}});
    // The bit count is text here, not a number. The folder also lies one level deeper, yet its id
    // is expected without "mlx-community".
    mlxFolder(models / "mlx-community/Model10-8bit", {{"model.safetensors", 7}}, R"({"quantization":{"bits":"8"}})");
    mlxFolder(models / "mlx-community/Model9", {{"model.safetensors", 3}, {"extra.safetensors", 1}}, "{}",
              JSON{{"weight_map", {{"a", "model.safetensors"}}}});  // an extra shard is allowed
    // The index names model-2.safetensors, which does not exist, so the folder counts as
    // incomplete and is left out.
    mlxFolder(models / "Missing-shard", {{"model-1.safetensors", 3}}, "{}",
              JSON{{"weight_map", {{"a", "model-1.safetensors"}, {"b", "model-2.safetensors"}}}});
    mlxFolder(models / "Empty-weights", {{"model.safetensors", 0}});
    mlxFolder(models / "No-weights", {});
    // A configuration that is an array rules the folder out, whereas the empty object of Model9 is
    // accepted.
    mlxFolder(models / "Bad-config", {{"model.safetensors", 1}}, "[1]");
    mlxFolder(models / ".hidden", {{"model.safetensors", 1}});
    put(models / "loose-file.safetensors", "x");

    // The environment is passed in as a map, empty here, so variables set for the test process
    // have no part in the result. The folder is then .omlx under the home given.
    InstalledModelInventory inventory(home.home(), {});
    auto found = inventory.models("omlx", std::nullopt);
    ASSERT_TRUE(found);
    // Natural order: Model9 before Model10, case ignored.
    EXPECT_EQ(ids(found), (std::vector<std::string>{"Model9", "Model10-8bit", "Qwen3-8B-4bit"}));
    EXPECT_EQ((*found)[2], (CatalogModel{"Qwen3-8B-4bit", "Qwen3-8B-4bit", "MLX " + dot + " 4-bit", 15, true, std::nullopt, std::nullopt}));
    // The bits were given as the text "8", so no bit count is shown, even though the folder name
    // says 8bit.
    EXPECT_EQ((*found)[1].format, "MLX");
    // 3 + 1: the extra shard counts towards the size although the index does not name it.
    EXPECT_EQ((*found)[0].bytes, 4);

    // Configured folders: the first complete copy of a name wins.
    const fs::path first = home.root() / "first", second = home.root() / "second";
    // This copy comes first in the configured order but its weights are empty, so it is not
    // complete and the 9-byte copy in second has to win.
    mlxFolder(first / "Dup", {{"model.safetensors", 0}});
    mlxFolder(second / "Dup", {{"model.safetensors", 9}});
    mlxFolder(second / "Other", {{"model.safetensors", 2}});
    // The same inventory object is used on, so the settings have to be read again at each call.
    put(base / "settings.json", JSON{{"model", {{"model_dirs", {first.string(), second.string()}}}}}.dump());
    auto configured = inventory.models("omlx", std::nullopt);
    EXPECT_EQ(ids(configured), (std::vector<std::string>{"Dup", "Other"}));
    EXPECT_EQ((*configured)[0].bytes, 9);
    // An empty list falls back to "model_dir"; a non-empty OMLX_MODEL_DIR replaces both; an empty one is ignored.
    put(base / "settings.json", JSON{{"model", {{"model_dirs", JSON::array()}, {"model_dir", "~/../second"}}}}.dump());
    // The tilde stands for the home folder, and one level up from it lies home.root(), where
    // second was made.
    EXPECT_EQ(ids(inventory.models("omlx", std::nullopt)), (std::vector<std::string>{"Dup", "Other"}));
    EXPECT_EQ(ids(InstalledModelInventory(home.home(), {{"OMLX_MODEL_DIR", ""}}).models("omlx", std::nullopt)),
              (std::vector<std::string>{"Dup", "Other"}));
    // The folder first holds nothing but the incomplete Dup. The empty result shows that the
    // folder from the settings, with its two models, is no longer looked at.
    EXPECT_EQ(ids(InstalledModelInventory(home.home(), {{"OMLX_MODEL_DIR", first.string()}}).models("omlx", std::nullopt)),
              std::vector<std::string>{});
    put(base / "settings.json", "[]");
    // Settings that are not a JSON object fail the whole lookup; they are not treated like missing
    // settings.
    EXPECT_EQ(inventory.models("omlx", std::nullopt), std::unexpected(CatalogError::invalidResponse));
    // OMLX_BASE_PATH wins over the base-path file.
    put(base / "settings.json", "{}");
    // The file names a folder that does not exist, and its line break must not become part of the
    // path. With the base moved there, the models under .omlx are no longer found.
    put(home.home() / "Library/Application Support/oMLX/base-path", (home.root() / "nowhere").string() + "\n");
    EXPECT_EQ(ids(InstalledModelInventory(home.home(), {}).models("omlx", std::nullopt)), std::vector<std::string>{});
    // Both variables are given with a tilde, which has to be expanded. The three models are those
    // from the start of the test.
    EXPECT_EQ(ids(InstalledModelInventory(home.home(), {{"OMLX_BASE_PATH", "~/.omlx"}, {"OMLX_MODEL_DIR", "~/.omlx/models"}})
                      .models("omlx", std::nullopt))
                  .size(),
              3u);
}

TEST(LocalAIInventory, OllamaServerThenStore) {
    VelmarTesting::TemporaryHome home;
    const fs::path store = home.home() / ".ollama/models";
    // Models in the library namespace of registry.ollama.ai are listed by model and tag alone.
    // Other namespaces there keep the full path, and hf.co keeps its host name, as the list of
    // stored names further down shows.
    ollamaModel(store, "registry.ollama.ai", "library", "llama3", "latest", 4'661'211'808);
    ollamaModel(store, "registry.ollama.ai", "library", "qwen3", "8b", 5'225'376'047);
    ollamaModel(store, "hf.co", "unsloth", "Qwen3-GGUF", "Q4_K_M", 10);
    ollamaModel(store, "registry.ollama.ai", "jane", "coder", "1", 20);
    // This manifest has no blob, so the model must not appear in any scan of the store.
    ollamaModel(store, "registry.ollama.ai", "library", "noblob", "latest", 5, false);

    VelmarHTTPTesting::TestHTTPServer server;
    // The first entry is complete. The second has details and a size of the wrong type and loses
    // just those. The third is dropped because remote_host is present, even with a null value. The
    // fourth is skipped because its name is a number.
    server.route("GET", "/api/tags",
                 Reply::text(JSON{{"models",
                                   {{{"name", "qwen3:8b"}, {"size", 5'225'376'047}, {"digest", "d"},
                                     {"details", {{"quantization_level", "Q4_K_M"}, {"family", "qwen3"}}}},
                                    {{"name", "plain:1"}, {"details", "none"}, {"size", "big"}},
                                    {{"name", "cloud:1"}, {"remote_host", nullptr}},
                                    {{"name", 5}}}}}
                                 .dump()));
    const std::string host = server.url("");
    // The path and query after the host must not reach the request; the target checked below is
    // exactly /api/tags.
    auto answered = InstalledModelInventory(home.home(), {{"OLLAMA_HOST", host + "/ignored?x=1"}}).models("ollama", std::nullopt);
    ASSERT_TRUE(answered);
    // The server's answer stands alone: llama3 and the other models in the store are not mixed in.
    EXPECT_EQ(*answered, (std::vector<CatalogModel>{
                             {"qwen3:8b", "qwen3:8b", "GGUF " + dot + " Q4_K_M", 5'225'376'047, true, std::nullopt, std::nullopt},
                             {"plain:1", "plain:1", "GGUF", std::nullopt, true, std::nullopt, std::nullopt}}));
    EXPECT_EQ(server.requests().back().target, "/api/tags");

    // A running server with no models answers, whatever the store holds.
    server.route("GET", "/api/tags", Reply::text(R"({"models":[]})"));
    EXPECT_EQ(ids(InstalledModelInventory(home.home(), {{"OLLAMA_HOST", host}}).models("ollama", std::nullopt)),
              std::vector<std::string>{});

    // Not running, not 200, not on loopback: the store answers.
    const std::vector<std::string> stored{"hf.co/unsloth/Qwen3-GGUF:Q4_K_M", "llama3:latest", "qwen3:8b",
                                          "registry.ollama.ai/jane/coder:1"};
    server.route("GET", "/api/tags", Reply::text("x", 500));
    // With the route now giving status 500, the first address reaches a server without a usable
    // answer. The second is a loopback port where no server is expected, and the third is the
    // wildcard address, which does not count as loopback.
    for (const std::string& address : {host, std::string("127.0.0.1:9"), std::string("0.0.0.0:11434")}) {
        SCOPED_TRACE(address);
        const auto before = server.requests().size();
        auto scanned = InstalledModelInventory(home.home(), {{"OLLAMA_HOST", address}}).models("ollama", std::nullopt);
        EXPECT_EQ(ids(scanned), stored);
        if (address.starts_with("0.0.0.0")) {
            EXPECT_EQ(server.requests().size(), before);
        }
    }
    auto scanned = InstalledModelInventory(home.home(), {{"OLLAMA_HOST", "127.0.0.1:9"}}).ollama();
    ASSERT_TRUE(scanned);
    // The size is that of the model layer, without the 99 bytes of the template. The format is
    // plain GGUF because this manifest gives no quantization.
    EXPECT_EQ((*scanned)[1], (CatalogModel{"llama3:latest", "llama3:latest", "GGUF", 4'661'211'808, true, std::nullopt, std::nullopt}));
    // OLLAMA_MODELS names the store; a store without manifests is empty.
    EXPECT_EQ(ids(InstalledModelInventory(home.home(), {{"OLLAMA_HOST", "127.0.0.1:9"}, {"OLLAMA_MODELS", "~/elsewhere"}})
                      .models("ollama", std::nullopt)),
              std::vector<std::string>{});
    // One manifest that is not a JSON object fails the whole scan, while a missing blob merely
    // leaves its model out.
    put(store / "manifests/registry.ollama.ai/library/broken/latest", "[1]");
    EXPECT_EQ(InstalledModelInventory(home.home(), {{"OLLAMA_HOST", "127.0.0.1:9"}}).models("ollama", std::nullopt),
              std::unexpected(CatalogError::invalidResponse));
    // An engine name that the inventory does not know is unavailable rather than an empty list.
    EXPECT_EQ(InstalledModelInventory(home.home(), {}).models("other", std::nullopt), std::unexpected(CatalogError::unavailable));
}

namespace {

// The file is always called lms, so a second call with the same folder replaces the earlier
// script. Execute permission is added because put does not give it.
fs::path lms(const fs::path& folder, std::string_view body) {
    const fs::path path = folder / "lms";
    put(path, std::string("#!/bin/sh\n") + std::string(body));
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(LocalAIInventory, LMStudioThroughItsTool) {
    VelmarTesting::TemporaryHome home;
    // The first entry is complete, and its null deviceIdentifier does no harm. The second falls
    // back to its path as name and has no usable size or format. The third is on another device,
    // the fourth is an embedding model and the fifth has neither key nor path, so those three are
    // left out.
    const JSON listing = JSON::array({
        {{"type", "llm"}, {"modelKey", "qwen/qwen3-8b"}, {"path", "lmstudio-community/Qwen3-8B-GGUF/Qwen3-8B-Q4_K_M.gguf"},
         {"format", "gguf"}, {"sizeBytes", 5'027'783'488}, {"deviceIdentifier", nullptr}, {"architecture", "qwen3"}},
        {{"type", "llm"}, {"path", "some/path.gguf"}, {"sizeBytes", "n/a"}},
        {{"type", "llm"}, {"modelKey", "remote"}, {"deviceIdentifier", "laptop-2"}},
        {{"type", "embedding"}, {"modelKey", "nomic-embed"}},
        {{"type", "llm"}, {"format", "mlx"}},
    });
    put(home.root() / "listing.json", listing.dump());
    // Exit code 64 means wrong arguments and 65 a wrong NO_COLOR; either would fail the lookup.
    // The warning goes to the error stream, so the listing can be parsed only if the two streams
    // are kept apart. Printing a file avoids quoting the JSON for the shell.
    const fs::path tool = lms(home.root(),
                              "[ \"$1 $2 $3\" = 'ls --llm --json' ] && [ $# = 3 ] || exit 64\n"
                              "[ \"$NO_COLOR\" = 1 ] || exit 65\n"
                              "echo 'a warning on the error stream' >&2\n"
                              "cat '" + (home.root() / "listing.json").string() + "'\n");
    // NO_COLOR is 0 on purpose: the script insists on 1, so the inventory has to overwrite the
    // value and not merely add a missing one. PATH is needed for the script to find cat.
    InstalledModelInventory inventory(home.home(), {{"PATH", "/usr/bin:/bin"}, {"NO_COLOR", "0"}});
    auto found = inventory.models("lmstudio", tool.string());
    ASSERT_TRUE(found);
    // "LM STUDIO" stands in when an entry names no format, and a size given as text becomes no
    // size.
    EXPECT_EQ(*found, (std::vector<CatalogModel>{
                          {"qwen/qwen3-8b", "qwen/qwen3-8b", "GGUF", 5'027'783'488, true, std::nullopt, std::nullopt},
                          {"some/path.gguf", "some/path.gguf", "LM STUDIO", std::nullopt, true, std::nullopt, std::nullopt}}));
    // Without a path to the tool there is nothing to run, and that is an error, not an empty list.
    EXPECT_EQ(inventory.models("lmstudio", std::nullopt), std::unexpected(CatalogError::unavailable));
    EXPECT_EQ(InstalledModelInventory::parseLMStudio(R"({"a":1})"), std::unexpected(CatalogError::invalidResponse));
    // An array is not enough: its entries have to be objects. Entries that are objects but lack
    // fields are merely skipped, as above.
    EXPECT_EQ(InstalledModelInventory::parseLMStudio(R"([1])"), std::unexpected(CatalogError::invalidResponse));

    struct Case {
        const char* name;
        std::string script;
        // Set for each case so that the intended cause ends it: 300 milliseconds for the script
        // that hangs, and long limits where the exit status, the amount of output or the text has
        // to decide.
        std::chrono::duration<double> deadline;
    };
    // The 20 MiB printer keeps running: only the output bound can end it in time.
    for (const auto& c : std::vector<Case>{{"fails", "echo '[]'; exit 2\n", std::chrono::seconds(60)},
                                           {"never exits", "exec sleep 30\n", std::chrono::milliseconds(300)},
                                           {"prints 20 MiB", "head -c 20971520 /dev/zero; exec sleep 600\n", std::chrono::seconds(600)},
                                           {"not JSON", "echo nope\n", std::chrono::seconds(60)}}) {
        // The script that fails prints a valid empty list before it exits with 2, so the exit
        // status has to count and not the output alone. The large output is 20 x 1024 x 1024 =
        // 20971520 bytes.
        SCOPED_TRACE(c.name);
        InstalledModelInventory::Settings settings;
        settings.toolDeadline = c.deadline;
        InstalledModelInventory limited(home.home(), {{"PATH", "/usr/bin:/bin"}}, settings);
        const auto result = limited.models("lmstudio", lms(home.root(), c.script).string());
        EXPECT_FALSE(result);
    }
    // No output file is left behind.
    for (const auto& entry : fs::recursive_directory_iterator(home.tmp()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("velmarix-models-")) << entry.path();
    // The loop sets its own deadlines, so the default values are checked separately.
    EXPECT_EQ(InstalledModelInventory::Settings{}.toolDeadline, std::chrono::seconds(15));
    EXPECT_EQ(InstalledModelInventory::Settings{}.serverTimeout, std::chrono::seconds(3));
}
