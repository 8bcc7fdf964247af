/*
 * Answers Ollama's HTTP routes from a local test server, so that code under test can be pointed at
 * it through the OLLAMA_HOST entry of environment(). The route handlers read the struct's members
 * while answering, so a test shapes a reply by assigning to a member before the request is made.
 */
#pragma once
// The local engines as tests meet them: HTTP servers on 127.0.0.1 with the
// engines' routes and answers, including members the system does not read.
#include <string>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

namespace LocalEnginesTesting {

using VelmarCore::JSON;
using VelmarHTTPTesting::Reply;

inline Reply json(const JSON& body, int status = 200) { return Reply::text(body.dump(), status, "application/json"); }

// Ollama: a model list, model details and the running models.
struct StandInOllama {
    VelmarHTTPTesting::TestHTTPServer server;
    std::vector<std::string> models{"qwen3:8b", "llama3:latest"};
    JSON show = {{"capabilities", {"completion", "tools"}},
                 {"model_info", {{"general.architecture", "qwen3"}, {"qwen3.context_length", 40960}, {"general.file_type", 15}}},
                 {"license", "Apache"},
                 {"modified_at", "2025-05-01T10:00:00Z"}};
    // The innermost extra braces make "models" a list with one object. Its context_length, 32768,
    // differs from the 40960 in show, so a value taken from the wrong answer is noticed.
    JSON running = {{"models",
                     {{{"name", "qwen3:8b"}, {"model", "qwen3:8b"}, {"size", 6'654'289'920}, {"context_length", 32768},
                       {"expires_at", "2025-05-01T10:05:00Z"}}}}};

    // The handlers capture this, so the object must stay where it was built for as long as
    // requests arrive.
    StandInOllama() {
        server.route("GET", "/api/tags", [this](const auto&) {
            JSON list = JSON::array();
            for (const auto& name : models)
                list.push_back({{"name", name}, {"model", name}, {"size", 5'200'000'000}, {"digest", "sha256:abc"},
                                {"modified_at", "2025-05-01T10:00:00Z"},
                                {"details", {{"format", "gguf"}, {"quantization_level", "Q4_K_M"}, {"family", "qwen3"}}}});
            // Added after the entries from models, so the default two names give three here and
            // two under /v1/models. It carries a remote_host and has no digest or details.
            list.push_back({{"name", "gpt-oss:120b-cloud"}, {"remote_host", "https://ollama.com:443"}, {"size", 384}});
            return json({{"models", list}});
        });
        server.route("POST", "/api/show", [this](const auto&) { return json(show); });
        server.route("GET", "/api/ps", [this](const auto&) { return json(running); });
        server.route("GET", "/v1/models", [this](const auto&) {
            JSON data = JSON::array();
            for (const auto& name : models) data.push_back({{"id", name}, {"object", "model"}, {"owned_by", "library"}});
            return json({{"object", "list"}, {"data", data}});
        });
    }
    std::string host() const { return server.url(""); }
    VelmarRuntime::Environment environment() const { return {{"OLLAMA_HOST", host()}}; }
};

}  // namespace LocalEnginesTesting
