/*
 * Polls the mailbox on one thread. Each pass beats, reports and answers the new requests, then
 * compares the calls it holds with the current listing to find those whose request is gone. The
 * event callback runs on that thread, so whatever it shares with a test needs its own lock. stop
 * ends the loop and joins it, and since running_ is not set again, an object serves for one start.
 */
#pragma once
// The application's side of the control mailbox for tests: keeps the
// heartbeat fresh and answers every request with what it received, except
// get_tasks calls with the cursor "hold", which it never answers. It checks
// that each request file is private while it waits.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VelmarControl/ControlMailbox.h"

namespace VelmarTesting {

class FakeHost {
public:
    struct Seen {
        VelmarCore::UUID id;
        VelmarControl::ControlTool tool;
        VelmarControl::JSONObject arguments;
        unsigned mode = 0;
    };

    // Calls `onEvent` (from its own thread) with "request", "answered" or
    // "withdrawn" and the request.
    explicit FakeHost(std::filesystem::path root, std::function<void(const std::string&, const Seen&)> onEvent = {})
        : mailbox_(std::move(root)), onEvent_(std::move(onEvent)) {}
    ~FakeHost() { stop(); }

    // The first beat is made here, before the thread exists, so a helper launched after start
    // returns does not depend on the thread having run.
    void start() {
        (void)mailbox_.heartbeat();
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }

    static bool holds(const VelmarControl::ControlRequest& request) {
        auto cursor = request.arguments.find("cursor");
        return request.tool == VelmarControl::ControlTool::getTasks && cursor != request.arguments.end() &&
               cursor->second == VelmarControl::JSONValue::string("hold");
    }

    // Echoes the request, so a test can compare the tool and arguments that arrived with those it
    // sent. Only getUsageGuide gets a revision.
    static VelmarControl::ControlResponse answerFor(const VelmarControl::ControlRequest& request) {
        using VelmarControl::JSONValue;
        VelmarControl::JSONObject result = {
            {"tool", JSONValue::string(std::string(VelmarControl::rawValue(request.tool)))},
            {"arguments", JSONValue::object(request.arguments)},
            {"requestID", JSONValue::string(request.id.uuidString())},
            {"status", JSONValue::string("completed")}};
        std::optional<std::string> revision;
        if (request.tool == VelmarControl::ControlTool::getUsageGuide) revision = "guide-rev-1";
        return VelmarControl::ControlResponse(request.id, JSONValue::object(std::move(result)), std::nullopt, revision);
    }

private:
    void run() {
        while (running_) {
            (void)mailbox_.heartbeat();
            auto pending = mailbox_.requests();
            std::set<VelmarCore::UUID> present;
            if (pending) {
                for (const auto& request : *pending) {
                    present.insert(request.id);
                    // A held request is listed again on each pass; skipping it keeps "request" to
                    // one event per call.
                    if (held_.contains(request.id)) continue;
                    Seen seen{request.id, request.tool, request.arguments, modeOf(request)};
                    if (onEvent_) onEvent_("request", seen);
                    if (holds(request)) {
                        held_.emplace(request.id, seen);
                        continue;
                    }
                    // "answered" is reported only when the reply succeeded, so counting these
                    // events counts delivered answers.
                    if (mailbox_.reply(request, answerFor(request)) && onEvent_) onEvent_("answered", seen);
                }
            }
            // A held call missing from this pass's listing was withdrawn. erase returns the next
            // position, so the loop steps forward itself only when it keeps an entry.
            for (auto it = held_.begin(); it != held_.end();) {
                if (present.contains(it->first)) {
                    ++it;
                    continue;
                }
                if (onEvent_) onEvent_("withdrawn", it->second);
                it = held_.erase(it);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    unsigned modeOf(const VelmarControl::ControlRequest& request) const {
        struct stat st {};
        const auto path = mailbox_.root() / VelmarControl::ControlMailbox::requestName(request.id);
        if (::lstat(path.c_str(), &st) != 0) return 0;
        // The mask drops the file type and keeps the permission bits, so a regular file's 0100600
        // becomes 0600. A file already gone gives 0.
        return st.st_mode & 07777;
    }

    VelmarControl::ControlMailbox mailbox_;
    std::function<void(const std::string&, const Seen&)> onEvent_;
    std::atomic<bool> running_ = true;
    std::thread thread_;
    std::map<VelmarCore::UUID, Seen> held_;
};

}  // namespace VelmarTesting
