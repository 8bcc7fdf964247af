/*
 * Turns an editor project's state into JSON and back, and keeps one record per key in a folder. On
 * the way out, save encodes the whole record by hand into one string and writes it through a
 * Folder. On the way in, load reads the bytes with a size limit, parses them, decodes them through
 * the two fromJSON functions and then checks limits that the decoding leaves open. Decoding
 * helpers report trouble by throwing, and the fromJSON functions turn that into a returned error.
 * load, save and moveAside hold the same mutex for their whole run, so calls on one object take
 * turns; separate objects share no lock.
 */
#include "VelmarEditor/EditorRecovery.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "VelmarEditor/EditorFiles.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"

namespace VelmarEditor {

using VelmarCore::DecodingError;
using VelmarCore::JSON;

namespace {

// Hashing gives a name of fixed length, 64 hex digits plus ".json", whatever the key's length and
// even if it holds slashes. load, save and moveAside must all go through here to reach the same
// record.
std::string fileName(std::string_view key) { return VelmarPlatform::sha256Hex(key) + ".json"; }

// A JSON string without building a JSON value: unsaved texts run to 16 MiB,
// and runs that need no escape are copied whole.
void appendString(std::string& out, std::string_view text) {
    // The loop below copies bytes from 0x80 up unchanged, so it may only see well-formed UTF-8;
    // anything else takes the slower encoder.
    if (!isValidUTF8(text)) {
        out += VelmarCore::encodeJSON(JSON(std::string(text)));  // replaced, never thrown
        return;
    }
    out.push_back('"');
    // Start of the bytes not yet copied. For a"b the quote at 1 flushes "a", writes the escape and
    // sets run to 2; the end then flushes "b".
    std::size_t run = 0;
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // Nonzero exactly when some byte of w is zero. A borrow can also mark the byte above a zero
    // one, which is harmless as the result is only tested as a whole.
    auto hasZero = [](std::uint64_t w) { return (w - ones) & ~w & highs; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Eight bytes at a time while none is a control character, a quote or a backslash.
        while (i + 8 <= text.size()) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            // Marks bytes below 0x20: 0x0A less 0x20 wraps to 0xEA, whose high bit is set, while
            // 0x41 gives 0x21. The ~w term drops bytes from 0x80 up, such as 0xC3, which need no
            // escape.
            const std::uint64_t control = (w - 0x2020202020202020ULL) & ~w & highs;
            // XOR turns a matching byte into zero for hasZero to find. The break only leaves the
            // block scan; the code below then steps one byte and the scan is tried again.
            if (control | hasZero(w ^ (ones * '"')) | hasZero(w ^ (ones * '\\'))) break;
            i += 8;
        }
        if (i >= text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
        run = i + 1;
    }
    out.append(text.substr(run));
    out.push_back('"');
}

// Writes by hand the same keys as the toJSON functions, for EditorSavedProject::fromJSON to read.
// A field added to the record has to be added in all of these places.
std::string encodeRecord(const EditorSavedProject& project) {
    // Only a reservation: escapes, the selection and the expanded folders are not counted, and the
    // string grows when they need more.
    std::size_t size = 64;
    for (const auto& d : project.documents)
        size += 160 + d.path.size() + (d.text ? d.text->size() : 0) + (d.baseText ? d.baseText->size() : 0);
    std::string out;
    out.reserve(size);
    out += '{';
    if (project.selected) {
        out += "\"selected\":";
        appendString(out, *project.selected);
        out += ',';
    }
    out += "\"documents\":[";
    for (std::size_t i = 0; i < project.documents.size(); ++i) {
        const auto& d = project.documents[i];
        if (i) out += ',';
        out += "{\"path\":";
        appendString(out, d.path);
        // Tests presence, not emptiness: an empty text is stored as "" and comes back as an empty
        // string, while an absent one has no key and comes back as none.
        if (d.text) {
            out += ",\"text\":";
            appendString(out, *d.text);
        }
        if (d.baseText) {
            out += ",\"baseText\":";
            appendString(out, *d.baseText);
        }
        out += ",\"revision\":";
        appendString(out, d.revision);
        out += d.crlf ? ",\"crlf\":true" : ",\"crlf\":false";
        out += d.bom ? ",\"bom\":true" : ",\"bom\":false";
        out += ",\"cursor\":" + std::to_string(d.cursor);
        out += ",\"scroll\":" + JSON(d.scroll).dump();
        out += '}';
    }
    out += "],\"expanded\":[";
    bool first = true;
    for (const auto& e : project.expanded) {
        if (!first) out += ',';
        first = false;
        appendString(out, e);
    }
    out += "]}";
    return out;
}

// A fault without a system code is reported as EIO, so that the error never carries 0, which would
// read as success.
EditorError fromFileError(const VelmarPlatform::FileError& e) {
    return EditorError(EditorSystemError{e.code != 0 ? e.code : EIO, e.message});
}

// Only save passes create as true; load and moveAside work on a folder that is already there.
VelmarPlatform::Folder folderAt(const std::filesystem::path& root, bool create) {
    VelmarPlatform::FolderRules rules;
    rules.isPrivate = true;
    rules.create = create;
    rules.creationMode = 0700;
    return VelmarPlatform::Folder(root, rules);
}

// A missing key and an explicit null both mean none; another type is a decoding failure, which is
// thrown, so the caller needs the try block.
std::optional<std::string> optionalString(const JSON& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) VelmarCore::failDecoding(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

// The result refers into json and is valid only as long as that value lives unchanged.
const JSON& required(const JSON& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) VelmarCore::failDecoding(std::string("\"") + key + "\" is missing");
    return *it;
}

}  // namespace

JSON EditorSavedDocument::toJSON() const {
    JSON j = JSON::object();
    j["path"] = path;
    if (text) j["text"] = *text;
    if (baseText) j["baseText"] = *baseText;
    j["revision"] = revision;
    j["crlf"] = crlf;
    j["bom"] = bom;
    j["cursor"] = cursor;
    j["scroll"] = scroll;
    return j;
}

std::expected<EditorSavedDocument, DecodingError> EditorSavedDocument::fromJSON(const JSON& json) {
    try {
        if (!json.is_object()) VelmarCore::failDecoding("a document is not an object");
        EditorSavedDocument d;
        const JSON& p = required(json, "path");
        const JSON& r = required(json, "revision");
        const JSON& c = required(json, "crlf");
        const JSON& b = required(json, "bom");
        const JSON& cu = required(json, "cursor");
        const JSON& s = required(json, "scroll");
        if (!p.is_string() || !r.is_string()) VelmarCore::failDecoding("\"path\" or \"revision\" is not a string");
        if (!c.is_boolean() || !b.is_boolean()) VelmarCore::failDecoding("\"crlf\" or \"bom\" is not a flag");
        if (!cu.is_number_integer()) VelmarCore::failDecoding("\"cursor\" is not an integer");
        if (!s.is_number()) VelmarCore::failDecoding("\"scroll\" is not a number");
        d.path = p.get<std::string>();
        d.text = optionalString(json, "text");
        d.baseText = optionalString(json, "baseText");
        d.revision = r.get<std::string>();
        d.crlf = c.get<bool>();
        d.bom = b.get<bool>();
        // A value such as 9223372036854775808 parses as unsigned and would turn negative in the
        // conversion to int64. Negative cursors pass, since nothing here ties the cursor to the
        // text.
        if (cu.is_number_unsigned() && cu.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            VelmarCore::failDecoding("\"cursor\" is out of range");
        d.cursor = cu.get<std::int64_t>();
        d.scroll = s.get<double>();
        return d;
    } catch (const VelmarCore::DecodingFailure& f) {
        return std::unexpected(DecodingError{f.message});
    }
}

JSON EditorSavedProject::toJSON() const {
    JSON j = JSON::object();
    if (selected) j["selected"] = *selected;
    JSON docs = JSON::array();
    for (const auto& d : documents) docs.push_back(d.toJSON());
    j["documents"] = std::move(docs);
    JSON folders = JSON::array();
    for (const auto& e : expanded) folders.push_back(e);
    j["expanded"] = std::move(folders);
    return j;
}

std::expected<EditorSavedProject, DecodingError> EditorSavedProject::fromJSON(const JSON& json) {
    try {
        if (!json.is_object()) VelmarCore::failDecoding("the record is not an object");
        EditorSavedProject out;
        out.selected = optionalString(json, "selected");
        const JSON& docs = required(json, "documents");
        const JSON& folders = required(json, "expanded");
        if (!docs.is_array() || !folders.is_array()) VelmarCore::failDecoding("\"documents\" or \"expanded\" is not a list");
        for (const auto& d : docs) {
            // The first document that fails refuses the whole record; no partial project is
            // returned.
            auto doc = EditorSavedDocument::fromJSON(d);
            if (!doc) return std::unexpected(doc.error());
            out.documents.push_back(std::move(*doc));
        }
        for (const auto& e : folders) {
            if (!e.is_string()) VelmarCore::failDecoding("an expanded folder is not a string");
            out.expanded.insert(e.get<std::string>());
        }
        return out;
    } catch (const VelmarCore::DecodingFailure& f) {
        return std::unexpected(DecodingError{f.message});
    }
}

EditorRecovery::EditorRecovery(std::optional<std::filesystem::path> directory)
    : root_(directory ? std::move(*directory) : VelmarPlatform::applicationSupportDirectory() / "Editor") {}

std::filesystem::path EditorRecovery::file(std::string_view key) const { return root_ / fileName(key); }

// True for failures that lie in the stored content, such as bad JSON or 25 documents where 24 are
// allowed. System errors give false. It suits errors from load: save also returns tooLarge and a
// decode error, but about the project it was handed.
bool EditorRecovery::refusesRecord(const EditorError& error) {
    if (error.decoding()) return true;
    const auto f = error.failure();
    return f == EditorFailure::unsafePath || f == EditorFailure::tooLarge;
}

EditorResult<std::optional<EditorSavedProject>> EditorRecovery::load(std::string_view key) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // The link itself is examined, so a dangling link counts as present and goes on to the open
    // below. A status that could not be read also lands in this branch, and ec tells it from a
    // folder that does not exist yet.
    if (!std::filesystem::exists(std::filesystem::symlink_status(root_, ec))) {
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(EditorError::system(ec.value(), root_.string()));
        return std::optional<EditorSavedProject>();
    }
    auto folder = folderAt(root_, false).open();
    if (!folder) return std::unexpected(fromFileError(folder.error()));
    auto bytes = folder->read(fileName(key), maximumFileBytes);
    if (!bytes) {
        // No record for this key is a normal answer, not an error.
        if (bytes.error().fault == VelmarPlatform::FileFault::missing) return std::optional<EditorSavedProject>();
        if (bytes.error().fault == VelmarPlatform::FileFault::tooLarge ||
            bytes.error().fault == VelmarPlatform::FileFault::grewTooLarge)
            return std::unexpected(EditorFailure::tooLarge);
        return std::unexpected(fromFileError(bytes.error()));
    }
    auto json = VelmarCore::parseJSON(*bytes);
    if (!json) return std::unexpected(EditorDecodeError{json.error().message});
    auto project = EditorSavedProject::fromJSON(*json);
    if (!project) return std::unexpected(EditorDecodeError{project.error().message});
    if (project->documents.size() > maximumDocuments) return std::unexpected(EditorFailure::unsafePath);
    // Holds views into the documents' own path strings, so the documents must stay unchanged while
    // it is in use. A second insert of an equal path reports false and refuses the record.
    std::set<std::string_view> paths;
    for (const auto& d : project->documents)
        if (!EditorFiles::valid(d.path)) return std::unexpected(EditorFailure::unsafePath);
    for (const auto& d : project->documents)
        if (!paths.insert(d.path).second) return std::unexpected(EditorFailure::tooLarge);
    for (const auto& d : project->documents) {
        if ((d.text && d.text->size() > EditorFiles::maximumBytes) ||
            (d.baseText && d.baseText->size() > EditorFiles::maximumBytes) || !std::isfinite(d.scroll))
            return std::unexpected(EditorFailure::tooLarge);
    }
    return std::optional<EditorSavedProject>(std::move(*project));
}

EditorResult<void> EditorRecovery::save(const EditorSavedProject& project, std::string_view key) {
    std::lock_guard lock(mutex_);
    // JSON has no notation for infinity or NaN, so such a value is refused before anything is
    // encoded or the disk is touched.
    for (const auto& d : project.documents)
        if (!std::isfinite(d.scroll)) return std::unexpected(EditorDecodeError{"\"scroll\" is not a finite number"});
    const std::string bytes = encodeRecord(project);
    // Measured after encoding, because escapes enlarge the text: a control character can take six
    // bytes, so 16 MiB of them would become 96 MiB. A refusal here leaves the stored record as it
    // was.
    if (bytes.size() > maximumFileBytes) return std::unexpected(EditorFailure::tooLarge);
    auto folder = folderAt(root_, true).open();
    if (!folder) return std::unexpected(fromFileError(folder.error()));
    VelmarPlatform::FileWriteOptions options;
    options.mode = 0600;
    options.synchronize = true;
    if (auto written = folder->write(fileName(key), bytes, options); !written)
        return std::unexpected(fromFileError(written.error()));
    return {};
}

// Works on the same hashed name as load and save. The name returned is the one the folder chose.
EditorResult<std::string> EditorRecovery::moveAside(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto folder = folderAt(root_, false).open();
    if (!folder) return std::unexpected(fromFileError(folder.error()));
    auto moved = folder->moveAside(fileName(key));
    if (!moved) return std::unexpected(fromFileError(moved.error()));
    return *moved;
}

}  // namespace VelmarEditor
