#pragma once
// The persona assistant bridge: runs in the persona session's tmux pane in
// place of the harness, drives the harness in its structured mode (Claude
// Code's stream JSON on pipes; Codex's app-server through its proxy child),
// mirrors the conversation into the launch's event journal, carries out the
// command files the application drops, and tears everything down in a fixed
// order. One thread and one event loop: every operation runs on it, so the
// bridge's state needs no lock.
#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarCore/AssistantCommand.h"
#include "VelmarCore/AssistantEvent.h"
#include "VelmarCore/AssistantFiles.h"
#include "VelmarCore/AssistantLaunchInfo.h"
#include "VelmarCore/AssistantPhase.h"
#include "VelmarCore/AssistantSlashCommand.h"
#include "VelmarCore/AssistantVoiceTransport.h"
#include "VelmarCore/FileDescriptor.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarRuntime/CodexBackgroundWebSocket.h"
#include "VelmarRuntime/CodexVoiceHost.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/HarnessKind.h"

namespace VelmarRuntime {

// A child of the bridge: its process identifier and, once it has ended, its
// termination status (the exit status, or the signal that ended it).
class BridgeChild {
public:
    explicit BridgeChild(pid_t pid) : pid_(pid) {}
    ~BridgeChild();
    BridgeChild(const BridgeChild&) = delete;
    BridgeChild& operator=(const BridgeChild&) = delete;

    pid_t pid() const { return pid_; }
    bool isRunning();
    int terminationStatus();
    void signal(int number);

private:
    pid_t pid_;
    std::optional<int> status_;
};

class AssistantProcessBridge : public std::enable_shared_from_this<AssistantProcessBridge> {
public:
    using JSON = VelmarCore::JSON;
    using Phase = VelmarCore::AssistantPhase;
    using Role = VelmarCore::AssistantRole;
    using Command = VelmarCore::AssistantCommand;
    using Error = VelmarCore::AssistantFileError;
    template <typename T = void>
    using Result = std::expected<T, Error>;
    template <typename T>
    using Task = boost::asio::awaitable<T>;

    static constexpr int configurationRefused = 65;
    static constexpr int startupFailed = 69;
    static constexpr std::size_t maximumOutgoingBytes = 1048576;
    // Bytes that may wait for a harness that does not read; a message that
    // does not fit is refused.
    static constexpr std::size_t maximumQueuedBytes = 2 * maximumOutgoingBytes;
    static constexpr std::size_t maximumClaudeLine = 1048576;
    static constexpr std::size_t maximumClaudeBuffer = 2097152;
    static constexpr std::size_t maximumCodexBuffer = 67174400;
    static constexpr std::int64_t maximumCodexMessage = 67108864;
    static constexpr std::size_t maximumMessageText = 524288;
    static constexpr std::size_t maximumCommandsPerPass = 50;
    static constexpr std::chrono::duration<double> passInterval{0.1};
    static constexpr std::chrono::duration<double> readyDeadline{90.0};

    static constexpr const char* connectionFailedText =
        "The native assistant connection failed. Restart the Persona to reconnect.";
    static constexpr const char* startupFailedText =
        "The assistant connection could not be established. The conversation was retained; restart the Persona to retry.";
    static constexpr const char* processEndedText =
        "The assistant process ended. Review its native configuration and restart the Persona.";
    static constexpr const char* refusedText = "The command was not accepted. Your draft has been retained.";

    // The `--assistant-bridge` mode: checks the configuration file, runs the
    // bridge to its end and answers the exit status.
    static int run(const std::filesystem::path& configurationFile);

    AssistantProcessBridge(boost::asio::io_context& io, VelmarCore::AssistantLaunchConfiguration config,
                           Environment environment);
    ~AssistantProcessBridge();

    // Starts the harness, runs the loop, shuts down; the exit status.
    Task<int> run();

private:
    // Lifecycle (start-up, loop, events, processes, shutdown).
    Task<bool> startUp();
    bool holdMarker(const std::filesystem::path& marker);
    Task<bool> startClaude();
    Task<bool> startCodex();
    Task<int> failurePath();
    Task<void> sleep(std::chrono::duration<double> duration);
    void emit(const std::string& kind, std::optional<std::string> id = std::nullopt, std::optional<Role> role = std::nullopt,
              std::optional<std::string> text = std::nullopt, std::optional<std::vector<std::string>> files = std::nullopt,
              std::optional<VelmarCore::AssistantApproval> approval = std::nullopt,
              std::optional<VelmarCore::UUID> command = std::nullopt, std::optional<bool> success = std::nullopt,
              std::optional<std::vector<std::string>> images = std::nullopt);
    void append(const VelmarCore::AssistantEvent& event);
    void state(Phase phase);
    Result<std::shared_ptr<BridgeChild>> spawn(const std::vector<std::string>& arguments, bool read);
    void startReader(int descriptor);
    void reapStatusWriters(bool all);
    Task<void> shutdown(bool failed);
    std::filesystem::path directory() const { return config_.info.directory; }
    std::optional<std::string> socketPath() const;

    // Transport, conversation capture and receipts.
    Result<> write(const JSON& object);
    // Queues bytes for the harness and writes what its pipe takes now; the
    // rest goes out when it has room. The loop never waits for the harness.
    Result<> send(std::string bytes);
    Result<> flush();
    void awaitRoom();
    void closeInput();
    Result<std::string> request(const std::string& method, const JSON& params, std::optional<std::string> purpose = std::nullopt);
    Task<void> receive(std::string chunk);
    Result<> receiveClaude();
    Result<> receiveCodex();
    Result<> conversation(const std::string& id, bool pending);
    void text(const std::string& id, const std::string& text, bool delta, Role role);
    void receipt(const Command& command, bool success, std::optional<std::string> error = std::nullopt);

    // Commands, slash commands, approvals and voice.
    Result<> consumeCommands();
    void execute(const Command& command);
    Result<> slashCommand(const VelmarCore::AssistantSlashCommand& slash, const Command& command);
    void showGoal(const std::optional<JSON>& goal, const Command& command);
    std::string helpText() const;
    std::string messageText(const Command& command) const;
    JSON userMessage(const Command& command, const std::string& content) const;
    void approval(const JSON& id, const std::string& method, const JSON& params, const std::string& title,
                  const std::string& detail, const std::vector<VelmarCore::AssistantQuestion>& questions);
    Result<> answer(const Command& command);
    void clearApprovals();
    Result<> voiceCommand(const std::string& argument, const Command& command);
    Result<> consumeVoice();
    Task<void> voiceFailure(std::optional<Command> command);
    // An error answer to a voice request: the session ends, its host closes.
    void voiceTeardown();
    void voiceAnswer(const std::string& purpose, const JSON& result, const Command& command);
    Result<> voiceNotification(const std::string& method, const JSON& params);
    // Takes the current host away and closes it in a task of its own.
    void detachVoiceHost();
    void spawnVoice(std::function<Task<void>(std::shared_ptr<AssistantProcessBridge>)> work);
    void emitVoice(const char* state) { emit("voice", std::nullopt, std::nullopt, std::string(state)); }

    // Claude Code's stream messages; Codex's app-server messages.
    Result<> claudeMessage(const JSON& message);
    Result<> codexMessage(const JSON& message);
    Result<> codexAnswer(const JSON& message, const std::string& purpose);
    Result<> codexNativeAnswer(const std::string& purpose, const JSON& result, const Command& command);
    Result<> codexRequest(const JSON& message, const std::string& method, const JSON& params);
    void codexNotification(const std::string& method, const JSON& params);
    void codexItem(const JSON& item);
    Result<> historyPage(const JSON& result);
    void finishHistory();
    void generatedImages(const std::vector<std::string>& images, const std::string& id);

    bool isCodex() const { return harness_ == HarnessKind::codex; }

    struct PendingApproval {
        JSON id;
        std::string method;
        JSON params;
    };

    boost::asio::io_context& io_;
    const VelmarCore::AssistantLaunchConfiguration config_;
    const std::optional<HarnessKind> harness_;
    const Environment environment_;
    std::shared_ptr<BridgeChild> child_;
    std::shared_ptr<BridgeChild> server_;
    VelmarCore::FileDescriptor input_;
    // Waits for room in the input pipe (a copy of `input_`, closed with it).
    std::unique_ptr<boost::asio::posix::stream_descriptor> inputRoom_;
    bool awaitingRoom_ = false;
    std::string outgoing_;
    std::unique_ptr<boost::asio::posix::stream_descriptor> reader_;
    bool readerCancelled_ = false;
    std::vector<std::unique_ptr<boost::asio::signal_set>> signals_;
    std::string buffer_;
    bool discardingLine_ = false;
    std::string fragment_;
    const CodexBackgroundWebSocket webSocket_;
    bool upgraded_ = false;
    bool stopped_ = false;
    bool shutdownFinished_ = false;
    bool ready_ = false;
    std::string threadID_;
    std::string turnID_;
    std::string streamID_;
    int exitStatus_ = 0;
    std::int64_t sequence_ = 0;
    std::map<std::string, std::string> pending_;
    std::map<std::string, Command> sends_;
    std::map<std::string, Command> nativeCommands_;
    std::optional<Command> claudeCommand_;
    std::set<std::string> claudeCommands_;
    std::unique_ptr<VelmarCore::AssistantVoiceTransport> voiceTransport_;
    std::shared_ptr<CodexVoiceHost> voiceHost_;
    bool voiceTransportReady_ = false;
    bool voiceOpeningDevices_ = false;
    bool voiceDevicesOpen_ = false;
    bool voiceInspecting_ = false;
    std::chrono::steady_clock::time_point lastVoiceInspect_ = std::chrono::steady_clock::now();
    bool voiceActive_ = false;
    bool voiceMuted_ = false;
    bool voiceStarting_ = false;
    std::chrono::steady_clock::time_point voiceHeartbeat_ = std::chrono::steady_clock::now();
    std::map<std::string, Role> voiceRoles_;
    std::map<std::string, PendingApproval> approvals_;
    std::map<std::string, std::string> messageText_;
    // Message identifiers whose text outgrew its limit: every later piece is
    // refused so the stored text stays an unbroken prefix.
    std::set<std::string> overflowed_;
    std::set<VelmarCore::UUID> handled_;
    std::optional<std::string> failureDetail_;
    std::optional<std::vector<VelmarCore::AssistantEvent>> historyCapture_;
    // Pages of a resumed conversation's history, newest first, and the page
    // cursors already asked for in this load.
    std::vector<std::vector<VelmarCore::AssistantEvent>> historyPages_;
    std::set<std::string> historyCursors_;
    Phase phase_ = Phase::starting;
    std::optional<pid_t> statusWriter_;
    std::vector<VelmarPlatform::FileLock> markerLocks_;
    std::optional<std::string> pendingStatus_;
};

}  // namespace VelmarRuntime
