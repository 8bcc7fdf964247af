#pragma once
// A short-lived JSON-RPC client of a running Codex app-server: the Codex
// program's proxy subcommand carries the WebSocket stream, its input on a
// pipe and its output through a private temporary file. One proxy serves the
// requests of one delivery and is closed by its owner.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "VelmarCore/FileDescriptor.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarRuntime/CodexBackgroundWebSocket.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

class CodexBackgroundProxy {
public:
    enum class Failure { unavailable, malformed, rejected, cancelledBeforeWrite };

    static constexpr std::size_t maximumRead = 4194304;
    static constexpr std::int64_t maximumPayload = 1048576;
    static constexpr std::chrono::milliseconds pollInterval{20};

    // Starts the child and writes the upgrade request. Every request must be
    // answered within `lifetime` of this moment.
    static std::expected<std::unique_ptr<CodexBackgroundProxy>, Failure> start(
        const std::filesystem::path& executable, const Environment& environment,
        const std::optional<std::string>& socketURL, std::chrono::duration<double> lifetime = std::chrono::seconds(8));

    ~CodexBackgroundProxy();
    CodexBackgroundProxy(const CodexBackgroundProxy&) = delete;
    CodexBackgroundProxy& operator=(const CodexBackgroundProxy&) = delete;

    // Sends one request and answers the "result" object of its answer.
    std::expected<VelmarCore::JSON, Failure> request(const std::string& method, const VelmarCore::JSON& params,
                                                     std::stop_token stop = {});
    // Sends one object as one text frame without waiting (notifications).
    std::expected<void, Failure> write(const VelmarCore::JSON& object);
    // Ends the child and removes the output file; never fails.
    void close();

    const std::filesystem::path& outputPath() const { return outputPath_; }

private:
    CodexBackgroundProxy() = default;
    std::expected<void, Failure> readAvailable();
    bool childRunning();
    bool writeBytes(std::string_view bytes);

    pid_t process_ = -1;
    bool reaped_ = false;
    VelmarCore::FileDescriptor input_;
    std::filesystem::path outputPath_;
    VelmarCore::FileDescriptor output_;
    VelmarCore::FileDescriptor reader_;
    std::string buffer_;
    std::size_t bytes_ = 0;
    std::size_t lastRead_ = 0;
    std::int64_t nextID_ = 0;
    CodexBackgroundWebSocket webSocket_;
    bool upgraded_ = false;
    std::string message_;
    bool fragmented_ = false;
    std::chrono::steady_clock::time_point deadline_;
    bool closed_ = false;
};

}  // namespace VelmarRuntime
