/*
 * Runs a node child process and matches its answers to calls by number. Sending writes one JSON
 * line and returns at once; waiting reads lines until the wanted one comes and keeps the other
 * numbered ones for later. The constructor already waits for the child's ready line, so a test
 * should look at ready() before its first call.
 */
#pragma once
// An agent's MCP session: the official SDK client (node) driving the built
// velmar-mcp with one launch token, against whatever host serves the control
// directory. Calls go in as JSON lines; `pump` runs between reads so a host
// on a manual executor keeps serving meanwhile.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "../../VelmarMCP/tests/support/ChildProcess.h"
#include "VelmarCore/JSONCodec.h"

namespace Velmarix::testing {

// Takes no lock around its counter and kept answers, so one thread should make all the calls.
// `pump` runs on that thread, inside the wait.
class SDKSession {
public:
    static std::filesystem::path nodeFolder() {
        return std::filesystem::path(VELMAR_SOURCE_ROOT) / "src" / "VelmarMCP" / "tests" / "node";
    }
    // The pinned clients are installed (scripts/setup.sh runs npm ci).
    static bool available() { return std::filesystem::exists(nodeFolder() / "node_modules" / "@modelcontextprotocol"); }

    SDKSession(const std::filesystem::path& root, const std::string& token, std::function<void()> pump)
        : pump_(std::move(pump)), child_(VELMAR_NODE_PROGRAM, {(nodeFolder() / "control-session.mjs").string()},
                                         environment(root, token)) {
        // Waits up to 60 s, the default of next(). A child that never reports leaves ready_ false;
        // nothing is thrown.
        auto ready = next([](const VelmarCore::JSON& line) { return line.value("event", "") == "ready"; });
        ready_ = ready.has_value();
    }
    ~SDKSession() {
        // Input is closed before the wait, since a child reading until the end of its input would
        // otherwise not finish. The wait is limited to ten seconds.
        child_.closeInput();
        child_.wait(std::chrono::seconds(10));
    }

    bool ready() const { return ready_; }

    // Sends a call; `answer` collects it later, so calls may overlap.
    int send(const std::string& name, const VelmarCore::JSON& arguments) {
        // Numbers start at 1 and are shared with sendBench, so no two calls of a session have the
        // same one.
        const int id = ++counter_;
        child_.send(VelmarCore::encodeJSON(VelmarCore::JSON{{"id", id}, {"name", name}, {"arguments", arguments}}) + "\n");
        return id;
    }
    int sendBench(const std::string& name, int count, int concurrency) {
        const int id = ++counter_;
        child_.send(VelmarCore::encodeJSON(
                        VelmarCore::JSON{{"id", id}, {"bench", name}, {"count", count}, {"concurrency", concurrency}}) +
                    "\n");
        return id;
    }
    std::optional<VelmarCore::JSON> answer(int id, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        // If calls 1 and 2 are open and 2 is answered first, waiting for 1 keeps 2, and answer(2)
        // then returns at once. An answer is removed when taken, so asking for it again waits
        // until the timeout.
        if (auto kept = answers_.find(id); kept != answers_.end()) {
            auto out = kept->second;
            answers_.erase(kept);
            return out;
        }
        // A line without an id reads as -1, which no call is ever given.
        return next([&](const VelmarCore::JSON& line) { return line.value("id", -1) == id; }, timeout);
    }
    // The call's payload: the tool result, or the operation object of an effect.
    VelmarCore::JSON call(const std::string& name, const VelmarCore::JSON& arguments = VelmarCore::JSON::object()) {
        auto got = answer(send(name, arguments));
        // A missing answer or one without a payload becomes an object with a "failure" text, so a
        // test's failed comparison shows what came back.
        if (!got || !got->contains("payload")) return VelmarCore::JSON{{"failure", got ? got->dump() : "no answer"}};
        return (*got)["payload"];
    }

private:
    static std::map<std::string, std::string> environment(const std::filesystem::path& root, const std::string& token) {
        // HOME is the folder above the control root: /tmp/h/Control gives /tmp/h.
        std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"},
                                               {"HOME", root.parent_path().string()},
                                               {"VELMAR_MCP_PROGRAM", VELMAR_MCP_PROGRAM},
                                               {"VELMARIX_CONTROL_ROOT", root.string()},
                                               {"VELMARIX_CONTROL_TOKEN", token}};
        // Passes the sanitizer settings on to the child, each just when it is set here.
        for (const char* key : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(key)) env[key] = value;
        return env;
    }

    template <typename Match>
    std::optional<VelmarCore::JSON> next(Match match, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Runs before each short read, so a host turned by this thread gets on with the call
            // being waited for.
            if (pump_) pump_();
            auto line = child_.line(std::chrono::milliseconds(2));
            if (!line) continue;
            // Parses without exceptions: a line that is not JSON is skipped and the wait goes on.
            auto json = VelmarCore::JSON::parse(*line, nullptr, false);
            if (json.is_discarded()) continue;
            if (match(json)) return json;
            // Reached just by lines that did not match. Those with an id are kept for answer();
            // the rest are dropped.
            if (json.contains("id")) answers_[json["id"].get<int>()] = json;
        }
        return std::nullopt;
    }

    std::function<void()> pump_;
    VelmarTesting::ChildProcess child_;
    bool ready_ = false;
    int counter_ = 0;
    std::map<int, VelmarCore::JSON> answers_;
};

}  // namespace Velmarix::testing
