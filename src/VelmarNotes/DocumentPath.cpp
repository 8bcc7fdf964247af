/*
 * Turns link targets found in a document into checked project paths or application links, and
 * reads such links back. URIReference::parse splits a target into raw parts, still
 * percent-encoded, and the functions that use them decode afterwards. resolve joins a relative
 * target to the folder of its document, and identifier and relativePath convert between paths and
 * note ids. Bad input gives an empty optional, so a caller sees either a complete result or none.
 */
#include "VelmarNotes/DocumentPath.h"

#include <vector>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"
#include "VelmarNotes/NotesText.h"

namespace VelmarNotes {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
// Allowed somewhere in a URI reference ("%" only as an escape; "[" and "]"
// of a literal host are taken encoded).
bool isURIChar(char c) { return isUnreserved(c) || isSubDelim(c) || std::string_view(":/?#@").find(c) != std::string_view::npos; }

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: é turns into
// %C3%A9. The loop variable is unsigned so that the shift by 4 yields an index from 0 to 15.
std::string percentEncode(std::string_view text, bool (*keep)(char)) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (keep(static_cast<char>(c))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Query values and fragments of note links: what their syntax allows, less
// the characters that would end or split a query item.
bool keepInNoteLink(char c) {
    if (c == '&' || c == '=' || c == '+' || c == '#') return false;
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?';
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", and an empty text gives one empty piece. The
// path checks depend on this to reject doubled, leading and trailing slashes. The pieces are
// views, valid only while text is.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Looks only behind the last slash, so a dot in a folder name does not count: "a.b/c" has no
// extension and "a/x.MD" has "md".
std::string extensionOf(std::string_view path) {
    std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos) return {};
    return VelmarCore::lowercased(last.substr(dot + 1));
}

}  // namespace

// Escapes can spell bytes that are not UTF-8, such as %FF, and those are refused here as well as
// malformed escapes.
std::optional<std::string> percentDecoded(std::string_view text) {
    auto out = VelmarCore::percentDecoded(text);
    if (!out || !VelmarCore::isValidUTF8(*out)) return std::nullopt;
    return out;
}

std::optional<URIReference> URIReference::parse(std::string_view raw) {
    // Characters URI syntax does not allow are taken encoded; a second "#"
    // belongs to the fragment.
    std::string text;
    bool seenHash = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '%') {
            // An existing escape is kept as it stands, so it is not encoded twice; a percent sign
            // without two hex digits rejects the whole text.
            if (i + 2 >= raw.size() || !isHex(raw[i + 1]) || !isHex(raw[i + 2])) return std::nullopt;
            text += c;
        } else if (c == '#' && !seenHash) {
            seenHash = true;
            text += c;
        } else if (isURIChar(c) && c != '#') {
            text += c;
        } else {
            // For example, "a b#c#d" becomes "a%20b#c%23d", which leaves one plain "#" for the
            // split below.
            text += percentEncode(std::string_view(&raw[i], 1), [](char) { return false; });
        }
    }
    URIReference uri;
    std::string_view rest = text;
    // The fragment is cut off first because it may itself contain "?", and the query before the
    // scheme because it may contain ":".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        uri.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        uri.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 && isAlpha(rest[0])) {
        const auto candidate = rest.substr(0, colon);
        // A slash before the colon means the colon sits inside a path, so "a/b:c" has no scheme.
        // "b:c" has one.
        bool scheme = candidate.find('/') == std::string_view::npos;
        for (char c : candidate) scheme = scheme && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        if (scheme) {
            uri.scheme = std::string(candidate);
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        auto slash = rest.find('/');
        uri.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    uri.path = std::string(rest);
    return uri;
}

// Puts a separator back whenever its part is present, even if empty, so "a?" and "a" stay
// different.
std::string URIReference::serialised() const {
    std::string out;
    if (scheme) out += *scheme + ":";
    if (authority) out += "//" + *authority;
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<std::string> URIReference::host() const {
    if (!authority) return std::nullopt;
    std::string_view h = *authority;
    // Drops user information up to the last "@" and then the port, so "user@name:80" gives "name".
    if (auto at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
    if (!h.starts_with('[')) {
        if (auto colon = h.rfind(':'); colon != std::string_view::npos) h = h.substr(0, colon);
    }
    return std::string(h);
}

namespace ProjectDocumentPath {

bool validComponent(std::string_view component) {
    // The ban on a leading dot covers ".", ".." and hidden names in one test, so a path made of
    // valid components cannot climb out of its folder.
    return !component.empty() && !component.starts_with('.') && component.size() <= maximumComponentBytes &&
           component.find_first_of("/\\") == std::string_view::npos && !containsControlOrFormat(component);
}

bool validFolder(std::string_view folder) {
    const auto pieces = split(folder, '/');
    if (pieces.size() > maximumFolderComponents) return false;
    for (auto piece : pieces)
        if (!validComponent(piece)) return false;
    return true;
}

bool validRelativePath(std::string_view path) {
    const auto pieces = split(path, '/');
    if (pieces.size() > maximumPathComponents) return false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // This one dotted name is allowed, and only as the first component; deeper down it fails
        // like other hidden names.
        if (i == 0 && pieces[i] == ".velmarix") continue;
        if (!validComponent(pieces[i])) return false;
    }
    return true;
}

// An id is either a whole documentation path or the bare file name of a note, which gets
// notesPrefix put in front. A slash is therefore allowed only in the first kind, and both must end
// in md or markdown in some letter case.
std::optional<std::string> relativePath(std::string_view id) {
    const bool documentation = id.starts_with(documentationPrefix);
    std::string candidate = documentation ? std::string(id) : std::string(notesPrefix) + std::string(id);
    if (!validRelativePath(candidate)) return std::nullopt;
    const auto extension = extensionOf(candidate);
    if (extension != "md" && extension != "markdown") return std::nullopt;
    if (!documentation && id.find('/') != std::string_view::npos) return std::nullopt;
    return candidate;
}

// The reverse of relativePath, which it calls so that an id it returns can be turned back into the
// same path.
std::optional<std::string> identifier(std::string_view path) {
    if (path.starts_with(documentationPrefix) && relativePath(path)) return std::string(path);
    if (path.starts_with(notesPrefix)) {
        const auto rest = path.substr(notesPrefix.size());
        if (rest.find('/') == std::string_view::npos && relativePath(rest)) return std::string(rest);
    }
    return std::nullopt;
}

std::optional<ResolvedLink> resolve(std::string_view target, std::string_view documentPath) {
    if (!validRelativePath(documentPath)) return std::nullopt;
    auto uri = URIReference::parse(target);
    if (!uri || uri->scheme || uri->authority || uri->query) return std::nullopt;
    // Decoding comes before the split, so an encoded ".." or slash is treated just like a plain
    // one and cannot slip past the checks below.
    auto decoded = percentDecoded(uri->path);
    if (!decoded || decoded->starts_with('/') || decoded->find('\\') != std::string::npos) return std::nullopt;
    std::optional<std::string> fragment;
    if (uri->fragment) {
        fragment = percentDecoded(*uri->fragment);
        if (!fragment) return std::nullopt;
    }
    // A target such as "#part" has an empty path and means the current document.
    if (decoded->empty()) return ResolvedLink{std::string(documentPath), fragment};
    auto base = split(documentPath, '/');
    // Drops the file name to leave the folder. From "docs/a/n.md", the target "../b.md" then
    // removes "a" and gives "docs/b.md".
    base.pop_back();
    std::vector<std::string> components(base.begin(), base.end());
    for (auto piece : split(*decoded, '/')) {
        if (piece == ".") continue;
        if (piece == "..") {
            // One ".." too many would leave the project root, so the link is refused and not cut
            // short.
            if (components.empty()) return std::nullopt;
            components.pop_back();
            continue;
        }
        components.emplace_back(piece);
    }
    std::string joined;
    for (std::size_t i = 0; i < components.size(); ++i) joined += (i ? "/" : "") + components[i];
    // Checks the joined path as a whole, which also catches empty pieces from the target and a
    // path that has grown too long.
    if (!validRelativePath(joined)) return std::nullopt;
    return ResolvedLink{joined, fragment};
}

// Web links with a host are passed through in their encoded form. Other schemes fall to resolve,
// which refuses them, and a relative target must lead to something identifier accepts.
std::optional<std::string> link(std::string_view target, std::string_view documentPath) {
    if (auto uri = URIReference::parse(target); uri && uri->scheme) {
        const auto scheme = lowerASCII(*uri->scheme);
        auto host = uri->host();
        if ((scheme == "https" || scheme == "http") && host && !host->empty()) return uri->serialised();
    }
    auto resolved = resolve(target, documentPath);
    if (!resolved) return std::nullopt;
    auto id = identifier(resolved->path);
    if (!id) return std::nullopt;
    return noteLink(*id, resolved->fragment);
}

std::optional<std::string> imageMIME(std::string_view path) {
    const auto extension = extensionOf(path);
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    if (extension == "svg") return "image/svg+xml";
    return std::nullopt;
}

std::string noteLink(std::string_view id, const std::optional<std::string>& fragment) {
    std::string out = "velmar-note://open?id=" + percentEncode(id, keepInNoteLink);
    if (fragment) out += "#" + percentEncode(*fragment, keepInNoteLink);
    return out;
}

std::optional<NoteLink> parseNoteLink(std::string_view text) {
    auto uri = URIReference::parse(text);
    if (!uri || !uri->scheme || lowerASCII(*uri->scheme) != "velmar-note" || uri->host() != "open" || !uri->query)
        return std::nullopt;
    if (!uri->path.empty()) return std::nullopt;
    const auto items = split(*uri->query, '&');
    // The query is split before it is decoded, so an escaped "&" stays part of the id. Exactly one
    // item is accepted, and an additional parameter rejects the link.
    if (items.size() != 1 || !items[0].starts_with("id=")) return std::nullopt;
    auto id = percentDecoded(items[0].substr(3));
    if (!id) return std::nullopt;
    NoteLink result{*id, std::nullopt};
    if (uri->fragment) {
        result.fragment = percentDecoded(*uri->fragment);
        if (!result.fragment) return std::nullopt;
    }
    return result;
}

}  // namespace ProjectDocumentPath
}  // namespace VelmarNotes
