#pragma once
// The voice host program of a Codex installation
// ("codex-resources/voice/bin/codex-voice-host"): it makes the WebRTC offer,
// applies the app-server's answer and owns microphone and speaker. Spoken
// to in 4-byte big-endian length-prefixed JSON frames on its standard input
// and output. Every wait polls on the bridge's event loop, so the loop is
// never blocked while the program works.
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "VelmarCore/AssistantStorageError.h"
#include "VelmarCore/FileDescriptor.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarRuntime {

class CodexVoiceHost {
public:
    using Error = VelmarCore::AssistantFileError;
    template <typename T = void>
    using Result = std::expected<T, Error>;
    template <typename T>
    using Task = boost::asio::awaitable<T>;

    static constexpr std::size_t maximumFrame = 131072;
    static constexpr std::size_t maximumBuffer = 262148;
    static constexpr std::size_t maximumSDP = 65536;
    static constexpr std::size_t maximumBuildCommit = 128;
    static constexpr int searchedFolders = 7;

    // The voice package root beside (or up to six folders above) the Codex
    // program, or none. Only a package that no one but the user or root
    // could have changed counts: the search stops at the first folder that
    // another user owns or that group or others may write.
    static std::optional<std::filesystem::path> package(const std::string& executable);

    CodexVoiceHost(boost::asio::io_context& io, Environment environment);
    ~CodexVoiceHost();
    CodexVoiceHost(const CodexVoiceHost&) = delete;
    CodexVoiceHost& operator=(const CodexVoiceHost&) = delete;

    Task<Result<std::string>> offer(std::string executable);
    Task<Result<>> answer(std::string sdp);
    Task<Result<>> openDevices();
    Task<Result<>> mute(bool muted);
    Task<Result<double>> level();
    Task<void> close();

    // The environment the program gets: a few of the given variables and
    // GStreamer kept to its own plug-ins.
    static Environment hostEnvironment(const Environment& environment);
    // Peak × 5 / 32,768, within 0 and 1.
    static double levelOf(const VelmarCore::JSON& reply);

private:
    Result<> launch(const std::filesystem::path& root);
    Result<> write(const VelmarCore::JSON& message);
    // Writes what the host's input takes now of the frame still waiting.
    Result<> flush();
    Task<Result<VelmarCore::JSON>> exchange(VelmarCore::JSON message, std::string expected, int seconds);
    Task<void> pause(std::chrono::milliseconds duration);
    bool running();

    boost::asio::io_context& io_;
    const Environment environment_;
    std::optional<pid_t> process_;
    bool reaped_ = false;
    VelmarCore::FileDescriptor input_;
    VelmarCore::FileDescriptor output_;
    std::string unsent_;
    std::string buffer_;
    bool busy_ = false;
    bool closing_ = false;
};

}  // namespace VelmarRuntime
