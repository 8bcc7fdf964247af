/*
 * Finds out whether a process's last turn was interrupted by the user, using two files under
 * ".claude" in the home directory. The session record named after the process ID is checked first;
 * its working directory and session ID then give the path of the transcript, whose tail is scanned
 * for an interruption marker. A failed check gives nullopt, so that result means "not known to be
 * interrupted", not "busy". The code only reads files and keeps no state between calls.
 */
#include "VelmarRuntime/ClaudeInterruptionStatus.h"

#include <sys/stat.h>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarRuntime/TranscriptTail.h"

namespace VelmarRuntime {

using VelmarCore::JSON;

namespace {
constexpr std::size_t maximumSessionRecordBytes = 65536;
constexpr std::size_t transcriptTailBytes = 65536;

bool isInterruptionMarker(const JSON& text) {
    return text.is_string() && (text == "[Request interrupted by user]" ||
                                text == "[Request interrupted by user for tool use]");
}
}  // namespace

// UTF-8 continuation bytes are skipped and other non-alphanumeric bytes become "-", so "/home/é.x"
// gives "-home---x". Different directories can share a key: "/a.b" and "/a-b" both give "-a-b".
std::string ClaudeInterruptionStatus::projectKey(std::string_view cwd) {
    std::string key;
    for (unsigned char c : cwd) {
        if ((c & 0xC0) == 0x80) continue;  // one "-" per code point
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        key += alphanumeric ? static_cast<char>(c) : '-';
    }
    return key;
}

// The last deciding entry wins: assistant entries and plain string user turns clear the flag,
// while each text block of a user turn sets it anew. A user turn with only non-text blocks leaves
// the flag as it was.
bool ClaudeInterruptionStatus::interrupted(std::string_view lines) {
    bool flag = false;
    for (const JSON& entry : TranscriptTail::objects(lines)) {
        const auto type = entry.find("type");
        if (type == entry.end() || !type->is_string()) continue;
        if (*type == "assistant") {
            flag = false;
            continue;
        }
        if (*type != "user") continue;
        const auto message = entry.find("message");
        if (message == entry.end() || !message->is_object()) continue;
        const auto content = message->find("content");
        if (content == message->end()) continue;
        if (content->is_string()) {
            flag = false;
        } else if (content->is_array()) {
            bool allObjects = true;
            for (const auto& block : *content) allObjects = allObjects && block.is_object();
            // value() below works only on objects, so a list with anything else in it is skipped
            // whole.
            if (!allObjects) continue;
            for (const auto& block : *content) {
                if (block.value("type", JSON()) != "text") continue;
                flag = isInterruptionMarker(block.value("text", JSON()));
            }
        }
    }
    return flag;
}

std::optional<VelmarCore::AgentStatus> ClaudeInterruptionStatus::status(std::string_view pid,
                                                                        std::string_view sessionName) {
    const auto process = TranscriptTail::processIdentifier(pid, std::numeric_limits<long long>::max());
    if (!process) return std::nullopt;

    const auto claude = VelmarPlatform::homeDirectory() / ".claude";
    const auto recordPath = claude / "sessions" / (std::to_string(*process) + ".json");
    struct stat info {};
    if (::stat(recordPath.c_str(), &info) != 0 || info.st_size > static_cast<off_t>(maximumSessionRecordBytes))
        return std::nullopt;
    auto text = VelmarPlatform::readFile(recordPath, maximumSessionRecordBytes);
    if (!text) return std::nullopt;
    auto record = VelmarCore::parseJSON(*text);
    if (!record || !record->is_object()) return std::nullopt;

    const JSON& r = *record;
    // Absent fields become null and so fail the checks below.
    const auto field = [&](const char* key) { return r.contains(key) ? r[key] : JSON(); };
    const JSON recordPID = field("pid"), status = field("status"), tmux = field("tmux"),
               sessionID = field("sessionId"), cwd = field("cwd");
    if (!recordPID.is_number_integer() || recordPID.get<long long>() != *process) return std::nullopt;
    if (status != "idle") return std::nullopt;
    // The colon ends the session name, so "work" does not match a record of "work2:1".
    if (!tmux.is_string() || !tmux.get<std::string>().starts_with(std::string(sessionName) + ":")) return std::nullopt;
    // Checked before the ID becomes part of a file name below.
    if (!sessionID.is_string() || !VelmarCore::UUID::fromString(sessionID.get<std::string>())) return std::nullopt;
    if (!cwd.is_string()) return std::nullopt;

    const auto transcript =
        claude / "projects" / projectKey(cwd.get<std::string>()) / (sessionID.get<std::string>() + ".jsonl");
    auto tail = TranscriptTail::read(transcript, transcriptTailBytes);
    if (!tail) return std::nullopt;
    return interrupted(*tail) ? std::optional(VelmarCore::AgentStatus::idle) : std::nullopt;
}

}  // namespace VelmarRuntime
