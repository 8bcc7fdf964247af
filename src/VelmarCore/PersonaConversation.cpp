#include "VelmarCore/PersonaConversation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "VelmarCore/FileDescriptor.h"
#include "VelmarCore/Text.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Process.h"
#include "VelmarPlatform/Paths.h"

namespace VelmarCore {

namespace {

using Kind = ConversationCaptureError::Kind;

ConversationCaptureError systemError(const VelmarPlatform::FileError& e) { return {Kind::system, e.code, e.message}; }

ConversationCaptureError errnoError(int code, std::string_view what) {
    return {Kind::system, code, std::string(what) + ": " + std::strerror(code)};
}

ConversationCaptureError decodingError(const DecodingError& e) { return {Kind::decoding, 0, e.message}; }

// Reading hook input: only an object or an array is a JSON document here.
CaptureResult<JSON> parseHookInput(std::string_view input) {
    auto json = parseJSON(input);
    if (!json) return std::unexpected(decodingError(json.error()));
    if (!json->is_object() && !json->is_array())
        return std::unexpected(decodingError({"hook input is neither an object nor an array"}));
    return std::move(*json);
}

constexpr const char* conversationFileName = "conversation.json";

}  // namespace

bool PersonaConversation::operator==(const PersonaConversation& o) const {
    auto sameText = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a || canonicallyEquivalent(*a, *b));
    };
    return canonicallyEquivalent(sessionID, o.sessionID) && sameText(transcriptPath, o.transcriptPath) &&
           pending == o.pending;
}

JSON PersonaConversation::toJSON() const {
    return ObjectWriter().set("sessionID", sessionID).set("transcriptPath", transcriptPath).set("pending", pending).json();
}

std::expected<PersonaConversation, DecodingError> PersonaConversation::fromJSON(const JSON& json) {
    return decodeRecord<PersonaConversation>(json, "PersonaConversation", [](const ObjectReader& r) {
        PersonaConversation c;
        c.sessionID = r.required<std::string>("sessionID");
        c.transcriptPath = r.optional<std::string>("transcriptPath");
        c.pending = r.optional<bool>("pending");
        return c;
    });
}

std::filesystem::path PersonaConversation::directory(const UUID& agentID) {
    return VelmarPlatform::applicationSupportDirectory() / "AgentAdapters" / agentID.lowercaseString();
}

bool PersonaConversation::valid(std::string_view id) {
    if (id.empty() || id.size() > 160) return false;
    for (unsigned char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

CaptureResult<PersonaConversation> PersonaConversation::read(const UUID& agentID) { return read(directory(agentID)); }

CaptureResult<PersonaConversation> PersonaConversation::read(const std::filesystem::path& dir) {
    auto bytes = VelmarPlatform::readFile(dir / conversationFileName,
                                          std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return std::unexpected(systemError(bytes.error()));
    auto record = decodeText<PersonaConversation>(*bytes);
    if (!record) return std::unexpected(decodingError(record.error()));
    if (!valid(record->sessionID)) return std::unexpected(ConversationCaptureError::of(Kind::fileReadCorruptFile));
    return std::move(*record);
}

CaptureResult<> PersonaConversation::recordExpected(const UUID& agentID, std::string_view sessionID,
                                                    const std::optional<std::filesystem::path>& given) {
    if (!valid(sessionID)) return std::unexpected(ConversationCaptureError::of(Kind::fileWriteInvalidFileName));
    auto dir = given ? *given : directory(agentID);
    auto file = dir / conversationFileName;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(errnoError(errno, "look up " + file.string()));
        if (auto made = VelmarPlatform::createDirectories(dir, 0700); !made)
            return std::unexpected(systemError(made.error()));
        PersonaConversation record{std::string(sessionID), std::nullopt, true};
        auto written = VelmarPlatform::writeFileAtomically(file, encodeJSON(record.toJSON()),
                                                           {.mode = 0600, .synchronize = true, .exclusive = true});
        if (written) return {};
        if (written.error().code != EEXIST) return std::unexpected(systemError(written.error()));
        // Another process reserved first: judge what it wrote.
    }
    auto bytes = VelmarPlatform::readFile(file, std::numeric_limits<std::uint64_t>::max());
    if (!bytes) return std::unexpected(systemError(bytes.error()));
    auto stored = decodeText<PersonaConversation>(*bytes);
    if (!stored) return std::unexpected(decodingError(stored.error()));
    if (!valid(stored->sessionID) || stored->sessionID != sessionID)
        return std::unexpected(ConversationCaptureError::of(Kind::fileReadCorruptFile));
    return {};
}

bool PersonaConversation::isMainHook(const JSON& o) {
    if (!o.is_object()) return false;
    if (auto it = o.find("hook_event_name"); it != o.end() && it->is_string() &&
                                             it->get_ref<const std::string&>().starts_with("Subagent"))
        return false;
    for (const char* key : {"parent_session_id", "agent_id"}) {
        auto it = o.find(key);
        if (it == o.end() || it->is_null()) continue;
        if (!it->is_string() || !it->get_ref<const std::string&>().empty()) return false;
    }
    return true;
}

CaptureResult<> PersonaConversation::store(const PersonaConversation& record, const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat((dir / "persona-launch").c_str(), &st) != 0) return {};
    auto written = VelmarPlatform::writeFileAtomically(dir / conversationFileName, encodeJSON(record.toJSON()),
                                                       {.mode = 0600, .synchronize = true});
    if (!written) return std::unexpected(systemError(written.error()));
    return {};
}

CaptureResult<> PersonaConversation::capture(std::string_view input, const UUID& agentID,
                                             const std::optional<std::filesystem::path>& dir) {
    if (input.size() > maximumHookInputBytes) return {};
    auto json = parseHookInput(input);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) return {};
    auto id = json->find("session_id");
    if (id == json->end() || !id->is_string() || !valid(id->get_ref<const std::string&>())) return {};
    if (!isMainHook(*json)) return {};
    PersonaConversation record;
    record.sessionID = id->get<std::string>();
    if (auto t = json->find("transcript_path"); t != json->end() && t->is_string()) record.transcriptPath = t->get<std::string>();
    auto p = json->find("pending");
    record.pending = (p != json->end() && p->is_boolean()) ? p->get<bool>() : false;
    return store(record, dir.value_or(directory(agentID)));
}

CaptureResult<> PersonaConversation::captureCodex(std::string_view input, const UUID& agentID,
                                                  const std::optional<std::filesystem::path>& dir,
                                                  const std::optional<std::string>& appServerLaunchID) {
    auto folder = dir.value_or(directory(agentID));
    bool allows = CodexAppServerCaptureScope::matches(folder, appServerLaunchID);
    auto record = CodexConversationCapture::parse(input, allows);
    if (!record) return std::unexpected(record.error());
    if (!*record) return {};
    if (allows && !CodexAppServerCaptureScope::matches(folder, appServerLaunchID)) return {};
    return store(**record, folder);
}

// ---- Codex ------------------------------------------------------------------

CaptureResult<std::optional<PersonaConversation>> CodexConversationCapture::parse(std::string_view input,
                                                                                  bool allowsAppServer) {
    if (input.size() > PersonaConversation::maximumHookInputBytes) return std::nullopt;
    auto json = parseHookInput(input);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object() || json->empty() || !PersonaConversation::isMainHook(*json)) return std::nullopt;
    auto event = json->find("hook_event_name");
    if (event == json->end() || !event->is_string()) return std::nullopt;
    const auto& name = event->get_ref<const std::string&>();
    if (name != "SessionStart" && name != "UserPromptSubmit" && name != "PostToolUse" && name != "Stop" &&
        name != "Interrupt")
        return std::nullopt;
    auto t = json->find("transcript_path");
    if (t == json->end() || !t->is_string()) return std::nullopt;
    const auto& path = t->get_ref<const std::string&>();
    if (!path.starts_with('/') || path.size() > 16384 || path.find('\0') != std::string::npos) return std::nullopt;
    auto line = firstLine(path);
    if (!line) return std::unexpected(line.error());
    if (!*line) return std::nullopt;
    auto id = threadID(**line, allowsAppServer);
    if (!id) return std::nullopt;
    return PersonaConversation{*id, path, false};
}

CaptureResult<std::optional<std::string>> CodexConversationCapture::firstLine(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != VelmarPlatform::currentUser())
        return std::nullopt;
    std::string collected;
    char buffer[4096];
    for (;;) {
        if (collected.size() > maximumMetadataBytes) return std::nullopt;
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno != 0 ? errno : EIO;
            return std::unexpected(errnoError(code, "read " + path.string()));
        }
        if (n == 0) {
            if (collected.empty()) return std::nullopt;
            return collected;
        }
        std::string_view piece(buffer, static_cast<std::size_t>(n));
        if (auto lf = piece.find('\n'); lf != std::string_view::npos) {
            collected.append(piece.substr(0, lf));
            if (collected.size() > maximumMetadataBytes) return std::nullopt;
            return collected;
        }
        collected.append(piece);
    }
}

std::optional<std::string> CodexConversationCapture::threadID(std::string_view line, bool allowsAppServer) {
    if (line.size() > maximumMetadataBytes) return std::nullopt;
    auto json = parseJSON(line);
    if (!json || !json->is_object() || json->empty()) return std::nullopt;
    auto type = json->find("type");
    if (type == json->end() || !type->is_string() || *type != "session_meta") return std::nullopt;
    auto payload = json->find("payload");
    if (payload == json->end() || !payload->is_object()) return std::nullopt;
    auto source = payload->find("source");
    if (source == payload->end() || !source->is_string()) return std::nullopt;
    if (*source != "cli" && !(*source == "vscode" && allowsAppServer)) return std::nullopt;
    if (auto parent = payload->find("parent_thread_id"); parent != payload->end() && !parent->is_null())
        return std::nullopt;
    auto id = payload->find("id");
    if (id == payload->end() || !id->is_string()) return std::nullopt;
    const auto& text = id->get_ref<const std::string&>();
    if (!UUID::fromString(text)) return std::nullopt;
    return text;
}

// ---- marker -----------------------------------------------------------------

namespace {

constexpr const char* markerName = "codex-app-server-launch.json";

std::expected<VelmarPlatform::OpenFolder, VelmarPlatform::FileError> openPrivateFolder(
    const std::filesystem::path& dir) {
    return VelmarPlatform::Folder(dir, {.isPrivate = true, .create = false}).open();
}

}  // namespace

CaptureResult<> CodexAppServerCaptureScope::record(const std::filesystem::path& directory, const UUID& launchID) {
    auto folder = openPrivateFolder(directory);
    if (!folder) return std::unexpected(ConversationCaptureError::of(Kind::fileReadNoPermission));
    // Once per launch: what crashed captures and marker writes left behind.
    folder->sweepLeftovers();
    auto written = folder->write(markerName, encodeJSON(JSON{{"launchID", launchID.uuidString()}}),
                                 {.mode = 0600, .exclusive = false, .synchronize = true});
    if (written) return {};
    using VelmarPlatform::FileFault;
    const auto fault = written.error().fault;
    if (fault == FileFault::refused || fault == FileFault::temporaryRefused)
        return std::unexpected(ConversationCaptureError::of(Kind::fileWriteNoPermission));
    return std::unexpected(ConversationCaptureError::of(Kind::fileWriteUnknown));
}

bool CodexAppServerCaptureScope::matches(const std::filesystem::path& directory,
                                         const std::optional<std::string>& launchID) {
    if (!launchID) return false;
    auto wanted = UUID::fromString(*launchID);
    if (!wanted) return false;
    auto folder = openPrivateFolder(directory);
    if (!folder) return false;
    auto content = folder->read(markerName, 512);
    if (!content || content->empty()) return false;
    auto json = parseJSON(*content);
    if (!json || !json->is_object()) return false;
    auto id = decode<UUID>(json->value("launchID", JSON()));
    return id && *id == *wanted;
}

}  // namespace VelmarCore
