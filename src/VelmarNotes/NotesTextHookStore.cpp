/*
 * Reads and saves one text file for an editor and keeps a recovery draft of it in a separate
 * folder. make() fixes the file's real root and the components below it; each later access walks
 * there again from "/" without following symbolic links. A save needs the version the caller last
 * read, writes a temporary file beside the target, exchanges the two names and then checks what it
 * displaced. The public operations on the file and the draft hold one mutex from start to end.
 */
#include "VelmarNotes/NotesTextHookStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"
#include "VelmarCore/UUID.h"
#include "VelmarNotes/NotesText.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Paths.h"

namespace VelmarNotes {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
// With O_NOFOLLOW, opening a folder through a symbolic link fails instead of leading elsewhere.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "." and ".." gone and no separator at the end (but for "/" itself).
std::string standardised(const fs::path& path) {
    // Works on the text alone: symbolic links are not resolved and the path need not exist.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// Empty pieces are skipped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        if (slash > start) out.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    // realpath() allocates the result when given a null buffer, and the caller has to free it.
    std::free(resolved);
    return out;
}

// The search text must not be empty, or the loop would never advance. Inserted text is not
// searched again, so turning "\n" into "\r\n" ends.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        auto at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

NotesError fromFile(const VelmarPlatform::FileError& e) { return NotesError::system(e.code, e.message); }

}  // namespace

// The case of the extension does not matter. A file named just ".md" is refused, because
// std::filesystem sees a name there and no extension.
bool NotesTextHookStore::supportedExtension(const fs::path& file) {
    auto extension = VelmarCore::lowercased(file.extension().string());
    return extension == ".md" || extension == ".markdown" || extension == ".txt";
}

fs::path NotesTextHookStore::defaultRecoveryDirectory() {
    return VelmarPlatform::applicationSupportDirectory() / "NotesHookDrafts";
}

// An editable file must lie under one of the given roots; a read-only one takes its own parent
// folder as the root. Links in the root's path are resolved here, once, while the components below
// it stay as given, so a link among them is refused when the file is opened.
NotesResult<std::shared_ptr<NotesTextHookStore>> NotesTextHookStore::make(
    const fs::path& url, bool editable, const std::vector<fs::path>& editableRoots,
    std::optional<fs::path> recoveryDirectory, VelmarPlatform::WallClock clock) {
    if (!url.is_absolute()) return fail(NotesFailure::unsafePath);
    if (!supportedExtension(url)) return fail(NotesFailure::unsafePath);
    if (containsControlOrFormat(url.string())) return fail(NotesFailure::unsafePath);
    const std::string file = standardised(url);

    std::shared_ptr<NotesTextHookStore> store(new NotesTextHookStore());
    if (editable) {
        std::vector<std::string> roots;
        for (const auto& r : editableRoots) roots.push_back(standardised(r));
        // Longest root first, so that the innermost one wins: with "/a" and "/a/b", the file
        // "/a/b/c.md" gets the root "/a/b" and the single component "c.md".
        std::stable_sort(roots.begin(), roots.end(),
                         [](const auto& a, const auto& b) { return VelmarCore::graphemeCount(a) > VelmarCore::graphemeCount(b); });
        if (roots.empty()) return fail(NotesFailure::unsafePath);
        auto chosen = std::find_if(roots.begin(), roots.end(), [&](const std::string& root) {
            // The added slash keeps the root "/a/b" from matching "/a/bc/d.md".
            return file.starts_with(root.ends_with('/') ? root : root + "/");
        });
        if (chosen == roots.end()) return fail(NotesFailure::unsafePath);
        auto real = realPath(*chosen);
        if (!real) return fail(NotesFailure::unavailable);
        store->root_ = *real;
        store->components_ = split(std::string_view(file).substr(chosen->size()));
    } else {
        auto real = realPath(fs::path(file).parent_path().string());
        if (!real) return fail(NotesFailure::unavailable);
        store->root_ = *real;
        store->components_ = {fs::path(file).filename().string()};
    }
    // parent() and the reads use the last component unchecked, so the list must not be empty from
    // here on.
    if (store->components_.empty()) return fail(NotesFailure::unsafePath);
    for (const auto& c : store->components_)
        if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) return fail(NotesFailure::unsafePath);

    fs::path canonical = store->root_;
    for (const auto& c : store->components_) canonical /= c;
    store->url_ = standardised(canonical);
    store->editable_ = editable;
    store->recoveryDirectory_ = recoveryDirectory ? *recoveryDirectory : defaultRecoveryDirectory();
    // The draft's name is the hash of the resolved path, so spellings that resolve to the same
    // path share one draft.
    store->recovery_ = store->recoveryDirectory_ / (VelmarPlatform::sha256Hex(store->url_.string()) + ".json");
    store->clock_ = std::move(clock);
    return store;
}

void NotesTextHookStore::setTestSeam(std::function<void(HookStorePoint)> seam) {
    std::lock_guard lock(mutex_);
    seam_ = std::move(seam);
}

// Opens the folder that holds the file, one component at a time, so a folder replaced by a
// symbolic link since make() is noticed. A step that cannot be opened, even because it is missing,
// gives unsafePath. The caller owns the returned descriptor and must close it.
NotesResult<int> NotesTextHookStore::parent() const {
    VelmarPlatform::FileDescriptor folder(::open("/", folderFlags));
    if (!folder) return fail(NotesFailure::unavailable);
    auto steps = split(root_.string());
    steps.insert(steps.end(), components_.begin(), components_.end() - 1);
    for (const auto& step : steps) {
        VelmarPlatform::FileDescriptor next(::openat(folder.get(), step.c_str(), folderFlags));
        if (!next) return fail(NotesFailure::unsafePath);
        folder = std::move(next);
    }
    return folder.release();
}

// Reads a file of the folder, either the document or a save's temporary file, and notes what a
// save must restore: the byte order mark, the line endings and the mode. The note carries the
// document's path in both cases.
NotesResult<NotesTextHookStore::FileRead> NotesTextHookStore::readIn(int folder, const std::string& name) const {
    // O_NONBLOCK keeps the open from waiting on a named pipe, which the regular-file check then
    // rejects.
    VelmarPlatform::FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(errno == ENOENT ? NotesFailure::missing : NotesFailure::unsafePath);
    struct stat st {};
    // Checked on the open descriptor, so the answer is about the very file that is read. A second
    // hard link is refused as well.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(NotesFailure::unsafePath);
    if (static_cast<std::uint64_t>(st.st_size) > maximumBytes) return fail(NotesFailure::tooLarge);
    FileRead result;
    std::string chunk(readChunk, '\0');
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(NotesFailure::unavailable);
        }
        if (n == 0) break;
        result.bytes.append(chunk.data(), static_cast<std::size_t>(n));
        // The file may have grown since fstat(), so the limit is applied to the bytes actually
        // read too.
        if (result.bytes.size() > maximumBytes) return fail(NotesFailure::tooLarge);
    }
    // Hashed before the byte order mark and carriage returns are taken out, so a change in those
    // alone also changes the version.
    const std::string version = noteVersion(result.bytes);
    std::string_view text = result.bytes;
    if (text.starts_with(byteOrderMark)) {
        result.bom = true;
        text.remove_prefix(byteOrderMark.size());
    }
    // A zero byte is valid UTF-8 and therefore needs its own test.
    if (!VelmarCore::isValidUTF8(text) || text.find('\0') != std::string_view::npos)
        return fail(NotesFailure::invalidText);
    // One CRLF is enough to set this; the body handed out then has "\n" in place of each pair.
    result.crlf = text.find("\r\n") != std::string_view::npos;
    result.mode = st.st_mode;
    result.note = ProjectNote(url_.string(), result.crlf ? replaced(text, "\r\n", "\n") : std::string(text), version,
                              VelmarCore::Date::fromUnixSeconds(static_cast<double>(st.st_mtim.tv_sec)), false);
    return result;
}

NotesResult<ProjectNote> NotesTextHookStore::read() {
    std::lock_guard lock(mutex_);
    auto folder = parent();
    if (!folder) return std::unexpected(folder.error());
    VelmarPlatform::FileDescriptor owned(*folder);
    auto file = readIn(owned.get(), components_.back());
    if (!file) return std::unexpected(file.error());
    return std::move(file->note);
}

// Succeeds only if the file still has expectedVersion. The version is checked before the write,
// again after it and once more on the displaced file, because another program can write at any
// time and the mutex does not hold it back.
NotesResult<ProjectNote> NotesTextHookStore::save(std::string_view body, std::string_view expectedVersion) {
    std::lock_guard lock(mutex_);
    if (!editable_) return fail(NotesFailure::unsafePath);
    if (body.size() > maximumBytes) return fail(NotesFailure::tooLarge);
    if (body.find('\0') != std::string_view::npos) return fail(NotesFailure::invalidText);
    auto opened = parent();
    if (!opened) return std::unexpected(opened.error());
    VelmarPlatform::FileDescriptor folder(*opened);
    const std::string& name = components_.back();
    auto current = readIn(folder.get(), name);
    if (!current) return std::unexpected(current.error());
    if (current->note.version != expectedVersion) return fail(NotesFailure::conflict);
    // Nothing is written for an unchanged body, so the file keeps its modification time. A stale
    // version has already been reported as a conflict, even when the text is the same.
    if (current->note.body == body) return std::move(current->note);
    reach(HookStorePoint::afterVersionCheck);

    std::string bytes = current->crlf ? replaced(body, "\n", "\r\n") : std::string(body);
    if (current->bom) bytes.insert(0, byteOrderMark);
    // Checked again because the restored bytes can be longer than the body: one more for each line
    // feed in a CRLF file and three for the mark.
    if (bytes.size() > maximumBytes) return fail(NotesFailure::tooLarge);
    // Lets the later steps recognise this save's bytes by content, whichever name they are under.
    const std::string ours = noteVersion(bytes);
    // Placed in the same folder, since the exchange works on two names in one folder. The random
    // part keeps saves from sharing a name.
    const std::string temporary = std::string(temporaryPrefix) + VelmarCore::UUID::random().uuidString();

    // The temporary file goes only while it still holds this save's bytes:
    // anything else in it is text another writer displaced.
    auto removeIfOurs = [&] {
        auto left = readIn(folder.get(), temporary);
        if (left && left->note.version == ours) ::unlinkat(folder.get(), temporary.c_str(), 0);
    };

    // The mask leaves the permission bits and drops the file type: 0100644 becomes 0644.
    if (auto written = VelmarPlatform::writeNewFile(folder.get(), temporary.c_str(), bytes, current->mode & 07777, true);
        !written) {
        // If the name already existed, the file there was not made by this save and has to stay.
        // After other faults a partial file may be left, and it goes.
        if (written.error().fault != VelmarPlatform::FileFault::exists) ::unlinkat(folder.get(), temporary.c_str(), 0);
        return fail(NotesFailure::unavailable);
    }
    // Writing took time, so a change made meanwhile is caught here, before the document is
    // touched.
    auto again = readIn(folder.get(), name);
    if (!again || again->note.version != expectedVersion) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        if (!again) return std::unexpected(again.error());
        return fail(NotesFailure::conflict);
    }
    reach(HookStorePoint::beforeExchange);
    if (!VelmarPlatform::exchange(folder.get(), temporary.c_str(), name.c_str(), temporaryPrefix)) {
        removeIfOurs();
        return fail(NotesFailure::unavailable);
    }
    (void)VelmarPlatform::synchronizeFolder(folder.get());
    reach(HookStorePoint::afterExchange);

    // After the exchange the temporary name holds whatever was under the document's name. If that
    // is the expected version, nothing was overwritten unseen and it can be deleted.
    auto displaced = readIn(folder.get(), temporary);
    if (displaced && displaced->note.version == expectedVersion) {
        // Read back from disk, so the caller gets the version and date to use for its next save.
        auto result = readIn(folder.get(), name);
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        if (!result) return std::unexpected(result.error());
        return std::move(result->note);
    }
    // Another writer replaced the file between the check and the exchange:
    // its text goes back under the name when ours is still there.
    auto now = readIn(folder.get(), name);
    // If the name no longer holds our bytes, someone has written since, and swapping back would
    // displace that newer text. The displaced text then stays in the temporary file.
    if (now && now->note.version == ours) {
        reach(HookStorePoint::beforeSwapBack);
        if (VelmarPlatform::exchange(folder.get(), temporary.c_str(), name.c_str(), temporaryPrefix)) {
            (void)VelmarPlatform::synchronizeFolder(folder.get());
            // After a successful swap back the temporary name should hold our bytes again. The
            // content check spares it if yet another writer got in between.
            removeIfOurs();
        }
    }
    // A conflict even when the swap back worked, since the caller's body is not in the file.
    return fail(NotesFailure::conflict);
}

// A read-only store and a missing draft both give an empty optional, not an error. The folder is
// not created just to look.
NotesResult<std::optional<NoteDraft>> NotesTextHookStore::draft() {
    std::lock_guard lock(mutex_);
    if (!editable_) return std::optional<NoteDraft>{};
    VelmarPlatform::Folder folder(recoveryDirectory_, {.isPrivate = true, .create = false, .creationMode = 0700});
    auto text = folder.read(recovery_.filename().string(), maximumDraftBytes);
    if (!text) {
        const auto& e = text.error();
        if (e.code == ENOENT || e.fault == VelmarPlatform::FileFault::missing) return std::optional<NoteDraft>{};
        if (e.fault == VelmarPlatform::FileFault::tooLarge || e.fault == VelmarPlatform::FileFault::grewTooLarge)
            return fail(NotesFailure::tooLarge);
        return std::unexpected(fromFile(e));
    }
    auto decoded = NoteDraft::fromJSON(*text);
    if (!decoded) return std::unexpected(decoded.error());
    // The stored path must match as well as the hashed name, so a draft copied from another
    // document's file is not offered for this one.
    if (decoded->fileName != url_.string()) return fail(NotesFailure::unsafePath);
    return std::optional<NoteDraft>(std::move(*decoded));
}

// The base version is stored without being compared with the file, so a draft can be kept even
// when a save would end in a conflict.
NotesResult<void> NotesTextHookStore::saveDraft(std::string_view body, std::string_view baseVersion) {
    std::lock_guard lock(mutex_);
    if (!editable_) return fail(NotesFailure::unsafePath);
    if (body.size() > maximumBytes) return fail(NotesFailure::tooLarge);
    NoteDraft draft{url_.string(), std::string(body), std::string(baseVersion),
                    VelmarCore::Date::fromUnixSeconds(VelmarPlatform::now(clock_))};
    VelmarPlatform::Folder folder(recoveryDirectory_, {.isPrivate = true, .create = true, .creationMode = 0700});
    if (auto written = folder.write(recovery_.filename().string(), draft.toJSON(), {.mode = 0600}); !written)
        return std::unexpected(fromFile(written.error()));
    return {};
}

// Clearing a draft that does not exist succeeds, so the call can be repeated.
NotesResult<void> NotesTextHookStore::clearDraft() {
    std::lock_guard lock(mutex_);
    if (!editable_) return fail(NotesFailure::unsafePath);
    VelmarPlatform::Folder folder(recoveryDirectory_, {.isPrivate = true, .create = false, .creationMode = 0700});
    if (auto removed = folder.remove(recovery_.filename().string()); !removed) {
        if (removed.error().code == ENOENT) return {};
        return std::unexpected(fromFile(removed.error()));
    }
    return {};
}

}  // namespace VelmarNotes
