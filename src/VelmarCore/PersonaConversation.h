#pragma once
// The harness conversation recorded for one agent session, so that the
// session can be resumed with it: "conversation.json" in the session's
// adapter folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarCore {

// Failures of conversation capture. The named kinds follow the platform's
// file error codes; `system` carries an errno value met on the way and
// `decoding` a JSON reading error, both passed on as they were met.
struct ConversationCaptureError {
    enum class Kind {
        fileReadCorruptFile,
        fileWriteInvalidFileName,
        fileReadNoPermission,
        fileWriteNoPermission,
        fileWriteUnknown,
        system,
        decoding,
    };
    Kind kind = Kind::system;
    int code = 0;  // errno for `system`
    std::string message;

    static ConversationCaptureError of(Kind kind) { return {kind, 0, {}}; }
    bool operator==(Kind k) const { return kind == k; }
};

template <typename T = void>
using CaptureResult = std::expected<T, ConversationCaptureError>;

struct PersonaConversation {
    std::string sessionID;
    std::optional<std::string> transcriptPath;
    std::optional<bool> pending;

    static constexpr std::size_t maximumHookInputBytes = 65536;

    bool operator==(const PersonaConversation& other) const;
    JSON toJSON() const;
    static std::expected<PersonaConversation, DecodingError> fromJSON(const JSON& json);

    // The session's adapter folder; creates and checks nothing.
    static std::filesystem::path directory(const UUID& agentID);
    static CaptureResult<PersonaConversation> read(const UUID& agentID);
    // The record in an adapter folder the caller names (a launcher's own root).
    static CaptureResult<PersonaConversation> read(const std::filesystem::path& directory);
    // 1 to 160 characters of A-Z, a-z, 0-9, "-" and "_".
    static bool valid(std::string_view id);
    // Reserves an identifier before a launch; never replaces another one.
    static CaptureResult<> recordExpected(const UUID& agentID, std::string_view sessionID,
                                          const std::optional<std::filesystem::path>& directory = std::nullopt);
    // Records the conversation named by a harness hook's JSON input.
    static CaptureResult<> capture(std::string_view input, const UUID& agentID,
                                   const std::optional<std::filesystem::path>& directory = std::nullopt);
    static CaptureResult<> captureCodex(std::string_view input, const UUID& agentID,
                                        const std::optional<std::filesystem::path>& directory,
                                        const std::optional<std::string>& appServerLaunchID);

    // A hook of the main conversation, not of a sub-agent.
    static bool isMainHook(const JSON& object);
    // Writes the record only while the launcher's "persona-launch" entry exists.
    static CaptureResult<> store(const PersonaConversation& record, const std::filesystem::path& directory);
};

// Finds a Codex thread from hook input through the first line of Codex's
// transcript file.
struct CodexConversationCapture {
    static constexpr std::size_t maximumMetadataBytes = 1048576;

    static CaptureResult<std::optional<PersonaConversation>> parse(std::string_view input, bool allowsAppServer);
    static std::optional<std::string> threadID(std::string_view metadataLine, bool allowsAppServer);
    static CaptureResult<std::optional<std::string>> firstLine(const std::filesystem::path& path);
};

// The marker "codex-app-server-launch.json" that binds Codex app-server
// capture to the current launch of a session.
struct CodexAppServerCaptureScope {
    static CaptureResult<> record(const std::filesystem::path& directory, const UUID& launchID);
    static bool matches(const std::filesystem::path& directory, const std::optional<std::string>& launchID);
};

}  // namespace VelmarCore
