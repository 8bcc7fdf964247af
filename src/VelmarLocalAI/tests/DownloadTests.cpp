// Downloads into the engines and removals, against stand-in engines at their
// real interfaces: Ollama's and oMLX's HTTP routes, `lms` as a program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "StandInEngines.h"
#include "StandInOllama.h"
#include "VelmarLocalAI/EngineModelDownloader.h"
#include "VelmarLocalAI/InstalledModelInventory.h"
#include "VelmarPlatform/testing/OwnProcesses.h"
#include "VelmarPlatform/testing/TemporaryHome.h"

using namespace VelmarLocalAI;
using LocalAITesting::JSON;
using LocalAITesting::lms;
using LocalAITesting::StandInOllama;
using LocalAITesting::StandInOMLX;
using VelmarHTTPTesting::Reply;
namespace fs = std::filesystem;

namespace {

// The braces fill CatalogModel by position: id, name, format, bytes, installed, downloads,
// repository. The repository doubles as the name, and installed is false because the downloader
// refuses a model that is already installed. Reordering the fields of the struct means changing
// this line too.
CatalogModel hubModel(std::string id, std::string repository, std::optional<std::int64_t> bytes = std::nullopt,
                      std::string format = "GGUF \xC2\xB7 Q4_K_M") {
    return {id, repository, format, bytes, false, 10, repository};
}

// Builds a downloader that polls every 20 milliseconds, so the tests don't wait out the defaults
// of one second for the HTTP engines and 200 milliseconds for the LM Studio tool. The environment
// that locates an engine and the one given to the transfer are set separately; the latter holds
// nothing but a plain PATH.
EngineModelDownloader downloader(VelmarRuntime::Environment environment, fs::path home = {}) {
    EngineModelDownloader::Settings settings;
    settings.environment = std::move(environment);
    settings.client.home = std::move(home);
    settings.client.pollInterval = std::chrono::milliseconds(20);
    settings.transfer.pollInterval = std::chrono::milliseconds(20);
    settings.transfer.environment = VelmarRuntime::Environment{{"PATH", "/usr/bin:/bin"}};
    return EngineModelDownloader(settings);
}

}  // namespace

// Follows one pull from request to store: the body sent, the fractions reported, then the same
// model found twice, once through the engine's own list and once on disk.
TEST(LocalAIDownload, OllamaPullReportsRisingProgressAndTheStoreFindsTheModel) {
    VelmarTesting::TemporaryHome home;
    const fs::path store = home.home() / ".ollama/models";
    StandInOllama ollama(store);
    std::vector<std::optional<double>> fractions;
    const auto model = hubModel("hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M", "unsloth/Qwen3-8B-GGUF", 4000);
    // The path after the host must be dropped, or the request would go below /some/path instead of
    // to /api/pull, which is checked further down.
    auto done = downloader({{"OLLAMA_HOST", ollama.host() + "/some/path"}})
                    .download(model, "ollama", std::nullopt, [&](const ModelDownloadProgress& p) {
                        EXPECT_FALSE(p.verifying);
                        fractions.push_back(p.fraction);
                    });
    ASSERT_TRUE(done);
    EXPECT_EQ(ollama.server.requests().front().path, "/api/pull");
    EXPECT_EQ(JSON::parse(ollama.server.requests().front().body), (JSON{{"model", model.id}}));
    // Denominator 4000 until the layer totals (1000 + 5000) pass it; a repeated
    // digest counts once; never falling, never past 0.99.
    const std::vector<std::optional<double>> expected{0.0, 0.0, 0.125, 1500.0 / 6000, 2000.0 / 6000, 0.99, 0.99, 0.99};
    // The length is asserted first because the loop indexes both lists. The third value is 500 of
    // 4000 bytes, or 0.125; once the layer totals reach 6000 the divisor changes, so 1500 bytes
    // give 0.25 and 2000 give about 0.333. The last reports stay at 0.99, so a full bar never
    // stands in for the return value.
    ASSERT_EQ(fractions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(*fractions[i], *expected[i], 1e-9) << i;

    // What the engine lists, and what its store holds with the server gone.
    InstalledModelInventory inventory(home.home(), {{"OLLAMA_HOST", ollama.host()}});
    auto listed = inventory.models("ollama", std::nullopt);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // The engine's entry is compared with the catalogue entry through the matching rule and not
    // with ==, since the two differ in fields such as installed.
    EXPECT_TRUE(ModelDownloadIdentity::matches(listed->front(), model, "ollama"));
    // Nothing is expected to listen on port 9 of this machine, so the list has to come from the
    // files under the same home folder, which the pull above filled.
    auto scanned = InstalledModelInventory(home.home(), {{"OLLAMA_HOST", "127.0.0.1:9"}}).models("ollama", std::nullopt);
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ(scanned->front().id, "hf.co/unsloth/Qwen3-8B-GGUF:Q4_K_M");
    // The scan reports 5000, which is neither the catalogue's 4000 nor the 6000 of both layers
    // together.
    EXPECT_EQ(scanned->front().bytes, 5000);
}

TEST(LocalAIDownload, OllamaPullFailuresAndCancellation) {
    VelmarTesting::TemporaryHome home;
    StandInOllama ollama(home.home() / ".ollama/models");
    const auto model = hubModel("hf.co/o/r:Q4_K_M", "o/r");
    // The handler passed here is an empty function, so these pulls also require the downloader to
    // cope without one.
    auto pull = [&](VelmarRuntime::Environment environment, std::stop_token stop = {}) {
        return downloader(std::move(environment)).download(model, "ollama", std::nullopt, {}, stop);
    };
    const VelmarRuntime::Environment env{{"OLLAMA_HOST", ollama.host()}};

    ollama.finish = false;  // the stream ends without "success"
    EXPECT_EQ(pull(env), std::unexpected(ModelDownloadFailure::failed));
    ollama.pullLines.push_back({{"error", "pull model manifest: file does not exist"}});
    EXPECT_EQ(pull(env), std::unexpected(ModelDownloadFailure::failed));
    ollama.server.route("POST", "/api/pull", Reply::text("{}", 404));
    EXPECT_EQ(pull(env), std::unexpected(ModelDownloadFailure::unsupported));
    ollama.server.route("POST", "/api/pull", Reply::text("{}", 401));
    EXPECT_EQ(pull(env), std::unexpected(ModelDownloadFailure::authentication));
    EXPECT_EQ(pull({{"OLLAMA_HOST", "127.0.0.1:9"}}), std::unexpected(ModelDownloadFailure::engineUnavailable));
    const auto requests = ollama.server.requests().size();
    // An address outside this machine is turned down by the address rules, hence unsupported; a
    // connection that was tried and failed would give engineUnavailable, as in the check above.
    EXPECT_EQ(pull({{"OLLAMA_HOST", "192.168.1.5"}}), std::unexpected(ModelDownloadFailure::unsupported));
    EXPECT_EQ(ollama.server.requests().size(), requests);
    auto installed = model;
    installed.installed = true;
    EXPECT_EQ(downloader(env).download(installed, "ollama", std::nullopt, {}), std::unexpected(ModelDownloadFailure::unsupported));
    auto loose = model;
    // oMLX is told what to fetch by its repo_id, so a model without a repository can't be
    // requested from it.
    loose.repository.reset();
    EXPECT_EQ(downloader(env).download(loose, "omlx", std::nullopt, {}), std::unexpected(ModelDownloadFailure::unsupported));

    // A slow stream: cancelling after the first report ends the pull at once,
    // long before the stream would have finished.
    StandInOllama slow(home.home() / "slow");
    // Two hundred lines at 100 milliseconds each make a stream of about 20 seconds, long enough
    // that an early end can only come from the stop.
    for (int i = 0; i < 200; ++i) slow.pullLines.push_back({{"status", "pulling"}, {"digest", "sha256:c"}, {"total", 100}, {"completed", i}});
    slow.lineDelay = std::chrono::milliseconds(100);
    std::stop_source cancel;
    int reports = 0;
    auto cancelled = downloader({{"OLLAMA_HOST", slow.host()}}).download(model, "ollama", std::nullopt, [&](const ModelDownloadProgress&) {
        // The stop is requested from inside the handler, while the download call is still blocking
        // this thread.
        if (++reports == 2) cancel.request_stop();
    }, cancel.get_token());
    EXPECT_EQ(cancelled, std::unexpected(ModelDownloadFailure::stopped));
    // The bound leaves room for lines that arrive before the stop takes effect, yet 30 reports are
    // far below the 200 lines queued.
    EXPECT_LT(reports, 30);
}

// An engine that answered and then broke off, or sent what cannot be read,
// failed the download (which the card offers to retry); only a connection
// that never came about is an engine out of reach.
TEST(LocalAIDownload, AStreamThatBreaksOffIsAFailedDownload) {
    VelmarTesting::TemporaryHome home;
    StandInOllama ollama(home.home() / ".ollama/models");
    const auto model = hubModel("hf.co/o/r:Q4_K_M", "o/r");
    const std::string status = "{\"status\":\"pulling manifest\"}\n";
    Reply cut = Reply::text(status + "{\"status\":\"pull", 200, "application/x-ndjson");
    cut.sendLength = false;
    cut.headers.emplace_back("Content-Length", "100000");  // promised, never sent
    Reply hanging = Reply::text(status + status, 200, "application/x-ndjson");
    hanging.chunked = true;
    // One chunk holds exactly one status line, so the client reads a complete first line and then
    // waits 3 seconds for the next, beyond the one second idle limit set below.
    hanging.chunkSize = status.size();
    hanging.chunkDelay = std::chrono::milliseconds(3000);
    const std::vector<std::pair<std::string, Reply>> cases{
        {"cut in the middle", cut},
        {"a garbage line", Reply::text(status + "<html>oops</html>\n", 200, "application/x-ndjson")},
        {"silent past the idle limit", hanging},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        ollama.server.route("POST", "/api/pull", reply);
        // The settings are built here and not by the helper above, because this test has to
        // shorten the idle limit, which is 60 seconds by default.
        auto settings = EngineModelDownloader::Settings{};
        settings.environment = VelmarRuntime::Environment{{"OLLAMA_HOST", ollama.host()}};
        settings.client.idleTimeout = std::chrono::seconds(1);
        EXPECT_EQ(EngineModelDownloader(settings).download(model, "ollama", std::nullopt, {}),
                  std::unexpected(ModelDownloadFailure::failed));
    }
    EXPECT_EQ(messageKey(ModelDownloadFailure::failed), "download.error.failed");
    // The contrast to the cases above: no connection was made, so no answer was ever begun.
    EXPECT_EQ(downloader({{"OLLAMA_HOST", "127.0.0.1:9"}}).download(model, "ollama", std::nullopt, {}),
              std::unexpected(ModelDownloadFailure::engineUnavailable));
}

TEST(LocalAIDownload, EngineAddressRules) {
    using Result = std::expected<std::string, EngineError>;
    const Result unsupported = std::unexpected(EngineError::of(ModelDownloadFailure::unsupported));
    for (auto [text, result] : std::vector<std::pair<std::string, Result>>{
             {"0.0.0.0:11434", "http://127.0.0.1:11434"},
             {"localhost", "http://localhost:11434"},
             {"http://[::]:5", "http://127.0.0.1:5"},
             {"https://[::1]", "https://[::1]:11434"},
             {"127.0.0.1:11434/api/x?y", "http://127.0.0.1:11434"},
             {"192.168.1.5", unsupported},
             {"HTTP://localhost", unsupported},
             {"u:p@localhost", unsupported},
             {"", unsupported}})
        EXPECT_EQ(EngineHTTPClient::localURL(text, 11434), result) << text;
}

// Runs oMLX downloads through its settings file: where the server is, which key to log in with,
// and whether a login is needed. Later parts cover a finished task, refused keys, cancelling and a
// task that vanishes.
TEST(LocalAIDownload, OMLXPullWithLoginProgressAndCancellation) {
    VelmarTesting::TemporaryHome home;
    StandInOMLX omlx;
    const fs::path base = home.root() / "omlx";
    omlx.settings(base, {{"api_key", "sk-omlx"}}, "0.0.0.0,localhost");
    const VelmarRuntime::Environment env{{"OMLX_BASE_PATH", base.string()}};
    const auto model = hubModel("mlx-community/Model-4bit", "mlx-community/Model-4bit", 100, "MLX \xC2\xB7 4-bit");
    std::vector<std::optional<double>> fractions;
    ASSERT_TRUE(downloader(env).download(model, "omlx", std::nullopt, [&](const ModelDownloadProgress& p) { fractions.push_back(p.fraction); }));
    EXPECT_EQ(fractions, (std::vector<std::optional<double>>{0.1, 0.99}));
    const auto requests = omlx.server.requests();
    // The login comes first, so the request that starts the download is at index 1.
    EXPECT_EQ(JSON::parse(requests[1].body), (JSON{{"repo_id", "mlx-community/Model-4bit"}}));
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), "") << r.path;  // the key goes in the login body only

    // A task oMLX already holds: done at once, no report.
    StandInOMLX held;
    held.statuses = {{{"status", "completed"}}};
    held.settings(base, {{"skip_api_key_verification", true}});
    fractions.clear();
    // Verification skipped: no login, so no cookie either; this stand-in then refuses.
    EXPECT_EQ(downloader(env).download(model, "omlx", std::nullopt, {}), std::unexpected(ModelDownloadFailure::authentication));
    EXPECT_EQ(held.server.requestCount("/admin/api/login"), 0u);
    held.settings(base, {{"api_key", "sk-omlx"}});
    ASSERT_TRUE(downloader(env).download(model, "omlx", std::nullopt, [&](const ModelDownloadProgress& p) { fractions.push_back(p.fraction); }));
    EXPECT_TRUE(fractions.empty());

    // Key rules: text "true" does not skip; a wrong key is refused; no settings file.
    held.settings(base, {{"skip_api_key_verification", "true"}});
    EXPECT_EQ(downloader(env).download(model, "omlx", std::nullopt, {}), std::unexpected(ModelDownloadFailure::authentication));
    held.settings(base, {{"api_key", "wrong"}});
    EXPECT_EQ(downloader(env).download(model, "omlx", std::nullopt, {}), std::unexpected(ModelDownloadFailure::authentication));
    // For a download, missing settings mean the engine can't be found; the removal test expects a
    // file error for the same situation.
    EXPECT_EQ(downloader({{"OMLX_BASE_PATH", (home.root() / "none").string()}}).download(model, "omlx", std::nullopt, {}),
              std::unexpected(ModelDownloadFailure::engineUnavailable));

    // Cancelling: oMLX is asked to stop the task; a stop it does not confirm is the cancellation failure.
    for (bool confirm : {true, false}) {
        StandInOMLX running;
        running.statuses = {{{"status", "downloading"}, {"progress", 1}}};
        running.confirmCancel = confirm;
        running.settings(base, {{"api_key", "sk-omlx"}});
        std::stop_source cancel;
        auto result = downloader(env).download(model, "omlx", std::nullopt, [&](const ModelDownloadProgress&) { cancel.request_stop(); },
                                               cancel.get_token());
        EXPECT_EQ(result, std::unexpected(confirm ? ModelDownloadFailure::stopped : ModelDownloadFailure::cancellation));
        EXPECT_EQ(running.server.requestCount("/admin/api/hf/cancel/t-1"), 1u);
    }
    // A task that disappears from the list fails.
    StandInOMLX lost;
    lost.settings(base, {{"api_key", "sk-omlx"}});
    // The task list is empty from the first poll, so the task that was just started can't be
    // found. Waiting on would never end, which is why this counts as a failure.
    lost.server.route("GET", "/admin/api/hf/tasks", Reply::text(R"({"tasks":[]})"));
    EXPECT_EQ(downloader(env).download(model, "omlx", std::nullopt, {}), std::unexpected(ModelDownloadFailure::failed));
}

// Checks how one task object from each engine is turned into a fraction and two flags, the first
// for done and the second for ended without finishing. The default time limits are pinned at the
// end.
TEST(LocalAIDownload, StatusReaders) {
    struct Case {
        JSON task;
        std::optional<EngineDownloadStatus> status;
    };
    // oMLX reports percent, so 42 becomes 0.42; 150 is capped at 0.99 and -5 raised to 0. A
    // missing or non-numeric progress loses only the fraction, while a missing status makes the
    // whole task unreadable.
    for (const auto& c : std::vector<Case>{
             {{{"status", "downloading"}, {"progress", 150}}, EngineDownloadStatus{0.99, false, false}},
             {{{"status", "downloading"}, {"progress", -5}}, EngineDownloadStatus{0.0, false, false}},
             {{{"status", "downloading"}}, EngineDownloadStatus{std::nullopt, false, false}},
             {{{"status", "completed"}, {"progress", "x"}}, EngineDownloadStatus{std::nullopt, true, false}},
             {{{"status", "cancelled"}, {"progress", 42}}, EngineDownloadStatus{0.42, false, true}},
             {{{"progress", 42}}, std::nullopt}}) {
        // Only the value is compared; an unreadable task becomes an empty optional, whatever the
        // error says.
        auto read = EngineDownloadStatus::omlx(c.task);
        EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.status) << c.task.dump();
    }
    // LM Studio gives byte counts instead of percent: 50 of 200 is 0.25.
    EXPECT_EQ(EngineDownloadStatus::lmstudio({{"status", "downloading"}, {"total_size_bytes", 200}, {"downloaded_bytes", 50}}),
              (EngineDownloadStatus{0.25, false, false}));
    // A total of 0 gives no fraction, as there is nothing to divide by, but the task still counts
    // as done.
    EXPECT_EQ(EngineDownloadStatus::lmstudio({{"status", "already_downloaded"}, {"total_size_bytes", 0}}),
              (EngineDownloadStatus{std::nullopt, true, false}));
    // A paused task sets the same flag as a cancelled one, and 20 of 10 bytes is capped at 0.99.
    EXPECT_EQ(EngineDownloadStatus::lmstudio({{"status", "paused"}, {"total_size_bytes", 10}, {"downloaded_bytes", 20}}),
              (EngineDownloadStatus{0.99, false, true}));
    EXPECT_FALSE(EngineDownloadStatus::lmstudio({{"status", 3}}));
    // The other tests mostly replace these values with short ones, so a changed default would go
    // unnoticed without these checks.
    EXPECT_EQ(EngineHTTPClient::Settings{}.idleTimeout, std::chrono::seconds(60));
    EXPECT_EQ(EngineHTTPClient::Settings{}.transferTimeout, std::chrono::hours(24));
    EXPECT_EQ(EngineHTTPClient::Settings{}.pollInterval, std::chrono::seconds(1));
    EXPECT_EQ(LMStudioTransfer::Settings{}.pollInterval, std::chrono::milliseconds(200));
}

// Removes models through both HTTP engines, and checks which requests are refused before anything
// is sent.
TEST(LocalAIRemoval, OllamaAndOMLXRemovals) {
    VelmarTesting::TemporaryHome home;
    StandInOllama ollama(home.home() / ".ollama/models");
    ollama.models = {"qwen3:8b"};
    EngineModelDownloader::Settings settings;
    settings.environment = VelmarRuntime::Environment{{"OLLAMA_HOST", ollama.host()}};
    EngineModelRemover remover(settings);
    const CatalogModel qwen{"qwen3:8b", "qwen3:8b", "GGUF", 1, true, std::nullopt, std::nullopt};
    ASSERT_TRUE(remover.remove(qwen, "ollama", std::nullopt));
    EXPECT_EQ(JSON::parse(ollama.server.requests().back().body), (JSON{{"model", "qwen3:8b"}}));
    EXPECT_TRUE(ollama.models.empty());
    EXPECT_EQ(remover.remove(qwen, "ollama", std::nullopt), std::unexpected(EngineError::of(ModelDownloadFailure::unsupported)));  // 404
    auto unnamed = qwen;
    unnamed.id.clear();
    EXPECT_EQ(remover.remove(unnamed, "ollama", std::nullopt), std::unexpected(EngineError::of(ModelDownloadFailure::unsupported)));
    // LM Studio has no removal here, so the answer is unsupported even for a well-formed model.
    EXPECT_EQ(remover.remove(qwen, "lmstudio", std::nullopt), std::unexpected(EngineError::of(ModelDownloadFailure::unsupported)));

    StandInOMLX omlx;
    const fs::path base = home.root() / "omlx";
    omlx.settings(base, {{"api_key", "sk-omlx"}});
    settings.environment = VelmarRuntime::Environment{{"OMLX_BASE_PATH", base.string()}};
    EngineModelRemover omlxRemover(settings);
    // An oMLX model is addressed by its folder name, which therefore serves as both id and name.
    auto folder = [](std::string id) { return CatalogModel{id, id, "MLX", 1, true, std::nullopt, std::nullopt}; };
    ASSERT_TRUE(omlxRemover.remove(folder("Model-4bit"), "omlx", std::nullopt));
    EXPECT_EQ(omlxRemover.remove(folder("Kept"), "omlx", std::nullopt), std::unexpected(EngineError::of(ModelDownloadFailure::failed)));
    const auto before = omlx.server.requests().size();
    // None of these is a plain folder name: the first has two path parts, the others mean the
    // parent and the current folder. The request count taken above shows that they are turned down
    // locally.
    for (const char* id : {"a/b", "..", "."})
        EXPECT_EQ(omlxRemover.remove(folder(id), "omlx", std::nullopt), std::unexpected(EngineError::of(ModelDownloadFailure::unsupported)));
    EXPECT_EQ(omlx.server.requests().size(), before);  // nothing sent, not even a login
    // A missing settings file is a file error here, not an unreachable engine.
    settings.environment = VelmarRuntime::Environment{{"OMLX_BASE_PATH", (home.root() / "none").string()}};
    auto missing = EngineModelRemover(settings).remove(folder("Model-4bit"), "omlx", std::nullopt);
    // Asserted because reading error() is allowed only when the result holds no value.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EngineError::Kind::file);
}

namespace {

// A file that can't be opened gives an empty list, the same as an empty file, so a tool that never
// ran shows up as a failed comparison.
std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Searches subfolders as well. If the folder doesn't exist, the error code keeps the iterator from
// throwing and the answer is true.
bool noDownloadFiles(const fs::path& tmp) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(tmp, error))
        if (entry.path().filename().string().starts_with("velmarix-lms-download-")) return false;
    return true;
}

}  // namespace

TEST(LocalAIDownload, LMStudioThroughItsTool) {
    VelmarTesting::TemporaryHome home;
    const fs::path folder = home.root();
    const auto gguf = hubModel("owner/repo/sub/model.Q4_K_M.gguf", "owner/repo");
    std::vector<std::optional<double>> fractions;
    ASSERT_TRUE(downloader({}).download(gguf, "lmstudio", lms(folder, 4, 0).string(),
                                        [&](const ModelDownloadProgress& p) { fractions.push_back(p.fraction); }));
    // The id is split after the repository: owner/repo leads the address, /blob/main/ is put in
    // between, and sub/model.Q4_K_M.gguf follows. The fixed --yes answers the tool's questions in
    // advance.
    EXPECT_EQ(lines(folder / "argv"),
              (std::vector<std::string>{"get", "https://huggingface.co/owner/repo/blob/main/sub/model.Q4_K_M.gguf", "--gguf", "--yes"}));
    ASSERT_FALSE(fractions.empty());
    // How many reports arrive depends on how polling falls against the tool's output, so only the
    // possible values are checked, not their number.
    for (const auto& f : fractions) EXPECT_TRUE(*f == 0.125 || *f == 0.99) << *f;
    EXPECT_TRUE(noDownloadFiles(home.tmp()));

    const auto mlx = hubModel("owner/repo", "owner/repo", 1, "gguf");  // lower case: not GGUF
    ASSERT_TRUE(downloader({}).download(mlx, "lmstudio", lms(folder, 0, 0).string(), {}));
    // Here the id equals the repository, so the address names the whole repository with no file
    // part.
    EXPECT_EQ(lines(folder / "argv"), (std::vector<std::string>{"get", "https://huggingface.co/owner/repo", "--mlx", "--yes"}));
    EXPECT_EQ(downloader({}).download(mlx, "lmstudio", lms(folder, 0, 3).string(), {}), std::unexpected(ModelDownloadFailure::failed));
    EXPECT_EQ(downloader({}).download(mlx, "lmstudio", std::nullopt, {}), std::unexpected(ModelDownloadFailure::engineUnavailable));
    // The id doesn't begin with the repository, so no file path can be derived from it.
    EXPECT_EQ(downloader({}).download(hubModel("elsewhere/x.gguf", "owner/repo"), "lmstudio", lms(folder, 0, 0).string(), {}),
              std::unexpected(ModelDownloadFailure::unsupported));
    EXPECT_TRUE(noDownloadFiles(home.tmp()));

    // Cancelled: interrupted, the question answered with "n" once, ended by the tool.
    std::stop_source cancel;
    auto cancelled = downloader({}).download(gguf, "lmstudio", lms(folder, 400, 0).string(),
                                             [&](const ModelDownloadProgress&) { cancel.request_stop(); }, cancel.get_token());
    // The tool ended after the interrupt, which confirms the stop; the next test shows the other
    // outcome.
    EXPECT_EQ(cancelled, std::unexpected(ModelDownloadFailure::stopped));
    EXPECT_EQ(lines(folder / "answer"), std::vector<std::string>{"n"});
    EXPECT_TRUE(noDownloadFiles(home.tmp()));
}

// A tool that won't end must not hold up the caller: after the interrupt limit the download
// returns, and the process is left to itself but still waited for in the background.
TEST(LocalAIDownload, AnLMStudioToolThatIgnoresTheInterruptIsLeftRunningAndReaped) {
    VelmarTesting::TemporaryHome home;
    const fs::path folder = home.root();
    EngineModelDownloader::Settings settings;
    settings.transfer.pollInterval = std::chrono::milliseconds(20);
    // Cut from the default 15 seconds, pinned at the end of the test, since this tool would use up
    // the whole limit.
    settings.transfer.interruptLimit = std::chrono::milliseconds(300);
    settings.transfer.environment = VelmarRuntime::Environment{{"PATH", "/usr/bin:/bin"}};
    std::stop_source cancel;
    auto result = EngineModelDownloader(settings).download(hubModel("owner/repo/m-Q4_K_M.gguf", "owner/repo"), "lmstudio",
                                                           lms(folder, 100000, 0, true).string(),
                                                           [&](const ModelDownloadProgress&) { cancel.request_stop(); }, cancel.get_token());
    // The stop was asked for but never confirmed, so this is cancellation and not stopped: the
    // tool may still be downloading.
    EXPECT_EQ(result, std::unexpected(ModelDownloadFailure::cancellation));
    EXPECT_TRUE(noDownloadFiles(home.tmp()));
    // at() throws if the tool never wrote its process id, so the test fails here and doesn't go on
    // with a made-up number.
    const auto pid = std::stoi(lines(folder / "pid").at(0));
    const fs::path proc = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(VelmarTesting::signalIfRunning(pid, folder / "lms")) << "the tool keeps running";
    // Reaped by its waiter: no zombie is left behind.
    for (int i = 0; i < 500 && fs::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop waits up to 5 seconds, 500 rounds of 10 milliseconds. An ended process keeps its
    // /proc entry until its parent collects it, so the missing entry proves that this was done.
    EXPECT_FALSE(fs::exists(proc));
    EXPECT_EQ(LMStudioTransfer::Settings{}.interruptLimit, std::chrono::seconds(15));
}

TEST(LocalAIDownload, PercentagePattern) {
    // A match needs the closing bracket, exactly one space, then digits with an optional fraction
    // that has digits on both sides of the point. The tool redraws its bar after a carriage
    // return, so the last match counts: of 10, 20 and 30.25 percent the result is 0.3025. A full
    // bar gives 0.99, the same cap as for the other engines.
    for (auto [text, value] : std::vector<std::pair<std::string, std::optional<double>>>{
             {"\r[####      ] 12.5%", 0.125},
             {"\r[##########] 100%", 0.99},
             {"[#] 10% \r[##] 20%\r[###] 30.25%", 0.3025},
             {"downloaded 50%", std::nullopt},
             {"] .5%", std::nullopt},
             {"]  5%", std::nullopt},
             {"] 5.%", std::nullopt},
             {"", std::nullopt}})
        EXPECT_EQ(LMStudioTransfer::percentage(text), value) << text;
}
