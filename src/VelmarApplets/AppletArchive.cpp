/*
 * Checks a ZIP archive held in memory and unpacks it below a folder, in two passes that must
 * agree. The first pass reads the ZIP directory by hand and gives a list of entries or the first
 * error found. The second lets libarchive read the same bytes and holds what it reports against
 * that list by name, kind, size and checksum; an entry without its match on either side stops the
 * work. Folders and files are opened relative to directory descriptors, starting from the
 * destination's own.
 */
#include "VelmarApplets/AppletArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "VelmarApplets/AppletPaths.h"
#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"
#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarApplets::AppletArchive {

namespace {

using VelmarPlatform::FileDescriptor;

// Carries an error out of the nested checks; validatedEntries turns it into a returned value, so
// it does not leave this code as an exception.
struct Failure {
    AppletError error;
};

// Little-endian reads over borrowed bytes, which must outlive the reader. A number read past the
// end throws Failure, so the fields of a truncated record need no length test first.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::size_t size() const { return bytes_.size(); }
    std::uint16_t u16(std::uint64_t offset) const {
        if (offset + 2 > bytes_.size()) throw Failure{AppletError::invalid("Truncated ZIP.")};
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[offset]) |
                                          (static_cast<unsigned char>(bytes_[offset + 1]) << 8));
    }
    // The low half comes first: bytes 50 4B 03 04 give 0x4B50 and 0x0403, joined to 0x04034B50.
    std::uint32_t u32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(u16(offset)) | (static_cast<std::uint32_t>(u16(offset + 2)) << 16);
    }
    // Unlike the number reads this throws no Failure: substr shortens a length that is too long
    // and throws std::out_of_range for an offset past the end. Callers check the range beforehand.
    std::string_view slice(std::uint64_t offset, std::uint64_t length) const {
        return bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

private:
    std::string_view bytes_;
};

[[noreturn]] void fail(AppletError error) { throw Failure{std::move(error)}; }

// Returns the entries in directory order, or throws Failure at the first broken rule. Offsets are
// 64-bit while the fields are at most 32-bit, so the sums below cannot wrap.
std::vector<Entry> check(std::string_view bytes) {
    const std::uint64_t length = bytes.size();
    // The end record takes 22 bytes without its comment; the lower limit also keeps `length - 22`
    // from wrapping.
    if (length < 22 || length > maximumArchiveBytes) fail(AppletError::invalid("Invalid or oversized applet archive."));
    const Reader r(bytes);

    std::optional<std::uint64_t> end;
    // The end record's comment holds at most 65,535 bytes, and 22 more make 65,557. With 70,000
    // bytes the search stops at offset 4,443; with 100 bytes it stops at 0.
    const std::uint64_t lowest = length > 65'557 ? length - 65'557 : 0;
    // Searches backwards for a record whose comment ends exactly at the last byte: in 1,000 bytes
    // with a 10-byte comment, 968 + 22 + 10 fits. The test against `lowest` comes before the
    // decrement, which would wrap at 0.
    for (std::uint64_t e = length - 22;; --e) {
        if (r.u32(e) == 0x06054B50 && e + 22 + r.u16(e + 20) == length) {
            end = e;
            break;
        }
        if (e == lowest) break;
    }
    const AppletError multipart = AppletError::invalid("Multipart ZIP archives are not supported.");
    if (!end || r.u16(*end + 4) != 0 || r.u16(*end + 6) != 0) fail(multipart);
    const std::uint64_t E = *end;

    const std::uint32_t total = r.u16(E + 10);
    const std::uint64_t directorySize = r.u32(E + 12);
    const std::uint64_t directoryOffset = r.u32(E + 16);
    // The directory must end right where the end record starts: offset 900 and size 68 need E to
    // be 968. Both entry counts must agree.
    if (total < 1 || total > maximumEntries || r.u16(E + 8) != total || directoryOffset + directorySize != E)
        fail(AppletError::invalid("Invalid ZIP directory."));

    std::set<std::string> names;
    struct Span {
        std::uint64_t begin, end;
    };
    std::vector<Span> spans;
    std::vector<Entry> entries;
    std::uint64_t expanded = 0;
    // P is the start of the current directory record; each is 46 bytes plus its name, extra field
    // and comment.
    std::uint64_t P = directoryOffset;
    const AppletError unsupported = AppletError::invalid("Unsupported ZIP encoding or structure.");
    for (std::uint32_t i = 0; i < total; ++i) {
        if (r.u32(P) != 0x02014B50) fail(AppletError::invalid("Invalid ZIP entry."));
        const std::uint16_t flags = r.u16(P + 8);
        const std::uint16_t method = r.u16(P + 10);
        const std::uint32_t crc = r.u32(P + 16);
        const std::uint32_t compressed = r.u32(P + 20);
        const std::uint32_t uncompressed = r.u32(P + 24);
        const std::uint16_t nameLength = r.u16(P + 28);
        const std::uint16_t extraLength = r.u16(P + 30);
        const std::uint16_t commentLength = r.u16(P + 32);
        const std::uint32_t attributes = r.u32(P + 38);
        const std::uint64_t L = r.u32(P + 42);
        // Refuses encrypted entries (bit 0), methods other than stored and deflate, and sizes that
        // hold the ZIP64 marker. The record must also end by E, which the name slice below relies
        // on.
        if ((flags & 1) != 0 || (method != 0 && method != 8) ||
            P + 46 + nameLength + extraLength + commentLength > E || compressed == 0xFFFFFFFF ||
            uncompressed == 0xFFFFFFFF || L >= directoryOffset)
            fail(unsupported);

        const std::string name(r.slice(P + 46, nameLength));
        if (name.empty() || !VelmarCore::isValidUTF8(name)) fail(AppletError::invalid("ZIP filenames must use UTF-8."));
        const bool folder = name.back() == '/';
        const std::string path = folder ? name.substr(0, name.size() - 1) : name;
        if (auto ok = AppletPaths::validateRelative(path); !ok) fail(ok.error());
        // Names that differ only in case or in how accents are composed count as duplicates:
        // "Readme.txt" and "README.TXT" collide. So do "docs" and "docs/", since the slash is
        // already removed.
        const std::string folded = VelmarCore::canonicalDecomposition(VelmarCore::lowercased(path));
        if (path.starts_with("__MACOSX/") || !names.insert(folded).second)
            fail(AppletError::invalid("Duplicate or metadata ZIP entry."));

        // The upper half holds a Unix mode: 0x81A40000 gives 0x8000, a regular file, while a
        // symbolic link's 0xA000 is refused. Zero means no type was recorded; a directory type
        // also needs the trailing slash in the name.
        const std::uint32_t type = (attributes >> 16) & 0xF000;
        if (!(type == 0 || type == 0x8000 || (type == 0x4000 && folder)))
            fail(AppletError::denied("Applet archives cannot contain symbolic links or special files."));

        if (r.u32(L) != 0x04034B50 || r.u16(L + 6) != flags || r.u16(L + 8) != method)
            fail(AppletError::invalid("ZIP directory and file header disagree."));
        const std::uint16_t localNameLength = r.u16(L + 26);
        const std::uint16_t localExtraLength = r.u16(L + 28);
        const AppletError unsafeHeader = AppletError::invalid("Unsafe ZIP file header.");
        // The span covers the file header and its data: at L = 0 with an 8-byte name, no extra
        // field and 100 compressed bytes it ends at 138. The bounds are tested before the slice
        // that reads the local name.
        const std::uint64_t spanEnd = L + 30 + localNameLength + localExtraLength + compressed;
        if (localNameLength != nameLength || spanEnd > directoryOffset || L + 30 + localNameLength > length ||
            r.slice(L + 30, localNameLength) != name)
            fail(unsafeHeader);

        // These are declared sizes; writeEntries later holds the real output to them.
        expanded += uncompressed;
        if (uncompressed > maximumEntryBytes || expanded > maximumExpandedBytes)
            fail(AppletError::invalid("Expanded applet package exceeds its size limit."));
        spans.push_back({L, spanEnd});
        entries.push_back({name, folder, method, crc, compressed, uncompressed});
        P += 46 + nameLength + extraLength + commentLength;
    }
    // Having read `total` records, P must land exactly on the end record, or the directory holds
    // bytes that no counted entry explains.
    if (P != E) fail(AppletError::invalid("Unexpected ZIP directory content."));
    // Once sorted by start, comparing neighbours is enough to find any overlap. Spans may touch:
    // one ending at 138 and the next beginning there pass. `entries` keeps its own order.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].begin < spans[i - 1].end) fail(AppletError::invalid("Overlapping ZIP entries."));
    return entries;
}

const AppletError unableToExtract = AppletError::invalid("Unable to extract applet archive.");

// "a/b" gives "a" and "b", and an empty path gives one empty piece. The result is never empty, so
// callers may use back() and size() - 1.
std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// The folder `parts` below `root`, made 0700 where missing, never through a link.
std::expected<FileDescriptor, AppletError> folderBeneath(int root, const std::vector<std::string>& parts,
                                                         std::size_t count) {
    // A duplicate, so the caller's root stays its own. With a count of 0 this is the result, the
    // parent of a top-level file.
    FileDescriptor current(::dup(root));
    if (!current) return std::unexpected(AppletPaths::systemError(errno));
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = parts[i].c_str();
        // A name that already exists is accepted here, as an earlier entry may have made it; the
        // open below then refuses it unless it is a real directory.
        if (::mkdirat(current.get(), name, 0700) != 0 && errno != EEXIST) return std::unexpected(unableToExtract);
        int next = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return std::unexpected(unableToExtract);
        current.reset(next);
    }
    return current;
}

// libarchive converts names into the thread's character set; under a UTF-8
// one the names arrive as the directory's own bytes.
class UTF8Names {
public:
    // Changes only the calling thread, and only its character type category. If the locale cannot
    // be made, the thread keeps the one it has.
    UTF8Names() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (locale_) previous_ = ::uselocale(locale_);
    }
    // The previous locale goes back first, since one still in use must not be freed.
    ~UTF8Names() {
        if (locale_) {
            ::uselocale(previous_);
            ::freelocale(locale_);
        }
    }
    UTF8Names(const UTF8Names&) = delete;
    UTF8Names& operator=(const UTF8Names&) = delete;

private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(0);
};

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Writes each entry libarchive reports once it is matched to a proved one. Returning early leaves
// the entries already written in place.
std::expected<void, AppletError> writeEntries(std::string_view bytes, const std::vector<Entry>& proved, int root,
                                              const std::function<void(std::size_t)>& afterEntry) {
    std::map<std::string, std::size_t> byName;
    // check() has refused duplicates, so emplace drops no entry.
    for (std::size_t i = 0; i < proved.size(); ++i) byName.emplace(proved[i].name, i);
    std::vector<bool> seen(proved.size(), false);

    // Declared before the reader, so the locale stays in force until the reader is freed.
    UTF8Names names;
    std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
    if (!reader) return std::unexpected(unableToExtract);
    // The seekable reader works from the ZIP directory, the same list that check() went through.
    archive_read_support_format_zip_seekable(reader.get());
    // Names are compared as the bytes the directory holds.
    archive_read_set_format_option(reader.get(), "zip", "hdrcharset", "UTF-8");
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected(unableToExtract);

    std::vector<char> buffer(65'536);
    std::size_t written = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // Warnings count as failures too.
        if (status != ARCHIVE_OK) return std::unexpected(unableToExtract);
        const char* utf8 = archive_entry_pathname(entry);
        if (!utf8) return std::unexpected(unableToExtract);
        std::string name(utf8);
        const mode_t type = archive_entry_filetype(entry);
        const bool folder = type == AE_IFDIR;
        if (!folder && type != AE_IFREG) return std::unexpected(unableToExtract);
        // libarchive may or may not keep a folder's trailing slash.
        if (folder && !name.ends_with('/')) name += '/';
        // Refuses a name the first pass did not list, and one that comes a second time.
        auto it = byName.find(name);
        if (it == byName.end() || seen[it->second]) return std::unexpected(unableToExtract);
        const Entry& expected = proved[it->second];
        seen[it->second] = true;
        if (expected.folder != folder) return std::unexpected(unableToExtract);
        // The size may be unset at this point; the total after the read loop covers that case.
        if (archive_entry_size_is_set(entry) &&
            archive_entry_size(entry) != static_cast<la_int64_t>(expected.uncompressedSize))
            return std::unexpected(unableToExtract);

        const std::string path = folder ? name.substr(0, name.size() - 1) : name;
        const auto parts = pieces(path);
        if (folder) {
            auto made = folderBeneath(root, parts, parts.size());
            if (!made) return std::unexpected(made.error());
        } else {
            auto parent = folderBeneath(root, parts, parts.size() - 1);
            if (!parent) return std::unexpected(parent.error());
            // O_EXCL makes a file that is already there an error, so nothing is overwritten.
            FileDescriptor file(::openat(parent->get(), parts.back().c_str(),
                                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file) return std::unexpected(unableToExtract);
            std::uint64_t total = 0;
            uLong crc = ::crc32(0L, Z_NULL, 0);
            for (;;) {
                const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
                if (n < 0) return std::unexpected(unableToExtract);
                if (n == 0) break;
                // Counted before the write, so a chunk that passes the declared size never reaches
                // the file.
                total += static_cast<std::uint64_t>(n);
                // Never more than the directory declared.
                if (total > expected.uncompressedSize) return std::unexpected(unableToExtract);
                crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
                if (!file.writeAll(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
                    return std::unexpected(AppletPaths::systemError(errno));
            }
            // The loop stops only output that is too long; output that is too short or altered is
            // caught here.
            if (total != expected.uncompressedSize || crc != expected.crc32) return std::unexpected(unableToExtract);
            // Closed explicitly because a write error may show only at this point.
            if (!file.close()) return std::unexpected(AppletPaths::systemError(errno));
        }
        ++written;
        // The count starts at 1 and includes folders.
        if (afterEntry) afterEntry(written);
    }
    // An entry the directory lists but libarchive never returned also fails the extraction.
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) return std::unexpected(unableToExtract);
    return {};
}

}  // namespace

std::expected<std::vector<Entry>, AppletError> validatedEntries(std::string_view bytes) {
    try {
        return check(bytes);
    } catch (const Failure& failure) {
        return std::unexpected(failure.error);
    }
}

std::expected<void, AppletError> validate(std::string_view bytes) {
    auto entries = validatedEntries(bytes);
    if (!entries) return std::unexpected(entries.error());
    return {};
}

// The whole archive is checked before the destination is touched, so an archive refused by that
// check writes nothing.
std::expected<void, AppletError> extract(std::string_view bytes, const std::filesystem::path& destination,
                                         const std::function<void(std::size_t)>& afterEntry) {
    auto entries = validatedEntries(bytes);
    if (!entries) return std::unexpected(entries.error());
    if (auto ok = AppletPaths::privateDirectory(destination); !ok) return ok;
    // O_NOFOLLOW refuses a destination that is itself a link; all writing then goes through this
    // descriptor.
    FileDescriptor root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return std::unexpected(AppletPaths::systemError(errno));
    if (auto ok = writeEntries(bytes, *entries, root.get(), afterEntry); !ok) return ok;
    // Walks the finished tree once more; only whether that succeeds matters, and its value is
    // dropped.
    auto walked = AppletPaths::fingerprint(destination);
    if (!walked) return std::unexpected(walked.error());
    return {};
}

}  // namespace VelmarApplets::AppletArchive
