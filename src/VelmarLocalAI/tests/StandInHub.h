/*
 * Serves a model list and one detail route per repository, built from JSON that the two helper
 * functions assemble. Calling list registers both kinds of route, and the settings then point a
 * catalogue at the server and at a clock the test controls. The detail handlers share two atomic
 * counters, from which a test can read the highest number of requests that overlapped.
 */
#pragma once
// The Hugging Face hub as the tests meet it: its list and detail routes on
// 127.0.0.1, answering in the hub's shapes with members the catalogue does
// not read, and counting the requests that run at once.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarLocalAI/HuggingFaceCatalog.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

namespace LocalAITesting {

using VelmarCore::JSON;
using VelmarHTTPTesting::Reply;

inline JSON file(std::string name, std::optional<std::int64_t> size) {
    JSON f = {{"rfilename", name}, {"blobId", "abc"}};
    // The comma joins both assignments under the one condition, so a file without a size has
    // neither "size" nor "lfs".
    if (size) f["size"] = *size, f["lfs"] = {{"sha256", "0"}, {"size", *size}};
    return f;
}

inline JSON repo(std::string id, std::optional<std::int64_t> downloads, JSON siblings) {
    JSON r = {{"_id", "65f0"}, {"id", id}, {"modelId", id}, {"likes", 3}, {"tags", {"gguf", "text-generation"}},
              {"siblings", std::move(siblings)}};
    if (downloads) r["downloads"] = *downloads;
    return r;
}

struct StandInHub {
    VelmarHTTPTesting::TestHTTPServer server;
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    // A fixed starting time, so results do not depend on the real clock.
    std::chrono::system_clock::time_point now{std::chrono::hours(1000)};

    void list(std::vector<JSON> repos) {
        JSON array = JSON::array();
        // List entries carry no "siblings", so file names and sizes can only come from the detail
        // route.
        for (auto& r : repos) array.push_back({{"_id", "x"}, {"id", r["id"]}, {"likes", 1}, {"downloads", 5}});
        server.route("GET", "/api/models", Reply::text(array.dump(), 200, "application/json"));
        for (auto& r : repos) detail(r);
    }
    void detail(const JSON& r) {
        // Serialized now and captured by value, because the handler runs after the reference r may
        // be gone.
        const std::string body = r.dump();
        server.route("GET", "/api/models/" + r["id"].get<std::string>(), [this, body](const auto&) {
            const int now = ++inFlight;
            int seen = mostInFlight.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this count is stored or another thread has stored one at least as high.
            while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {
            }
            // Holds the request open long enough for parallel ones to overlap; without the pause
            // the maximum could stay at 1.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --inFlight;
            return Reply::text(body, 200, "application/json");
        });
    }
    VelmarLocalAI::HuggingFaceCatalog::Settings settings(bool macOS = false) {
        VelmarLocalAI::HuggingFaceCatalog::Settings s;
        s.apiBase = server.url("");
        s.macOS = macOS;
        s.clock = [this] { return now; };
        return s;
    }
    std::size_t lists() const { return server.requestCount("/api/models"); }
};

}  // namespace LocalAITesting
