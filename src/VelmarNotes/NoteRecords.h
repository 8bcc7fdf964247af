#pragma once
// The records that the notes stores exchange with their callers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelmarCore/Date.h"

namespace VelmarNotes {

enum class NotesFailure {
    unsafePath,
    unavailable,
    tooLarge,
    invalidText,
    missing,
    conflict,
    invalidTitle,
};

std::string_view name(NotesFailure failure);

// What a notes call can fail with: one of the store's kinds, a cancellation,
// a system error or a document that does not decode.
struct NotesError {
    enum class Kind { failure, cancelled, system, decoding };
    Kind kind = Kind::failure;
    NotesFailure failure = NotesFailure::unavailable;
    int code = 0;         // errno of a system error
    std::string message;  // English, for the log

    static NotesError of(NotesFailure f) { return {Kind::failure, f, 0, {}}; }
    static NotesError cancelled() { return {Kind::cancelled, NotesFailure::unavailable, 0, "cancelled"}; }
    static NotesError decoding(std::string why) { return {Kind::decoding, NotesFailure::unavailable, 0, std::move(why)}; }
    static NotesError system(int code, std::string why) { return {Kind::system, NotesFailure::unavailable, code, std::move(why)}; }

    bool is(NotesFailure f) const { return kind == Kind::failure && failure == f; }
    bool operator==(const NotesError& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::failure) return failure == other.failure;
        return kind == Kind::cancelled || (code == other.code && message == other.message);
    }
};

template <typename T>
using NotesResult = std::expected<T, NotesError>;

inline std::unexpected<NotesError> fail(NotesFailure f) { return std::unexpected(NotesError::of(f)); }

enum class ProjectDocumentSource { notes, documentation };
std::string_view rawValue(ProjectDocumentSource source);
std::string localizationKey(ProjectDocumentSource source);
inline constexpr ProjectDocumentSource allDocumentSources[] = {ProjectDocumentSource::notes,
                                                                ProjectDocumentSource::documentation};

// The title a document shows: its first "# " heading, else its file name
// without the extension.
std::string noteTitle(std::string_view fileName, std::string_view body);

struct ProjectNote {
    std::string fileName;
    std::string body;
    std::string version;
    VelmarCore::Date modified;
    bool pinned = false;
    std::string title;

    ProjectNote() = default;
    ProjectNote(std::string fileName, std::string body, std::string version, VelmarCore::Date modified, bool pinned);

    // The same record under another name; the title follows the name.
    ProjectNote renamed(std::string newFileName) const;
    std::string relativePath() const;
    ProjectDocumentSource source() const;

    bool operator==(const ProjectNote&) const = default;
};

struct NoteDraft {
    std::string fileName;
    std::string body;
    std::string baseVersion;
    VelmarCore::Date savedAt;

    std::string toJSON() const;
    static NotesResult<NoteDraft> fromJSON(std::string_view text);
    bool operator==(const NoteDraft&) const = default;
};

struct NoteRevision {
    std::string id;
    std::string fileName;
    VelmarCore::Date date;
    std::string body;
    bool operator==(const NoteRevision&) const = default;
};

struct ProjectDocumentIssue {
    // multipleLinks: a hard-linked file, which is never read through one of
    // its names; invalidText: the bytes are not UTF-8 text.
    enum class Reason { fileTooLarge, unavailable, scanLimit, multipleLinks, invalidText };
    std::string path;
    Reason reason = Reason::unavailable;
    std::optional<std::uint64_t> maximumBytes;
    bool operator==(const ProjectDocumentIssue&) const = default;
};

struct ProjectDocumentsSnapshot {
    std::vector<ProjectNote> documents;
    std::vector<std::string> folders;
    std::vector<ProjectDocumentIssue> issues;
    bool operator==(const ProjectDocumentsSnapshot&) const = default;
};

// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string noteVersion(std::string_view bytes);

}  // namespace VelmarNotes
