#pragma once
// The records of text hooks: the rules and settings the user keeps in
// "TextHooks/settings.json", and the values the matcher hands back. All are
// plain values, copied between the main thread and the matching workers.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarTextHooks {

using VelmarCore::UUID;

enum class TextHookDestination { notes, fileBrowser, applet };
std::string_view toString(TextHookDestination destination);
bool fromString(std::string_view text, TextHookDestination& out);

enum class TextHookSource { builtin, user, applet };
std::string_view toString(TextHookSource source);
bool fromString(std::string_view text, TextHookSource& out);

inline constexpr std::string_view builtinPathsID = "builtin.paths";

struct TextHookAction {
    TextHookDestination destination = TextHookDestination::notes;
    std::optional<UUID> installationID;
    std::optional<std::string> actionID;
    std::map<std::string, std::string> parameters;

    bool operator==(const TextHookAction&) const = default;
    VelmarCore::JSON toJSON() const;
    static std::expected<TextHookAction, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct TextHookRule {
    std::string id;
    std::string name;
    std::string pattern;
    TextHookAction action;
    std::optional<UUID> projectID;
    bool enabled = true;
    TextHookSource source = TextHookSource::user;

    bool operator==(const TextHookRule&) const = default;
    VelmarCore::JSON toJSON() const;
    static std::expected<TextHookRule, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct TextHookProjectSettings {
    std::vector<std::string> documentationDirectories;
    // Preference key of a match -> id of the hook the user chose for it.
    std::map<std::string, std::string> rememberedTargets;

    bool operator==(const TextHookProjectSettings&) const = default;
    VelmarCore::JSON toJSON() const;
    static std::expected<TextHookProjectSettings, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

struct TextHookSettings {
    // Kept as read and written back; nothing interprets it.
    std::int64_t version = 1;
    bool pathsEnabled = true;
    std::vector<TextHookRule> rules;
    std::set<std::string> disabledHookIDs;
    std::map<UUID, TextHookProjectSettings> projects;

    bool operator==(const TextHookSettings&) const = default;
    VelmarCore::JSON toJSON() const;
    static std::expected<TextHookSettings, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json);
};

// The file's bytes: compact JSON, UTF-8 unescaped, "/" written as "\/".
std::string encodeSettings(const TextHookSettings& settings);
// Any failure makes the whole text unreadable.
std::expected<TextHookSettings, VelmarCore::DecodingError> decodeSettings(std::string_view text);

// Where a piece of terminal text was seen.
struct TextHookContext {
    std::optional<UUID> projectID;
    std::optional<std::string> projectRoot;
    std::optional<std::string> workingDirectory;
    std::vector<std::string> editableRoots;

    bool operator==(const TextHookContext&) const = default;
};

struct TextHookFile {
    std::filesystem::path url;  // absolute and standardized; links are kept
    bool isDirectory = false;
    bool editable = false;
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> column;

    bool operator==(const TextHookFile&) const = default;
};

// Location and length in UTF-16 units.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    std::int64_t end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

struct TextHookMatch {
    std::string ruleID;
    std::string name;
    TextHookSource source = TextHookSource::user;
    std::string preferenceKey;
    TextRange range;
    std::string text;
    TextHookAction action;
    std::optional<TextHookFile> file;

    bool operator==(const TextHookMatch&) const = default;
};

struct TextHookPreviewResult {
    std::vector<TextHookMatch> matches;
    bool timedOut = false;
    bool truncated = false;
    bool cancelled = false;

    bool operator==(const TextHookPreviewResult&) const = default;
};

// The subsystem's one failure, `invalid`; its description is the message.
struct TextHookFailure {
    std::string message;
    const std::string& description() const { return message; }
    bool operator==(const TextHookFailure&) const = default;
};

// The expression engine's own compile error, passed on as it came.
struct TextHookExpressionError {
    std::string message;
    int code = 0;  // the engine's error code
    const std::string& description() const { return message; }
    bool operator==(const TextHookExpressionError&) const = default;
};

inline constexpr std::string_view settingsTooLargeMessage = "Text hook settings are too large.";
inline constexpr std::string_view invalidRuleMessage = "Enter a name and a regular expression (maximum 4096 bytes).";
inline constexpr std::string_view unavailableActionMessage = "Choose an available applet action.";

}  // namespace VelmarTextHooks
