#pragma once
// Which paths inside a project name notes and documentation, and where the
// links written in them point. Pure functions over text.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarNotes {

// An RFC 3986 URI reference in its parts, each still percent-encoded.
struct URIReference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Characters that URI syntax does not allow are encoded first; a
    // malformed escape refuses the text.
    static std::optional<URIReference> parse(std::string_view text);
    std::string serialised() const;
    // The host of the authority, without user information and port.
    std::optional<std::string> host() const;
};

// Percent-decoding as UTF-8; nothing for a malformed escape or invalid UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);

struct ResolvedLink {
    std::string path;
    std::optional<std::string> fragment;
    bool operator==(const ResolvedLink&) const = default;
};

// The document and anchor of an in-application note link.
struct NoteLink {
    std::string identifier;
    std::optional<std::string> fragment;
    bool operator==(const NoteLink&) const = default;
};

namespace ProjectDocumentPath {

inline constexpr std::size_t maximumComponentBytes = 220;
inline constexpr std::size_t maximumFolderComponents = 16;
inline constexpr std::size_t maximumPathComponents = 20;
inline constexpr std::string_view notesPrefix = ".velmarix/notes/";
inline constexpr std::string_view documentationPrefix = "docs/";

bool validComponent(std::string_view component);
bool validFolder(std::string_view folder);
bool validRelativePath(std::string_view path);
std::optional<std::string> relativePath(std::string_view identifier);
std::optional<std::string> identifier(std::string_view relativePath);
std::optional<ResolvedLink> resolve(std::string_view target, std::string_view documentPath);
std::optional<std::string> link(std::string_view target, std::string_view documentPath);
std::optional<std::string> imageMIME(std::string_view path);

// The "velmar-note" link of a document, and its reading back.
std::string noteLink(std::string_view identifier, const std::optional<std::string>& fragment);
std::optional<NoteLink> parseNoteLink(std::string_view link);

}  // namespace ProjectDocumentPath
}  // namespace VelmarNotes
