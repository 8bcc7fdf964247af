#pragma once
// Pulls a catalogue model into Ollama or oMLX over their loopback HTTP
// interfaces with progress, stops a running pull, and removes an installed
// model. One client serves one operation; its cookies live in memory only.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VelmarCore/JSONCodec.h"
#include "VelmarLocalAI/LocalAI.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarHTTP {
class CookieSession;
}

namespace VelmarLocalAI {

// Why an engine operation failed: a download failure, the caller's
// cancellation, or a failure below them (transport, files, JSON) with its text.
// A transport failure carries `engineUnavailable` when the engine was never
// reached and `failed` when it answered and then broke off.
struct EngineError {
    enum class Kind { failure, cancelled, transport, file, parse };
    Kind kind = Kind::failure;
    ModelDownloadFailure failure = ModelDownloadFailure::failed;
    std::string detail;

    static EngineError of(ModelDownloadFailure f) { return {Kind::failure, f, {}}; }
    bool operator==(const EngineError& other) const {
        return kind == other.kind && (kind != Kind::failure || failure == other.failure);
    }
};

// The status of an engine's download task.
struct EngineDownloadStatus {
    std::optional<double> fraction;
    bool complete = false;
    bool failed = false;

    bool operator==(const EngineDownloadStatus&) const = default;
    static std::expected<EngineDownloadStatus, EngineError> omlx(const VelmarCore::JSON& task);
    static std::expected<EngineDownloadStatus, EngineError> lmstudio(const VelmarCore::JSON& status);
};

class EngineHTTPClient {
public:
    struct Settings {
        std::chrono::seconds idleTimeout{60};
        std::chrono::seconds transferTimeout{86'400};
        std::chrono::milliseconds pollInterval{1000};
        std::filesystem::path home;  // empty: the user's home folder
    };

    static constexpr std::uint64_t answerLimit = 3'999'999;
    static constexpr std::size_t lineLimit = 999'999;

    EngineHTTPClient();
    EngineHTTPClient(VelmarRuntime::Environment environment, Settings settings);
    ~EngineHTTPClient();

    std::expected<void, EngineError> run(const CatalogModel& model, std::string_view engineID,
                                         const ModelDownloadProgressHandler& progress);
    // Stopping `stop` cancels the request in flight.
    std::expected<void, EngineError> remove(const CatalogModel& model, std::string_view engineID, std::stop_token stop = {});
    // Any thread, at any time; an Ollama pull ends at once, an oMLX pull asks
    // oMLX to stop its task at the next status.
    void cancel();

    // The engine's base address on the loopback interface; a server that
    // listens on every interface is reached through 127.0.0.1.
    static std::expected<std::string, EngineError> localURL(std::string_view text, int defaultPort);

private:
    std::expected<void, EngineError> ollama(const CatalogModel& model, const ModelDownloadProgressHandler& progress);
    std::expected<void, EngineError> omlx(const std::string& repository, const ModelDownloadProgressHandler& progress);
    std::expected<std::string, EngineError> authenticatedOMLX(std::stop_token stop = {});
    std::expected<VelmarCore::JSON, EngineError> json(const std::string& method, const std::string& url,
                                                      const std::optional<VelmarCore::JSON>& body, std::uint64_t limit,
                                                      std::stop_token stop = {});
    std::expected<std::string, EngineError> ollamaBase() const;

    VelmarRuntime::Environment environment_;
    Settings settings_;
    std::shared_ptr<VelmarHTTP::CookieSession> cookies_;
    std::atomic<bool> cancelled_{false};
    std::stop_source ollamaStop_;
    std::mutex engineLock_;
    std::string engineID_;
};

}  // namespace VelmarLocalAI
