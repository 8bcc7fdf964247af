#pragma once
// oMLX's admin routes on 127.0.0.1 behind its login, and LM Studio's `lms`
// as a program, for the tests of downloads and removals.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarRuntime/http/testing/TestHTTPServer.h"

namespace LocalAITesting {

using VelmarCore::JSON;
using VelmarHTTPTesting::Reply;

// oMLX's administrative interface: a login that sets a cookie, which every
// later request must carry.
struct StandInOMLX {
    VelmarHTTPTesting::TestHTTPServer server;
    std::vector<JSON> statuses{{{"status", "downloading"}, {"progress", 10}},
                               {{"status", "downloading"}, {"progress", 150}},
                               {{"status", "completed"}, {"progress", 100}}};
    std::atomic<std::size_t> polls{0};
    bool confirmCancel = true;

    StandInOMLX() {
        Reply login = Reply::text(R"({"success":true,"message":"ok"})");
        login.headers.emplace_back("Set-Cookie", "omlx_session=s3cr3t; Path=/; HttpOnly");
        server.route("POST", "/admin/api/login", [login](const VelmarHTTPTesting::ReceivedRequest& r) {
            return JSON::parse(r.body).value("api_key", "") == "sk-omlx" ? login : Reply::text("{}", 401);
        });
        auto guarded = [this](std::function<Reply(const VelmarHTTPTesting::ReceivedRequest&)> f) {
            return [f](const VelmarHTTPTesting::ReceivedRequest& r) {
                return r.header("Cookie") == "omlx_session=s3cr3t" ? f(r) : Reply::text("{}", 401);
            };
        };
        server.route("POST", "/admin/api/hf/download", guarded([this](const auto&) {
            JSON task = statuses.front();
            task["task_id"] = "t-1";
            task["repo_id"] = "mlx-community/Model-4bit";
            return Reply::text(JSON{{"task", task}}.dump());
        }));
        server.route("GET", "/admin/api/hf/tasks", guarded([this](const auto&) {
            const auto i = std::min<std::size_t>(++polls, statuses.size() - 1);
            JSON task = statuses[i];
            task["task_id"] = "t-1";
            return Reply::text(JSON{{"tasks", {{{"task_id", "other"}, {"status", "failed"}}, task}}}.dump());
        }));
        server.route("POST", "/admin/api/hf/cancel/t-1", guarded([this](const auto&) {
            return Reply::text(JSON{{"success", confirmCancel}}.dump());
        }));
        server.route("DELETE", "/admin/api/hf/models/Model-4bit",
                     guarded([](const auto&) { return Reply::text(R"({"success":true})"); }));
        server.route("DELETE", "/admin/api/hf/models/Kept", guarded([](const auto&) { return Reply::text(R"({"success":false})"); }));
    }
    void settings(const std::filesystem::path& base, JSON auth, std::string host = "127.0.0.1") {
        std::filesystem::create_directories(base);
        std::ofstream(base / "settings.json") << JSON{{"server", {{"host", host}, {"port", server.port()}}}, {"auth", auth}}.dump();
    }
};

// `lms` at its real command line: records its arguments and its process id,
// draws bars with carriage returns, and on SIGINT asks whether to go on in
// the background and reads the answer. `lms ls` prints the folder's
// "listing" file, or an empty list.
inline std::filesystem::path lms(const std::filesystem::path& folder, int steps, int status, bool ignoreInterrupt = false) {
    const std::filesystem::path path = folder / "lms";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "if [ \"$1\" = ls ]; then cat '" << (folder / "listing").string() << "' 2>/dev/null || echo '[]'; exit 0; fi\n"
                        << "printf '%s\\n' \"$@\" > '" << (folder / "argv").string() << "'\n"
                        << "echo $$ > '" << (folder / "pid").string() << "'\n"
                        << (ignoreInterrupt ? "trap '' INT\n"
                                            : "trap 'printf \"\\nContinue to download in the background? (y/N) \"; read a; "
                                              "echo \"$a\" > \"" + (folder / "answer").string() + "\"; exit 130' INT\n")
                        << "i=0\nwhile [ $i -lt " << steps << " ]; do printf '\\r[##        ] 12.5%%'; sleep 0.05; i=$((i+1)); done\n"
                        << "printf '\\r[##########] 100%%\\n'\nexit " << status << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace LocalAITesting
