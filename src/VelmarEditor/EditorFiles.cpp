/*
 * Lists, reads and saves text files under one root, opening folders one by one so that no link
 * below the root is followed. Listing, reading and saving hold the mutex throughout. A file's
 * revision is the digest of its stored bytes, and a save goes ahead only while the file still has
 * the revision the caller expects. It normally writes a temporary file, swaps it with the target,
 * then checks what was displaced and tries to swap back if another writer got in between. In
 * memory the text has no byte order mark and plain line ends; two flags remember the stored form.
 */
#include "VelmarEditor/EditorFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "VelmarCore/NaturalOrder.h"
#include "VelmarCore/TextRules.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/FileOwnership.h"
#include "VelmarPlatform/Folder.h"

namespace VelmarEditor {

using VelmarPlatform::FileDescriptor;

namespace {

// Matched exactly, at any depth, for files as well as folders. The list affects the index only:
// apart from .git, which valid() refuses, these paths can still be read and saved.
constexpr std::string_view ignoredNames[] = {".git", "node_modules", ".build", ".swiftpm", ".venv",
                                             "venv", "vendor", "DerivedData", ".next", ".velmarix"};

bool ignored(std::string_view name) {
    return std::find(std::begin(ignoredNames), std::end(ignoredNames), name) != std::end(ignoredNames);
}

// O_NOFOLLOW guards only the last part of a path, which is why directory() opens one part at a
// time with these flags.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t chunkSize = 65'536;

bool unitsContainNUL(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The status comes from the opened descriptor, so a save can later compare its inode and device.
// The bytes stay empty when the caller supplies a scratch buffer.
struct ReadResult {
    EditorFile file;
    struct stat status {};
    std::string bytes;
};

// The file read: no link followed, one link only, bounded before and while
// reading, refused when not text.
// With `scratch`, the bytes go into that reused buffer and only the file's
// revision and verdict are wanted: no text is built.
EditorResult<ReadResult> readAt(int folder, const std::string& name, std::string_view path,
                                VelmarPlatform::FileOwnership* ownership = nullptr, std::string* scratch = nullptr) {
    // O_NONBLOCK matters for a named pipe: a plain open would wait for a writer before the type
    // check below could refuse it.
    FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // Any error other than a missing file, such as a link or a denied open, is reported as an
    // unsafe path.
    if (!fd) return std::unexpected(errno == ENOENT ? EditorFailure::missing : EditorFailure::unsafePath);
    ReadResult out;
    // Checked on the descriptor and not on the name, so the file that passes is the file that is
    // read. A link count above one means the same content also has another name.
    if (::fstat(fd.get(), &out.status) != 0 || !S_ISREG(out.status.st_mode) || out.status.st_nlink != 1)
        return std::unexpected(EditorFailure::unsafePath);
    if (out.status.st_size < 0 || static_cast<std::uint64_t>(out.status.st_size) > EditorFiles::maximumBytes)
        return std::unexpected(EditorFailure::tooLarge);
    if (ownership) {
        auto own = VelmarPlatform::readOwnership(fd.get());
        if (!own) return std::unexpected(EditorFailure::unavailable);
        *ownership = std::move(*own);
    }
    std::string& bytes = scratch ? *scratch : out.bytes;
    bytes.clear();
    // The loop always asks for one more chunk to see the end of the file. For 70,000 bytes read in
    // full chunks the buffer grows to 65,536, then 70,000, and the last request needs 135,536,
    // exactly what is reserved here.
    bytes.reserve(static_cast<std::size_t>(out.status.st_size) + chunkSize);
    constexpr std::size_t chunk = chunkSize;
    for (;;) {
        const std::size_t at = bytes.size();
        ssize_t n = 0;
        // Read straight into the buffer: no zero-filling of what the read overwrites.
        bytes.resize_and_overwrite(at + chunk, [&](char* data, std::size_t) {
            n = ::read(fd.get(), data + at, chunk);
            // A failed read returns -1, which counts as zero here. The buffer keeps its earlier
            // length and a retry after EINTR continues from the same place.
            return at + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(EditorFailure::unavailable);
        }
        if (n == 0) break;
        // The file may have grown since fstat, so the limit is checked again after each chunk; the
        // overshoot is at most one chunk.
        if (bytes.size() > EditorFiles::maximumBytes) return std::unexpected(EditorFailure::tooLarge);
    }
    if (scratch) {
        std::string_view rest(bytes);
        // The mark is skipped for the text check only. The digest below covers the whole buffer,
        // so the revision equals that of a full read.
        if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
        if (!isValidUTF8(rest) || unitsContainNUL(rest)) return std::unexpected(EditorFailure::binary);
        out.file.path = std::string(path);
        out.file.revision = EditorFiles::digest(bytes);
        return out;
    }
    if (bytes.substr(0, 3) != "\xEF\xBB\xBF" && bytes.find("\r\n") == std::string::npos) {
        // Stored as the editor holds it: the bytes become the text.
        if (!isValidUTF8(bytes) || unitsContainNUL(bytes)) return std::unexpected(EditorFailure::binary);
        // Must be computed before the bytes are moved: braces evaluate their items from left to
        // right, so a digest taken inside them would see the moved-from string.
        std::string revision = EditorFiles::digest(bytes);
        out.file = EditorFile{std::string(path), std::move(bytes), std::move(revision), false, false};
        return out;
    }
    auto decoded = decodeEditorBytes(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    out.file = EditorFile{std::string(path), std::move(decoded->text), EditorFiles::digest(bytes), decoded->crlf,
                          decoded->bom};
    return out;
}

}  // namespace

// Removes a leading byte order mark and turns each \r\n into \n, recording both in flags.
// "a\r\nb\rc" becomes "a\nb\rc": a lone \r stays. One \r\n is enough to set crlf for the whole
// file, so encoding with that flag writes \r\n at every line end, including those that were plain
// \n.
EditorResult<EditorDecodedText> decodeEditorBytes(std::string_view bytes) {
    EditorDecodedText out;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        out.bom = true;
        bytes.remove_prefix(3);
    }
    if (!isValidUTF8(bytes) || unitsContainNUL(bytes)) return std::unexpected(EditorFailure::binary);
    std::size_t pos = bytes.find("\r\n");
    if (pos == std::string_view::npos) {
        out.text.assign(bytes);
        return out;
    }
    out.crlf = true;
    out.text.reserve(bytes.size());
    std::size_t start = 0;
    while (pos != std::string_view::npos) {
        out.text.append(bytes.substr(start, pos - start));
        out.text.push_back('\n');
        start = pos + 2;
        pos = bytes.find("\r\n", start);
    }
    out.text.append(bytes.substr(start));
    return out;
}

// Expects text whose line ends are plain \n. With crlf set, a \r is put before each one, even
// where the text already has a \r.
std::string encodeEditorText(std::string_view text, bool crlf, bool bom) {
    std::string out;
    if (bom) out = "\xEF\xBB\xBF";
    if (!crlf) {
        out.append(text);
        return out;
    }
    // Each line end grows by one byte: "a\nb\n" is 4 bytes and needs 6.
    out.reserve(out.size() + text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    std::size_t start = 0;
    for (std::size_t pos = text.find('\n'); pos != std::string_view::npos; pos = text.find('\n', start)) {
        out.append(text.substr(start, pos - start));
        out.append("\r\n");
        start = pos + 1;
    }
    out.append(text.substr(start));
    return out;
}

std::string EditorFileEntry::name() const {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

VelmarCore::JSON EditorFileEntry::toJSON() const {
    VelmarCore::JSON j = VelmarCore::JSON::object();
    j["path"] = path;
    j["directory"] = directory;
    return j;
}

// A missing key and a value of the wrong type give the same error, and other keys are ignored. The
// path is taken as it stands; valid() judges it when it is used to open something.
std::expected<EditorFileEntry, VelmarCore::DecodingError> EditorFileEntry::fromJSON(const VelmarCore::JSON& json) {
    if (!json.is_object()) return std::unexpected(VelmarCore::DecodingError{"an entry is not an object"});
    const auto p = json.find("path");
    const auto d = json.find("directory");
    if (p == json.end() || !p->is_string()) return std::unexpected(VelmarCore::DecodingError{"\"path\" is missing"});
    if (d == json.end() || !d->is_boolean())
        return std::unexpected(VelmarCore::DecodingError{"\"directory\" is missing"});
    return EditorFileEntry{p->get<std::string>(), d->get<bool>()};
}

// Owns an open folder. Callers work with the bare descriptor number, so they must keep the shared
// pointer alive for as long as they use it.
struct EditorFiles::Directory {
    explicit Directory(FileDescriptor descriptor) : fd(std::move(descriptor)) {}
    FileDescriptor fd;
};

EditorFiles::EditorFiles(std::filesystem::path root) : root_(std::move(root)) {}

// Accepts relative paths made of plain parts. "a//b" and "a/" fail through their empty part, and
// ".git" is refused at any level, while ".gitignore" passes because whole parts are compared.
bool EditorFiles::valid(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos) return false;
    if (VelmarCore::containsScalar(path, &VelmarCore::isControlOrFormat)) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (piece.empty() || piece == "." || piece == ".." || piece == ".git") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string EditorFiles::digest(std::string_view bytes) { return VelmarPlatform::sha256Hex(bytes); }

void EditorFiles::setSaveHook(std::function<void(EditorSavePoint)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// Called with the mutex already held by the save, so it reads the hook without locking, and the
// hook runs under that lock.
void EditorFiles::at(EditorSavePoint point) const {
    if (hook_) hook_(point);
}

// Allows the root itself to be reached through a link, which the no-follow open in directory()
// would otherwise refuse. If resolving fails, the path is kept as given and that open reports the
// error.
std::string EditorFiles::resolvedRoot() const {
    std::string resolved = root_.string();
    if (char* real = ::realpath(resolved.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    return resolved;
}

// An empty path means the root. Failing to open the root gives unavailable; failing at any part
// below it, even because the folder is gone, gives unsafePath.
EditorResult<std::shared_ptr<EditorFiles::Directory>> EditorFiles::directory(std::string_view path,
                                                                              const std::string* resolved) const {
    if (!path.empty() && !valid(path)) return std::unexpected(EditorFailure::unsafePath);
    const std::string root = resolved ? *resolved : resolvedRoot();
    FileDescriptor current(::open(root.c_str(), folderFlags));
    if (!current) return std::unexpected(EditorFailure::unavailable);
    std::size_t start = 0;
    // "src/a" takes two steps, src from the root and then a from src. A folder swapped for a link
    // is therefore refused at whichever level it sits.
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string piece(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        FileDescriptor next(::openat(current.get(), piece.c_str(), folderFlags));
        if (!next) return std::unexpected(EditorFailure::unsafePath);
        current = std::move(next);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::make_shared<Directory>(std::move(current));
}

// "src/a.txt" gives the open folder src and the name "a.txt"; "a.txt" gives the root and the same
// name.
EditorResult<std::pair<std::shared_ptr<EditorFiles::Directory>, std::string>> EditorFiles::parent(
    std::string_view path) const {
    if (!valid(path)) return std::unexpected(EditorFailure::unsafePath);
    const std::size_t slash = path.rfind('/');
    auto folder = directory(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
    if (!folder) return std::unexpected(folder.error());
    return std::pair{std::move(*folder), std::string(slash == std::string_view::npos ? path : path.substr(slash + 1))};
}

// Walks depth first with a stack of folder paths. A folder's children are appended together in
// sorted order, and then its subfolders are visited. Reaching a limit is no error: the entries
// found so far are returned with limited set.
EditorResult<EditorFileIndex> EditorFiles::index(std::stop_token stop) {
    std::lock_guard lock(mutex_);
    EditorFileIndex out;
    std::vector<std::string> stack{""};
    struct Child {
        EditorFileEntry entry;
        std::string key;
    };
    std::vector<Child> children;
    const std::string resolved = resolvedRoot();  // once per walk
    while (!stack.empty()) {
        std::string folderPath = std::move(stack.back());
        stack.pop_back();
        if (stop.stop_requested()) return std::unexpected(EditorCancelled{});
        if (out.entries.size() >= maximumEntries) {
            out.limited = true;
            break;
        }
        auto folder = directory(folderPath, &resolved);
        if (!folder) {
            // Without the root there is nothing to list. A subfolder that cannot be opened is
            // skipped, though its own entry stays in the list.
            if (folderPath.empty()) return std::unexpected(folder.error());
            continue;
        }
        // fdopendir takes over the descriptor it is given and closedir closes it. The copy leaves
        // the original open for fstatat and for its owner to close.
        const int duplicate = ::dup((*folder)->fd.get());
        if (duplicate < 0) continue;
        DIR* stream = ::fdopendir(duplicate);
        if (!stream) {
            ::close(duplicate);
            continue;
        }
        children.clear();
        std::size_t read = 0;
        while (dirent* entry = ::readdir(stream)) {
            // Counts every name, ignored ones included, so a huge folder cannot hold up the walk.
            // A folder with exactly the maximum ends normally, because readdir runs out before
            // this test is reached again.
            if (read >= maximumFolderEntries) {
                out.limited = true;
                break;
            }
            ++read;
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || ignored(name)) continue;
            std::string path = folderPath.empty() ? std::string(name) : folderPath + "/" + std::string(name);
            if (!valid(path)) continue;
            // The entry's own type, not followed: from the listing where the
            // file system gives it, else from fstatat.
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat((*folder)->fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                isFolder = S_ISDIR(st.st_mode);
                if (!isFolder && !S_ISREG(st.st_mode)) continue;
            } else if (!isFolder && entry->d_type != DT_REG) {
                continue;
            }
            children.push_back({EditorFileEntry{std::move(path), isFolder}, {}});
            // Stops as soon as the total is reached, so limited is set even if this was the last
            // name. The children kept are the first ones the file system returned, not the first
            // in sort order.
            if (out.entries.size() + children.size() >= maximumEntries) {
                out.limited = true;
                break;
            }
        }
        ::closedir(stream);
        // Each key is built once here, not again for every comparison during the sort.
        for (auto& child : children) child.key = VelmarCore::localizedStandardSortKey(child.entry.path);
        std::stable_sort(children.begin(), children.end(),
                         [](const Child& a, const Child& b) { return a.key < b.key; });
        const std::size_t first = out.entries.size();
        for (auto& child : children) out.entries.push_back(std::move(child.entry));
        // Pushed in reverse because the stack gives back the last one first: with folders a and b,
        // b goes in before a, and everything under a is listed before b is opened.
        for (std::size_t i = out.entries.size(); i > first; --i) {
            const EditorFileEntry& entry = out.entries[i - 1];
            if (!entry.directory) continue;
            // "a/b" has one slash and so depth 2. A folder beyond the limit stays in the list but
            // is not opened.
            const auto depth = static_cast<std::size_t>(std::count(entry.path.begin(), entry.path.end(), '/')) + 1;
            if (depth > maximumDepth) {
                out.limited = true;
                continue;
            }
            stack.push_back(entry.path);
        }
    }
    return out;
}

EditorResult<EditorFile> EditorFiles::read(std::string_view path) {
    std::lock_guard lock(mutex_);
    auto place = parent(path);
    if (!place) return std::unexpected(place.error());
    auto result = readAt(place->first->fd.get(), place->second, path);
    if (!result) return std::unexpected(result.error());
    return std::move(result->file);
}

EditorResult<EditorFile> EditorFiles::save(std::string_view path, std::string_view text, std::string_view expected,
                                           bool crlf, bool bom, const std::function<bool()>& beforeInPlace) {
    std::lock_guard lock(mutex_);
    return saveLocked(path, text, expected, crlf, bom, beforeInPlace);
}

// The caller must hold the mutex. Until the new content goes in, every failure leaves the target
// as it was; after the swap, the outcome depends on what is found under the two names.
EditorResult<EditorFile> EditorFiles::saveLocked(std::string_view path, std::string_view text,
                                                 std::string_view expected, bool crlf, bool bom,
                                                 const std::function<bool()>& beforeInPlace) {
    // An early check before any file is touched. The size is tested again after encoding, because
    // crlf adds a byte per line end and the mark adds three.
    if (unitsContainNUL(text) || text.size() > maximumBytes) return std::unexpected(EditorFailure::tooLarge);
    auto place = parent(path);
    if (!place) return std::unexpected(place.error());
    // A borrowed number, valid only while place lives.
    const int folder = place->first->fd.get();
    const std::string& name = place->second;

    VelmarPlatform::FileOwnership ownership;
    std::string scratch;  // one buffer for the reads of this save, which need only revisions
    auto current = readAt(folder, name, path, &ownership, &scratch);
    if (!current) return std::unexpected(current.error());
    // The file has changed since the caller got its revision, so writing now would overwrite
    // someone else's work.
    if (current->file.revision != expected) return std::unexpected(EditorFailure::conflict);

    const std::string bytes = encodeEditorText(text, crlf, bom);
    if (bytes.size() > maximumBytes) return std::unexpected(EditorFailure::tooLarge);
    // Kept so that later steps can recognise our own bytes on disk by their digest.
    const std::string written = digest(bytes);
    const EditorFile result{std::string(path), std::string(text), written, crlf, bom};

    // A file the user may not write is never replaced through the folder's
    // write right.
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(EditorFailure::unavailable);

    // The temporary file sits in the target's folder, so the swap stays within one file system,
    // and its random name keeps it apart from other saves.
    const std::string temporary = std::string(temporaryPrefix) + VelmarCore::UUID::random().uuidString();
    auto removeTemporary = [&] { ::unlinkat(folder, temporary.c_str(), 0); };
    if (auto made = VelmarPlatform::writeNewFileAs(folder, temporary.c_str(), bytes, ownership); !made) {
        removeTemporary();
        if (made.error().fault == VelmarPlatform::FileFault::temporaryRefused)
            return std::unexpected(EditorFailure::unavailable);
        if (made.error().fault != VelmarPlatform::FileFault::refused) return std::unexpected(EditorFailure::unavailable);
        // The owner or group cannot be kept on a new file: write the file
        // itself, as editors do, once it is checked again. The shared writer
        // always publishes a new file, so this way is the editor's own.
        auto again = readAt(folder, name, path, nullptr, &scratch);
        if (!again) return std::unexpected(again.error());
        if (again->file.revision != expected) return std::unexpected(EditorFailure::conflict);
        // Opened without O_TRUNC, so the old content survives until the checks below have passed.
        FileDescriptor fd(::openat(folder, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return std::unexpected(errno == ENOENT ? EditorFailure::missing : EditorFailure::unavailable);
        struct stat st {};
        // The name could have been given to another file since the re-read, so the inode and
        // device must match the file whose revision was just checked.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            st.st_ino != again->status.st_ino || st.st_dev != again->status.st_dev)
            return std::unexpected(EditorFailure::conflict);
        // A failure midway leaves the file cut short: only with the text kept elsewhere.
        if (beforeInPlace && !beforeInPlace()) return std::unexpected(EditorFailure::unavailable);
        // The order matters: empty the file, write, flush, then close. The close is checked too,
        // since some file systems report a failed write only there.
        if (::ftruncate(fd.get(), 0) != 0 || !fd.writeAll(bytes) || ::fsync(fd.get()) != 0 || !fd.close())
            return std::unexpected(EditorFailure::unavailable);
        return result;
    }

    // Writing the temporary file takes time, so the revision is checked once more. This narrows
    // the gap before the swap but cannot close it, which is why the displaced file is examined
    // afterwards.
    auto check = readAt(folder, name, path, nullptr, &scratch);
    if (!check) {
        removeTemporary();
        return std::unexpected(check.error());
    }
    if (check->file.revision != expected) {
        removeTemporary();
        return std::unexpected(EditorFailure::conflict);
    }
    at(EditorSavePoint::beforeExchange);
    // Swapping the names, instead of renaming over the target, keeps the old content under the
    // temporary name where it can still be checked and given back.
    if (!VelmarPlatform::exchange(folder, temporary.c_str(), name.c_str(), temporaryPrefix)) {
        removeTemporary();
        return std::unexpected(EditorFailure::unavailable);
    }
    VelmarPlatform::synchronizeFolder(folder);
    at(EditorSavePoint::afterExchange);
    // Reads what the target held at the moment of the swap. If it has the expected revision,
    // nothing was lost and it can be deleted; a failed read is handled like a changed file.
    auto displaced = readAt(folder, temporary, path, nullptr, &scratch);
    at(EditorSavePoint::afterDisplacedRead);
    if (displaced && displaced->file.revision == expected) {
        removeTemporary();
        VelmarPlatform::synchronizeFolder(folder);
        return result;
    }
    // Another writer changed the file just before the exchange: its content
    // is under the temporary name now. Give it its name back while ours is
    // still in place, and keep whatever is not exactly our bytes.
    auto mine = readAt(folder, name, path, nullptr, &scratch);
    // If yet another writer has already replaced our bytes, swapping back would displace that
    // newer content, so both files are left where they are.
    if (mine && mine->file.revision == written) {
        at(EditorSavePoint::beforeExchangeBack);
        if (VelmarPlatform::exchange(folder, temporary.c_str(), name.c_str(), temporaryPrefix)) {
            VelmarPlatform::synchronizeFolder(folder);
            auto back = readAt(folder, temporary, path, nullptr, &scratch);
            // After the swap back the temporary name should hold our bytes. It is deleted only if
            // the digest confirms this; otherwise it stays on disk.
            if (back && back->file.revision == written) removeTemporary();
        }
    }
    // Every path that gets here reports a conflict, even when the swap back failed and our text is
    // still in place with the other writer's content under the temporary name.
    return std::unexpected(EditorFailure::conflict);
}

}  // namespace VelmarEditor
