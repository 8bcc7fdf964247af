/*
 * Builds the note records and turns drafts into JSON and back. A title is worked out once, when a
 * record is constructed, and a rename goes through the same constructor so that the title cannot
 * go stale. Whether a document belongs to the notes or to the documentation is read from the
 * "docs/" prefix of its file name and is not stored.
 */
#include "VelmarNotes/NoteRecords.h"

#include <nlohmann/json.hpp>

#include "VelmarNotes/NotesText.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/JSONText.h"

namespace VelmarNotes {

std::string_view name(NotesFailure failure) {
    switch (failure) {
        case NotesFailure::unsafePath: return "unsafePath";
        case NotesFailure::unavailable: return "unavailable";
        case NotesFailure::tooLarge: return "tooLarge";
        case NotesFailure::invalidText: return "invalidText";
        case NotesFailure::missing: return "missing";
        case NotesFailure::conflict: return "conflict";
        case NotesFailure::invalidTitle: return "invalidTitle";
    }
    // Reached by a value outside the enumerators, such as one cast from an integer.
    return "unavailable";
}

std::string_view rawValue(ProjectDocumentSource source) {
    return source == ProjectDocumentSource::notes ? "notes" : "documentation";
}

std::string localizationKey(ProjectDocumentSource source) { return "notes.source." + std::string(rawValue(source)); }

// Goes through the body line by line and stops at the first line that begins with exactly "# ", so
// "## Part" and an indented heading do not count. Without one, "docs/a/plan.v2.md" gives
// "plan.v2": the folders go, then the text from the last dot.
std::string noteTitle(std::string_view fileName, std::string_view body) {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        // A carriage return before the line feed ends the line too.
        if (end < body.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("# ")) return std::string(trimmingSpacesAndTabs(line.substr(2)));
        if (end == body.size()) break;
        start = end + 1;
    }
    std::string_view last = fileName;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(0, dot);
    return std::string(last);
}

// The title is made from the members, not from the parameters, which have been moved from by then.
// This relies on title being declared after fileName and body.
ProjectNote::ProjectNote(std::string fileName_, std::string body_, std::string version_, VelmarCore::Date modified_,
                         bool pinned_)
    : fileName(std::move(fileName_)),
      body(std::move(body_)),
      version(std::move(version_)),
      modified(modified_),
      pinned(pinned_),
      title(noteTitle(fileName, body)) {}

// A note with a "# " heading keeps its title under the new name.
ProjectNote ProjectNote::renamed(std::string newFileName) const {
    return ProjectNote(std::move(newFileName), body, version, modified, pinned);
}

// Must test the same prefix as source(), or a document's path and its source would disagree.
std::string ProjectNote::relativePath() const {
    return fileName.starts_with("docs/") ? fileName : ".velmarix/notes/" + fileName;
}

ProjectDocumentSource ProjectNote::source() const {
    return fileName.starts_with("docs/") ? ProjectDocumentSource::documentation : ProjectDocumentSource::notes;
}

// The keys and value types here are the ones fromJSON() demands, so change both together.
std::string NoteDraft::toJSON() const {
    nlohmann::json object = {{"fileName", fileName},
                             {"body", body},
                             {"baseVersion", baseVersion},
                             {"savedAt", savedAt.secondsSinceReferenceDate}};
    return object.dump();
}

// Each key is checked for presence and type first, since get() throws on a wrong type and indexing
// a const object needs the key to exist. Unknown keys are ignored, and a whole number will do for
// savedAt.
NotesResult<NoteDraft> NoteDraft::fromJSON(std::string_view text) {
    auto parsed = VelmarPlatform::parseJSONText(text);
    if (!parsed) return std::unexpected(NotesError::decoding(parsed.error()));
    const auto& j = *parsed;
    if (!j.is_object()) return std::unexpected(NotesError::decoding("a draft is an object"));
    for (const char* key : {"fileName", "body", "baseVersion"}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            return std::unexpected(NotesError::decoding(std::string("missing or not text: ") + key));
    }
    auto savedAt = j.find("savedAt");
    if (savedAt == j.end() || !savedAt->is_number())
        return std::unexpected(NotesError::decoding("missing or not a number: savedAt"));
    return NoteDraft{j["fileName"].get<std::string>(), j["body"].get<std::string>(),
                     j["baseVersion"].get<std::string>(), VelmarCore::Date{savedAt->get<double>()}};
}

std::string noteVersion(std::string_view bytes) { return VelmarPlatform::sha256Hex(bytes); }

}  // namespace VelmarNotes
