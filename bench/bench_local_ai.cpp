// Local AI paths against their peers in the same run: the Ollama store scan
// over 500 manifests and the oMLX scan over 200 model folders next to
// `find -type f -printf '%s\n'` of the same tree; 500 models of "/api/tags"
// through the inventory next to a bare libcurl GET of the same address; a
// popular list from a stand-in hub (one list, sixteen details) next to
// seventeen bare GETs in sequence, and its cached second call; and 100,000
// pull progress lines through the engine client next to the same stream read
// by a bare libcurl client.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarLocalAI/EngineHTTPClient.h"
#include "VelmarLocalAI/HuggingFaceCatalog.h"
#include "VelmarLocalAI/InstalledModelInventory.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

namespace fs = std::filesystem;
using namespace VelmarLocalAI;
using VelmarCore::JSON;
using VelmarHTTPTesting::Reply;

namespace {

// One folder per process, made on first use and deleted at the end of main. mkdtemp replaces the X
// characters in place, which is why the pattern is a writable string.
fs::path scratch() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "velmar-localai-bench-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs find over the tree and waits for it, so starting the process is part of the peer's time.
// The return value is the raw status from waitpid, not an exit code; the benchmarks do not use it.
int find(const fs::path& root) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The sizes are still formatted and written, but no disk or terminal adds to the time.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // execve wants writable char pointers, so the arguments live in named strings that last
        // until the call. The compiler already turns "\n" into a newline, so find receives the
        // character itself and not an escape.
        std::string find = "/usr/bin/find", r = root.string(), type = "-type", f = "f", printf = "-printf", format = "%s\n";
        char* args[] = {find.data(), r.data(), type.data(), f.data(), printf.data(), format.data(), nullptr};
        char* env[] = {nullptr};
        ::execve(args[0], args, env);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

const fs::path& ollamaHome() {
    static const fs::path home = [] {
        const fs::path h = scratch() / "ollama-home";
        const fs::path store = h / ".ollama/models";
        // The 500 manifests form 100 models of five tags: i = 7 becomes model1/tag2 with digest
        // sha256:100007 and a size of 4,000,000,007. That literal is too large for a 32-bit int,
        // so the sum is done in a wider type.
        for (int i = 0; i < 500; ++i) {
            const std::string digest = "sha256:" + std::to_string(100000 + i);
            put(store / "manifests/registry.ollama.ai/library" / ("model" + std::to_string(i / 5)) / ("tag" + std::to_string(i % 5)),
                JSON{{"schemaVersion", 2},
                     {"layers",
                      {{{"mediaType", "application/vnd.ollama.image.model"}, {"digest", digest}, {"size", 4'000'000'000 + i}},
                       {{"mediaType", "application/vnd.ollama.image.params"}, {"digest", "sha256:p"}, {"size", 90}}}}}
                    .dump());
            // The blob's file name has a dash where the digest has a colon. Its content is one
            // byte, so the size in the manifest and the size on disk differ widely. With the
            // blobs, find meets 1,000 files in this store.
            put(store / "blobs" / ("sha256-" + std::to_string(100000 + i)), "w");
        }
        return h;
    }();
    return home;
}

const fs::path& omlxHome() {
    static const fs::path home = [] {
        const fs::path h = scratch() / "omlx-home";
        // Each folder holds four files, 800 in all. The index must name exactly the two shards
        // written here; they hold 4 and 2 bytes, so the weights of one model come to 6 bytes.
        for (int i = 0; i < 200; ++i) {
            const fs::path folder = h / ".omlx/models" / ("Model-" + std::to_string(i) + "-4bit");
            put(folder / "config.json", R"({"model_type":"qwen3","quantization":{"bits":4,"group_size":64}})");
            put(folder / "model-00001-of-00002.safetensors", "aaaa");
            put(folder / "model-00002-of-00002.safetensors", "bb");
            put(folder / "model.safetensors.index.json",
                R"({"weight_map":{"a":"model-00001-of-00002.safetensors","b":"model-00002-of-00002.safetensors"}})");
        }
        return h;
    }();
    return home;
}

void OllamaStoreScan(benchmark::State& state) {
    // Passing ollamaHome() to the constructor builds the tree before the loop starts, so writing
    // the files is not timed.
    InstalledModelInventory inventory(ollamaHome(), {{"OLLAMA_HOST", "127.0.0.1:9"}});
    for (auto _ : state) benchmark::DoNotOptimize(inventory.ollama());
}
// Real time decides the number of iterations and the reported rate, because the find peer does its
// work in a child process whose processor time does not count here.
BENCHMARK(OllamaStoreScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void OllamaStoreFindPeer(benchmark::State& state) {
    // ollamaHome() is called on each pass, but once the tree exists it only returns the stored
    // path.
    for (auto _ : state) find(ollamaHome() / ".ollama/models");
}
BENCHMARK(OllamaStoreFindPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void OMLXScan(benchmark::State& state) {
    InstalledModelInventory inventory(omlxHome(), {});
    for (auto _ : state) benchmark::DoNotOptimize(inventory.omlx());
}
BENCHMARK(OMLXScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void OMLXFindPeer(benchmark::State& state) {
    // Starts one level above the models folder, which adds a directory to the walk but no file.
    for (auto _ : state) find(omlxHome() / ".omlx");
}
BENCHMARK(OMLXFindPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl takes a return value other than the full byte count as a write error and ends the
// transfer, so the whole size is reported although nothing is kept.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Uses a new handle for each request, so no connection is carried over from one call to the next
// and every GET pays for its own.
void bareGet(const std::string& url) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The "*" switches off proxies for all hosts, including those named in the environment, so
    // requests go straight to the local server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
}

VelmarHTTPTesting::TestHTTPServer& tagsServer() {
    static VelmarHTTPTesting::TestHTTPServer server(1);
    // The initialiser of a static runs once, so the route is added on the first call and later
    // calls just return the server. It stands after the server because the lambda uses it.
    static bool routed = [] {
        JSON list = JSON::array();
        for (int i = 0; i < 500; ++i)
            list.push_back({{"name", "model" + std::to_string(i) + ":latest"}, {"size", 4'000'000'000 + i}, {"digest", "d"},
                            {"modified_at", "2025-05-01T10:00:00Z"}, {"details", {{"quantization_level", "Q4_K_M"}, {"family", "x"}}}});
        // The list is serialised here once, so the timed requests get a ready body, and both
        // benchmarks ask the same server for it.
        server.route("GET", "/api/tags", Reply::text(JSON{{"models", list}}.dump(), 200, "application/json"));
        return true;
    }();
    (void)routed;
    return server;
}

void TagsThroughTheInventory(benchmark::State& state) {
    // scratch() has no .ollama folder of its own, as the generated store lies deeper, in
    // ollama-home. url("") gives the server's base address, without the path.
    InstalledModelInventory inventory(scratch(), {{"OLLAMA_HOST", tagsServer().url("")}});
    for (auto _ : state) benchmark::DoNotOptimize(inventory.ollamaAPI());
}
BENCHMARK(TagsThroughTheInventory)->Unit(benchmark::kMillisecond)->UseRealTime();

void TagsBareCurlPeer(benchmark::State& state) {
    const std::string url = tagsServer().url("/api/tags");
    for (auto _ : state) bareGet(url);
}
BENCHMARK(TagsBareCurlPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

VelmarHTTPTesting::TestHTTPServer& hub() {
    static VelmarHTTPTesting::TestHTTPServer server(1);
    static bool routed = [] {
        JSON list = JSON::array();
        // One detail route for each model in the list, under the same id: i = 3 gives
        // owner/Model3-GGUF with 97 downloads. The counts fall from 100 to 85, so the list is
        // already in descending order. README.md carries no size, unlike the two model files.
        for (int i = 0; i < 16; ++i) {
            const std::string id = "owner/Model" + std::to_string(i) + "-GGUF";
            list.push_back({{"id", id}, {"downloads", 100 - i}, {"likes", 1}});
            server.route("GET", "/api/models/" + id,
                         Reply::text(JSON{{"id", id}, {"downloads", 100 - i},
                                          {"siblings", {{{"rfilename", "README.md"}}, {{"rfilename", "m-Q4_K_M.gguf"}, {"size", 5'000'000'000}},
                                                        {{"rfilename", "m-Q8_0.gguf"}, {"size", 9'000'000'000}}}}}
                                         .dump()));
        }
        server.route("GET", "/api/models", Reply::text(list.dump()));
        return true;
    }();
    (void)routed;
    return server;
}

void PopularListFromTheHub(benchmark::State& state) {
    HuggingFaceCatalog::Settings settings;
    settings.apiBase = hub().url("");
    for (auto _ : state) {
        HuggingFaceCatalog catalog(settings);  // a fresh cache each time
        benchmark::DoNotOptimize(catalog.models("ollama", ""));
    }
}
BENCHMARK(PopularListFromTheHub)->Unit(benchmark::kMillisecond)->UseRealTime();

void SeventeenBareGetsPeer(benchmark::State& state) {
    const std::string base = hub().url("");
    // One list and sixteen details make seventeen requests, each begun after the one before has
    // finished.
    for (auto _ : state) {
        bareGet(base + "/api/models?filter=gguf");
        for (int i = 0; i < 16; ++i) bareGet(base + "/api/models/owner/Model" + std::to_string(i) + "-GGUF?blobs=true");
    }
}
BENCHMARK(SeventeenBareGetsPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void PopularListCached(benchmark::State& state) {
    HuggingFaceCatalog::Settings settings;
    settings.apiBase = hub().url("");
    HuggingFaceCatalog catalog(settings);
    (void)catalog.models("ollama", "");
    for (auto _ : state) benchmark::DoNotOptimize(catalog.models("ollama", ""));
}
BENCHMARK(PopularListCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

VelmarHTTPTesting::TestHTTPServer& pullServer() {
    static VelmarHTTPTesting::TestHTTPServer server(1);
    static bool routed = [] {
        std::string body;
        // The digest changes from line to line in a cycle of four: i = 5 gives sha256:abc1 with
        // 5,000 completed. The largest value, 99,999,000, fits an int and stays far below the
        // total, so no layer looks finished before the closing success line.
        for (int i = 0; i < 100'000; ++i)
            body += JSON{{"status", "pulling abc"}, {"digest", "sha256:abc" + std::to_string(i % 4)}, {"total", 4'000'000'000},
                         {"completed", i * 1000}}
                        .dump() +
                    "\n";
        body += R"({"status":"success"})" "\n";
        Reply reply = Reply::text(body, 200, "application/x-ndjson");
        reply.chunked = true;
        server.route("POST", "/api/pull", reply);
        return true;
    }();
    (void)routed;
    return server;
}

void PullLinesThroughTheClient(benchmark::State& state) {
    const CatalogModel model{"o/m", "o/m", "GGUF", 4'000'000'000, false, std::nullopt, "o/m"};
    for (auto _ : state) {
        // A new client for each pass matches the new curl handle in the peer. The progress
        // callback does nothing, so the time is that of the client and the transfer.
        EngineHTTPClient client({{"OLLAMA_HOST", pullServer().url("")}}, {});
        benchmark::DoNotOptimize(client.run(model, "ollama", [](const ModelDownloadProgress&) {}));
    }
}
BENCHMARK(PullLinesThroughTheClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void PullLinesBareCurlPeer(benchmark::State& state) {
    const std::string url = pullServer().url("/api/pull");
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        // Setting POSTFIELDS also turns the request into a POST, the method the route is
        // registered for. libcurl keeps only the pointer, which is enough for a string literal.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"model":"o/m"})");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
}
BENCHMARK(PullLinesBareCurlPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Written out in place of BENCHMARK_MAIN because libcurl's global setup should come before other
// threads use it, and the scratch folder has to go once the benchmarks are done.
int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    // With an error code, a failed removal does not throw and the program still ends normally. If
    // no benchmark needed the folder, scratch() creates it here and it is removed at once.
    fs::remove_all(scratch(), error);
    return 0;
}
