/*
 * Answers list, pull and delete requests from one set of model names, kept under a lock because
 * handlers and the test may run on different threads. A pull adds the name and writes files to the
 * store, a delete takes only the name away, and a list reports the names plus one remote entry.
 * Tests can pause lists and deletes through shared futures, which the handlers copy under the lock
 * and wait on after releasing it.
 */
#pragma once
// Ollama as the tests meet it: its HTTP routes on 127.0.0.1 and its model
// store on disk. A pull that will succeed lists the model and writes its
// manifest and blob, so a store scan finds it once the server is gone.
#include <atomic>
#include <filesystem>
#include <map>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

namespace LocalAITesting {

using VelmarCore::JSON;
using VelmarHTTPTesting::Reply;

struct StandInOllama {
    std::filesystem::path store;
    // Guards the model names, the query counts and both futures. The pull settings are read
    // without it, so they must be set before a pull can arrive.
    std::mutex lock;
    std::vector<std::string> models;
    // The lines a pull streams before "success"; a layer per digest.
    std::vector<JSON> pullLines{
        {{"status", "pulling manifest"}},
        {{"status", "pulling aaa"}, {"digest", "sha256:aaa"}, {"total", 1000}, {"completed", 0}},
        {{"status", "pulling aaa"}, {"digest", "sha256:aaa"}, {"total", 1000}, {"completed", 500}},
        {{"status", "pulling bbb"}, {"digest", "sha256:bbb"}, {"total", 5000}, {"completed", 1000}},
        {{"status", "pulling aaa"}, {"digest", "sha256:aaa"}, {"total", 1000}, {"completed", 1000}},
        {{"status", "pulling bbb"}, {"digest", "sha256:bbb"}, {"total", 5000}, {"completed", 5000}},
        {{"status", "verifying sha256 digest"}},
        {{"status", "writing manifest"}},
    };
    bool finish = true;  // send "success" and keep the model
    std::chrono::milliseconds lineDelay{0};
    // A pulled model shows in the list only from this many queries on.
    int pulledShowsFrom = 0;
    // Has an entry only for names that were pulled. Names given through setModels alone have none
    // and are listed at once.
    std::map<std::string, int> pulledQueries;
    // While set, a list is taken and then held, and a removal waits, until
    // the test fulfils the promise.
    std::shared_future<void> holdTags;
    std::shared_future<void> holdDelete;
    // Raised after the list has been taken and before the hold, so a test that sees it rise knows
    // that later changes cannot reach that reply.
    std::atomic<int> tagsAsked{0};
    // Declared last and so destroyed first, while the state its handlers use still exists.
    VelmarHTTPTesting::TestHTTPServer server;

    explicit StandInOllama(std::filesystem::path storeFolder) : store(std::move(storeFolder)) {
        server.route("GET", "/api/tags", [this](const auto&) {
            std::shared_future<void> hold;
            JSON list = JSON::array();
            {
                std::lock_guard guard(lock);
                for (const auto& name : models) {
                    // With pulledShowsFrom at 3, the first two queries count to 1 and 2 and skip
                    // the model, and the third shows it. At 0 or 1 it shows from the first query.
                    if (auto pulled = pulledQueries.find(name); pulled != pulledQueries.end() && ++pulled->second < pulledShowsFrom)
                        continue;
                    list.push_back({{"name", name}, {"model", name}, {"size", 6000}, {"digest", "d"},
                                    {"modified_at", "2025-05-01T10:00:00Z"}, {"details", {{"quantization_level", "Q4_K_M"}}}});
                }
                hold = holdTags;
            }
            // Added even when no models are set. It has a remote host and no size, unlike the
            // local entries.
            list.push_back({{"name", "cloud:1"}, {"remote_host", "https://ollama.com:443"}});
            ++tagsAsked;
            // A default-constructed future has no state and must not be waited on, hence the valid
            // check. Waiting happens outside the lock, or the test could not change anything while
            // a list is held.
            if (hold.valid()) hold.wait();
            return Reply::text(JSON{{"models", list}}.dump(), 200, "application/json");
        });
        server.route("POST", "/api/pull", [this](const VelmarHTTPTesting::ReceivedRequest& request) {
            const std::string name = JSON::parse(request.body).value("model", "");
            std::string body;
            // The layers overlap on purpose: when bbb first appears, the sums are 500 + 1000 of
            // 1000 + 5000, so the overall share is 25% although aaa alone stood at 50%.
            for (const auto& line : pullLines) body += line.dump() + "\n";
            Reply reply = Reply::text("", 200, "application/x-ndjson");
            if (finish) {
                body += JSON{{"status", "success"}}.dump() + "\n";
                // Runs before the reply is sent, so the model is already listed and on disk while
                // its progress lines are still streaming.
                pulled(name);
            }
            reply.body = body;
            reply.chunked = true;
            // Exactly the first line with its newline, 30 bytes for the default lines. Longer
            // lines are cut across chunks, so a client has to join the pieces before parsing.
            // pullLines must not be empty.
            reply.chunkSize = pullLines.front().dump().size() + 1;
            reply.chunkDelay = lineDelay;
            return reply;
        });
        server.route("DELETE", "/api/delete", [this](const VelmarHTTPTesting::ReceivedRequest& request) {
            const std::string name = JSON::parse(request.body).value("model", "");
            std::shared_future<void> hold;
            {
                std::lock_guard guard(lock);
                hold = holdDelete;
            }
            if (hold.valid()) hold.wait();
            // Taken again after the wait, so the removal works on the names as they are at
            // release.
            std::lock_guard guard(lock);
            const auto before = models.size();
            std::erase(models, name);
            // An unchanged count means the name was not listed. Files in the store stay where they
            // are.
            return Reply::text("", before == models.size() ? 404 : 200);
        });
    }

    // Takes the lock itself, so a caller must not hold it. Pulling a name twice lists it once and
    // keeps its earlier query count.
    void pulled(const std::string& name) {
        std::lock_guard guard(lock);
        if (std::find(models.begin(), models.end(), name) == models.end()) models.push_back(name);
        pulledQueries.emplace(name, 0);
        // "llama3:8b" splits into "llama3" and "8b"; without a colon the whole name is the path
        // and the tag is "latest".
        const auto colon = name.rfind(':');
        const std::string path = name.substr(0, colon), tag = colon == std::string::npos ? "latest" : name.substr(colon + 1);
        // Ollama's layout: registry / namespace / model / tag.
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const auto slash = path.find('/', start);
            parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // The order matters: a single part gains its namespace here, which makes two parts, and
        // the next line then adds the registry. "llama3:8b" ends up under registry, "library",
        // "llama3", "8b".
        if (parts.size() == 1) parts.insert(parts.begin(), "library");
        if (parts.size() == 2) parts.insert(parts.begin(), "registry.ollama.ai");
        const auto manifest = store / "manifests" / parts[0] / parts[1] / parts[2] / tag;
        // Opening a file for writing does not create its folders, so they have to exist first.
        std::filesystem::create_directories(manifest.parent_path());
        std::ofstream(manifest) << JSON{{"schemaVersion", 2},
                                        {"layers",
                                         {{{"mediaType", "application/vnd.ollama.image.model"}, {"digest", "sha256:bbb"}, {"size", 5000}},
                                          {{"mediaType", "application/vnd.ollama.image.license"}, {"digest", "sha256:aaa"}, {"size", 1000}}}}}
                                       .dump();
        std::filesystem::create_directories(store / "blobs");
        // The file name has a dash where the digest has a colon. Only the model layer gets a blob,
        // and its few bytes do not match the size in the manifest.
        std::ofstream(store / "blobs/sha256-bbb") << "weights";
    }
    std::string host() const { return server.url(""); }
    // Set while the server may be answering: under the lock.
    void holdTagsUntil(std::shared_future<void> release) {
        std::lock_guard guard(lock);
        holdTags = std::move(release);
    }
    void holdDeleteUntil(std::shared_future<void> release) {
        // A removal that is already waiting keeps the future it copied, so a new one affects later
        // requests only.
        std::lock_guard guard(lock);
        holdDelete = std::move(release);
    }
    void setModels(std::vector<std::string> names) {
        // Replaces the names only; query counts and files from earlier pulls remain.
        std::lock_guard guard(lock);
        models = std::move(names);
    }
};

}  // namespace LocalAITesting
