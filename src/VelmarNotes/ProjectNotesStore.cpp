/*
 * Keeps the documents of one folder together with their pins, drafts and history, as plain files.
 * A public call takes the mutex, opens its folder step by step from the project root, and then
 * works on names relative to that open descriptor; helpers without a lock of their own rely on the
 * caller holding it. The mutex orders only the users of this object, so save() and remove() also
 * compare content versions to notice other writers. Both put text into the history before the file
 * that holds it can go. New content is first written under a hidden name and then renamed or
 * exchanged into place.
 */
#include "VelmarNotes/ProjectNotesStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "VelmarCore/NaturalOrder.h"
#include "VelmarCore/Text.h"
#include "VelmarCore/TextRules.h"
#include "VelmarCore/UUID.h"
#include "VelmarNotes/DocumentPath.h"
#include "VelmarNotes/NotesText.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/JSONText.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarNotes {
namespace {

const VelmarPlatform::SystemLog& log() {
    static const VelmarPlatform::SystemLog instance("local.dravenli.velmarix", "Notes");
    return instance;
}

// Joins both parts of the time, so 5 s and 250000000 ns give 5.25.
double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

// The prefixes passed in begin with a dot, which validName() refuses, so a file under such a name
// never shows up as a note. The random part keeps two writers from choosing the same name.
std::string hiddenName(std::string_view prefix) { return std::string(prefix) + VelmarCore::UUID::random().uuidString(); }

// The order matters to the callers: revision names begin with a zero-padded time, so the sorted
// list runs from oldest to newest.
std::vector<std::string> withSuffix(const std::vector<std::string>& names, std::string_view suffix) {
    std::vector<std::string> out;
    for (const auto& n : names)
        if (n.ends_with(suffix)) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

// A regular file with more than one name: why a note was refused, for the user.
bool hasOtherLinks(int folder, const std::string& name) {
    struct stat st {};
    // bytes() answers unsafePath for several causes; this look tells a second hard link from the
    // rest. A symbolic link is examined itself, is not a regular file, and so gives false.
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

// Refusing names with a leading dot keeps ".docs", ".drafts" and ".history" from being listed as
// documentation folders.
bool validFolderName(std::string_view name) {
    return !name.empty() && !name.starts_with('.') && name.size() <= 220 &&
           name.find_first_of("/\\") == std::string_view::npos && !containsControlOrFormat(name);
}

}  // namespace

// Leaves documentationFolder_ unset, which is what marks a store as the one for notes.
ProjectNotesStore::ProjectNotesStore(std::filesystem::path projectRoot, VelmarPlatform::WallClock clock)
    : root_(std::move(projectRoot)), clock_(std::move(clock)) {}

// An empty list of components is still a set value and stands for "docs/" itself.
ProjectNotesStore::ProjectNotesStore(std::filesystem::path projectRoot, std::vector<std::string> documentationFolder,
                                     VelmarPlatform::WallClock clock)
    : root_(std::move(projectRoot)), documentationFolder_(std::move(documentationFolder)), clock_(std::move(clock)) {}

void ProjectNotesStore::setTestSeam(std::function<void(StorePoint)> seam) {
    // save() and remove() hold this lock throughout, so the seam cannot change in the middle of
    // one.
    std::lock_guard lock(mutex_);
    seam_ = std::move(seam);
}

// "Plan.MD" passes; "a.txt", ".md" and "" do not. The 220 bytes leave room for the ".json" of a
// draft: 225 is still under the 255 bytes that common file systems allow for a name.
bool ProjectNotesStore::validName(std::string_view name) {
    if (name.starts_with('.') || name.size() > 220 || name.find_first_of("/\\") != std::string_view::npos) return false;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const auto extension = VelmarCore::lowercased(name.substr(dot + 1));
    return (extension == "md" || extension == "markdown") && !containsControlOrFormat(name);
}

// MARK: folders and files

NotesResult<std::optional<ProjectNotesStore::Descriptor>> ProjectNotesStore::child(int folder, std::string_view name,
                                                                                   bool create) const {
    // Callers must tell three results apart: an open folder, an empty optional for one that is not
    // there, and an error. A name that is no single step, such as ".." or "a/b", counts as not
    // there, so that it can neither climb out nor skip a level.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::optional<Descriptor>{};
    const std::string component(name);
    auto step = VelmarPlatform::stepIntoFolder(folder, component.c_str(), create, 0755);
    if (step) return std::optional<Descriptor>(std::move(*step));
    // A folder that could not be made is unavailable, and one that is absent when none was to be
    // made is no error. Whatever else stopped the step is reported as unsafePath.
    if (step.error().creating) return fail(NotesFailure::unavailable);
    if (step.error().code == ENOENT && !create) return std::optional<Descriptor>{};
    return fail(NotesFailure::unsafePath);
}

// Opens the folders one by one, each relative to the one before, so a folder that is renamed or
// replaced on the way cannot redirect the rest of the path. An empty optional means that a
// component was not there.
NotesResult<std::optional<ProjectNotesStore::Descriptor>> ProjectNotesStore::directory(
    const std::vector<std::string>& components, bool create) const {
    // The root itself may be reached through links; below it nothing is followed.
    char* resolved = ::realpath(root_.c_str(), nullptr);
    if (!resolved) return fail(NotesFailure::unavailable);
    // The path has no links left after realpath, so O_NOFOLLOW refuses the root if its last
    // component has been turned into a link since then.
    Descriptor current(::open(resolved, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::free(resolved);
    if (!current) return fail(NotesFailure::unavailable);
    for (const auto& component : components) {
        auto next = child(current.get(), component, create);
        if (!next) return std::unexpected(next.error());
        if (!*next) return std::optional<Descriptor>{};
        current = std::move(**next);
    }
    return std::optional<Descriptor>(std::move(current));
}

// Notes lie in ".velmarix/notes"; a store for the components "x" and "y" works in "docs/x/y".
NotesResult<std::optional<ProjectNotesStore::Descriptor>> ProjectNotesStore::documentFolder(bool create) const {
    std::vector<std::string> components;
    if (documentationFolder_) {
        components.push_back("docs");
        components.insert(components.end(), documentationFolder_->begin(), documentationFolder_->end());
    } else {
        components = {".velmarix", "notes"};
    }
    return directory(components, create);
}

// For notes this is the same folder as documentFolder(), with pins, drafts and history beside the
// notes under dotted names. For documentation in "x" it is ".velmarix/notes/.docs/x", which keeps
// those records out of "docs/" and lets them outlast the folder they belong to.
NotesResult<std::optional<ProjectNotesStore::Descriptor>> ProjectNotesStore::metadata(bool create) const {
    std::vector<std::string> components{".velmarix", "notes"};
    if (documentationFolder_) {
        components.push_back(".docs");
        components.insert(components.end(), documentationFolder_->begin(), documentationFolder_->end());
    }
    return directory(components, create);
}

NotesResult<ProjectNotesStore::Entries> ProjectNotesStore::entries(int folder) const {
    // closedir() closes the descriptor its stream was made from, so the stream gets a copy and the
    // caller keeps its own. Both share one read position; without the rewind below, a second
    // listing of the same open folder, as snapshot() makes, would start at the end and find
    // nothing.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail(NotesFailure::unavailable);
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return fail(NotesFailure::unavailable);
    }
    ::rewinddir(stream);
    Entries result;
    while (true) {
        // readdir() returns null both at the end and on an error. Only errno tells them apart, so
        // it must be cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry) {
            if (errno != 0) {
                ::closedir(stream);
                return fail(NotesFailure::unavailable);
            }
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Tested when one more name has turned up, so a folder with exactly maximumEntries names
        // is not marked as truncated.
        if (result.names.size() == maximumEntries) {
            result.truncated = true;
            break;
        }
        result.names.emplace_back(name);
    }
    ::closedir(stream);
    return result;
}

NotesResult<ProjectNotesStore::Bytes> ProjectNotesStore::bytes(int folder, std::string_view name,
                                                               std::uint64_t limit) const {
    const std::string file(name);
    // O_NOFOLLOW refuses a link in place of the file. O_NONBLOCK keeps the open from waiting for a
    // writer if the name is a named pipe, which the check for a regular file then refuses.
    Descriptor fd(::openat(folder, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(errno == ENOENT ? NotesFailure::missing : NotesFailure::unsafePath);
    struct stat st {};
    // Asked of the open descriptor, so what is checked is the very file that is read, whatever
    // happens to the name meanwhile. A second hard link is refused because the same content could
    // then be changed or seen under another name.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return fail(NotesFailure::unsafePath);
    if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(NotesFailure::tooLarge);
    Bytes result;
    result.modified = VelmarCore::Date::fromUnixSeconds(seconds(st.st_mtim));
    char chunk[8192];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(NotesFailure::unavailable);
        }
        if (n == 0) break;
        result.data.append(chunk, static_cast<std::size_t>(n));
        // The size checked above can be out of date if the file grows while it is read, so the
        // limit is applied again to what has really arrived.
        if (result.data.size() > limit) return fail(NotesFailure::tooLarge);
    }
    return result;
}

NotesResult<ProjectNote> ProjectNotesStore::document(int folder, std::string_view name, bool isPinned) const {
    auto read = bytes(folder, name, fileLimit());
    if (!read) return std::unexpected(read.error());
    if (!VelmarCore::isValidUTF8(read->data) || read->data.find('\0') != std::string::npos)
        return fail(NotesFailure::invalidText);
    // The version must be taken before the call below moves the bytes away. It is computed from
    // the same bytes as the body, so the two always belong together. The pin is the caller's to
    // supply, since it is stored in another file.
    auto version = noteVersion(read->data);
    return ProjectNote(std::string(name), std::move(read->data), std::move(version), read->modified, isPinned);
}

// Run before anything is written, because document() could not read back a body over the limit or
// with a zero byte in it.
NotesResult<void> ProjectNotesStore::validateBody(std::string_view body) const {
    if (body.size() > fileLimit()) return fail(NotesFailure::tooLarge);
    if (body.find('\0') != std::string_view::npos) return fail(NotesFailure::invalidText);
    return {};
}

// A reader sees either the old file or the complete new one, because the bytes are finished under
// a hidden name in the same folder before the rename. With `exclusive` an existing target makes
// the write fail; without it the target is replaced.
NotesResult<void> ProjectNotesStore::atomicWrite(std::string_view data, std::string_view name, int folder,
                                                 bool exclusive) const {
    const std::string temporary = hiddenName(".write-");
    const std::string target(name);
    if (!VelmarPlatform::writeNewFile(folder, temporary.c_str(), data, 0644, true)) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return fail(NotesFailure::unavailable);
    }
    // The removal that follows matters only when the rename failed; after a successful one the
    // hidden name no longer exists and the call does nothing.
    const bool renamed = exclusive ? VelmarPlatform::renameExclusively(folder, temporary.c_str(), folder, target.c_str())
                                   : ::renameat(folder, temporary.c_str(), folder, target.c_str()) == 0;
    ::unlinkat(folder, temporary.c_str(), 0);
    if (!renamed) return fail(NotesFailure::unavailable);
    return {};
}

// MARK: listing and reading

NotesResult<bool> ProjectNotesStore::hasNotes() {
    std::lock_guard lock(mutex_);
    auto folder = documentFolder(false);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return false;
    auto list = entries((*folder)->get());
    if (!list) return std::unexpected(list.error());
    if (list->truncated) return fail(NotesFailure::tooLarge);
    // Names alone decide, so a note that cannot be read still counts.
    return std::any_of(list->names.begin(), list->names.end(), [](const auto& n) { return validName(n); });
}

// All or nothing: one unreadable note, a damaged pin list or a passed limit fails the whole list.
// indexedDocuments() is the tolerant counterpart.
NotesResult<std::vector<ProjectNote>> ProjectNotesStore::list() {
    std::lock_guard lock(mutex_);
    auto folder = documentFolder(false);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return std::vector<ProjectNote>{};
    auto listing = entries((*folder)->get());
    if (!listing) return std::unexpected(listing.error());
    if (listing->truncated) return fail(NotesFailure::tooLarge);
    std::vector<std::string> names;
    for (auto& n : listing->names)
        if (validName(n)) names.push_back(n);
    std::sort(names.begin(), names.end());
    if (names.size() > maximumNotes) return fail(NotesFailure::tooLarge);
    auto pins = pinned();
    if (!pins) return std::unexpected(pins.error());
    std::vector<ProjectNote> notes;
    std::uint64_t total = 0;
    for (const auto& n : names) {
        auto note = document((*folder)->get(), n, pins->contains(n));
        if (!note) return std::unexpected(note.error());
        total += note->body.size();
        if (total > maximumTotalBytes) return fail(NotesFailure::tooLarge);
        notes.push_back(std::move(*note));
    }
    // The notes arrive sorted by file name, and the stable sort keeps that order among equal
    // titles.
    std::stable_sort(notes.begin(), notes.end(), [](const ProjectNote& a, const ProjectNote& b) {
        if (a.pinned != b.pinned) return a.pinned;
        return VelmarCore::localizedStandardLess(a.title, b.title);
    });
    return notes;
}

NotesResult<IndexedDocuments> ProjectNotesStore::indexedDocuments(std::stop_token stop) {
    std::lock_guard lock(mutex_);
    using Reason = ProjectDocumentIssue::Reason;
    IndexedDocuments result;
    auto folder = documentFolder(false);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return result;
    auto listing = entries((*folder)->get());
    if (!listing) return std::unexpected(listing.error());
    std::vector<std::string> names;
    for (auto& n : listing->names)
        if (validName(n)) names.push_back(n);
    std::sort(names.begin(), names.end());
    // The empty path stands for the folder itself. The first maximumNotes names in byte order are
    // still read.
    if (listing->truncated || names.size() > maximumNotes) result.issues.push_back({"", Reason::scanLimit, std::nullopt});
    std::set<std::string> pins;
    // Without a readable pin list the documents are returned as not pinned, and the issue says
    // that something is missing.
    if (auto read = pinned())
        pins = std::move(*read);
    else
        result.issues.push_back({"", Reason::unavailable, std::nullopt});
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < names.size() && i < maximumNotes; ++i) {
        if (stop.stop_requested()) return std::unexpected(NotesError::cancelled());
        auto note = document((*folder)->get(), names[i], pins.contains(names[i]));
        if (!note) {
            // The limit goes into the issue only for an oversized file. unsafePath is looked into
            // further, so that a file with several hard links gets a reason of its own.
            if (note.error().is(NotesFailure::tooLarge))
                result.issues.push_back({names[i], Reason::fileTooLarge, fileLimit()});
            else if (note.error().is(NotesFailure::invalidText))
                result.issues.push_back({names[i], Reason::invalidText, std::nullopt});
            else if (note.error().is(NotesFailure::unsafePath) && hasOtherLinks((*folder)->get(), names[i]))
                result.issues.push_back({names[i], Reason::multipleLinks, std::nullopt});
            else
                result.issues.push_back({names[i], Reason::unavailable, std::nullopt});
            continue;
        }
        // Passes over this document only; a smaller one later in the list may still fit.
        if (total + note->body.size() > maximumTotalBytes) {
            result.issues.push_back({names[i], Reason::scanLimit, std::nullopt});
            continue;
        }
        total += note->body.size();
        result.documents.push_back(std::move(*note));
    }
    return result;
}

NotesResult<ProjectNote> ProjectNotesStore::read(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (!validName(name)) return fail(NotesFailure::missing);
    auto folder = documentFolder(false);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return fail(NotesFailure::missing);
    auto pins = pinned();
    if (!pins) return std::unexpected(pins.error());
    return document((*folder)->get(), name, pins->contains(std::string(name)));
}

// With `recovery` the folders come from the metadata tree, which can name folders that no longer
// exist under "docs/". Links to folders are left out, because the look does not follow them and
// directory() would not either.
NotesResult<std::vector<std::string>> ProjectNotesStore::subdirectories(bool recovery) {
    std::lock_guard lock(mutex_);
    auto base = recovery ? metadata(false) : documentFolder(false);
    if (!base) return std::unexpected(base.error());
    if (!*base) return std::vector<std::string>{};
    auto listing = entries((*base)->get());
    if (!listing) return std::unexpected(listing.error());
    if (listing->truncated) return fail(NotesFailure::tooLarge);
    std::vector<std::string> out;
    for (const auto& n : listing->names) {
        struct stat st {};
        if (validFolderName(n) && ::fstatat((*base)->get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Hands the truncated flag on instead of failing, so the caller can show what was found and report
// the rest.
NotesResult<IndexedSubdirectories> ProjectNotesStore::indexedSubdirectories() {
    std::lock_guard lock(mutex_);
    auto base = documentFolder(false);
    if (!base) return std::unexpected(base.error());
    if (!*base) return IndexedSubdirectories{};
    auto listing = entries((*base)->get());
    if (!listing) return std::unexpected(listing.error());
    IndexedSubdirectories out{{}, listing->truncated};
    for (const auto& n : listing->names) {
        struct stat st {};
        if (validFolderName(n) && ::fstatat((*base)->get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            out.folders.push_back(n);
    }
    std::sort(out.folders.begin(), out.folders.end());
    return out;
}

// The path starts at the project root, not at this store's folder. It is validated first and then
// split: "img/a/b.png" gives the folders "img" and "a" with `start` at 6, so the file is "b.png".
// A path without a slash leaves no components and is read from the root.
NotesResult<std::string> ProjectNotesStore::imageBytes(std::string_view relativePath) {
    std::lock_guard lock(mutex_);
    if (!ProjectDocumentPath::validRelativePath(relativePath)) return fail(NotesFailure::unsafePath);
    std::vector<std::string> components;
    std::size_t start = 0;
    for (auto slash = relativePath.find('/'); slash != std::string_view::npos; slash = relativePath.find('/', start)) {
        components.emplace_back(relativePath.substr(start, slash - start));
        start = slash + 1;
    }
    auto folder = directory(components, false);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return fail(NotesFailure::missing);
    auto read = bytes((*folder)->get(), relativePath.substr(start), maximumImageBytes);
    if (!read) return std::unexpected(read.error());
    return std::move(read->data);
}

// MARK: pins

NotesResult<std::set<std::string>> ProjectNotesStore::pinned() const {
    auto meta = metadata(false);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return std::set<std::string>{};
    auto read = bytes((*meta)->get(), ".pins.json", fileLimit());
    if (!read) {
        // Only a missing file means that nothing is pinned. Other failures are passed on, since
        // setPinned() rewrites the whole list and would otherwise replace pins it had not seen.
        if (read.error().is(NotesFailure::missing)) return std::set<std::string>{};
        return std::unexpected(read.error());
    }
    auto parsed = VelmarPlatform::parseJSONText(read->data);
    if (!parsed) return std::unexpected(NotesError::decoding(parsed.error()));
    if (!parsed->is_array()) return std::unexpected(NotesError::decoding("the pin list is an array"));
    std::set<std::string> out;
    for (const auto& item : *parsed) {
        if (!item.is_string()) return std::unexpected(NotesError::decoding("pins are names"));
        out.insert(item.get<std::string>());
    }
    return out;
}

NotesResult<void> ProjectNotesStore::setPinned(std::string_view name, bool value) {
    std::lock_guard lock(mutex_);
    if (!validName(name)) return fail(NotesFailure::unsafePath);
    auto folder = documentFolder(true);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return fail(NotesFailure::unavailable);
    // The note is read only to make sure it exists and is readable before its name goes into the
    // list.
    if (auto note = document((*folder)->get(), name, false); !note) return std::unexpected(note.error());
    auto pins = pinned();
    if (!pins) return std::unexpected(pins.error());
    if (value)
        pins->insert(std::string(name));
    else
        pins->erase(std::string(name));
    nlohmann::json array = nlohmann::json::array();
    for (const auto& p : *pins) array.push_back(p);  // a std::set is in code-point order already
    auto meta = metadata(true);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return fail(NotesFailure::unavailable);
    return atomicWrite(array.dump(), ".pins.json", (*meta)->get(), false);
}

// MARK: drafts

NotesResult<void> ProjectNotesStore::saveDraft(const NoteDraft& draft) {
    std::lock_guard lock(mutex_);
    return saveDraftLocked(draft);
}

// Expects the mutex to be held, since reconcileDraft() calls it from inside its own lock.
NotesResult<void> ProjectNotesStore::saveDraftLocked(const NoteDraft& draft) {
    if (!validName(draft.fileName)) return fail(NotesFailure::unsafePath);
    if (auto valid = validateBody(draft.body); !valid) return valid;
    // A draft saved no later than the last clear is dropped and reported as success. This stops an
    // autosave that arrives late from bringing back text that was already saved or discarded.
    if (auto cleared = clearedDrafts_.find(draft.fileName);
        cleared != clearedDrafts_.end() && draft.savedAt <= cleared->second)
        return {};
    auto meta = metadata(true);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return fail(NotesFailure::unavailable);
    auto folder = child((*meta)->get(), ".drafts", true);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return fail(NotesFailure::unavailable);
    const std::string file = draft.fileName + ".json";
    auto existing = bytes((*folder)->get(), file, draftLimit());
    if (existing) {
        auto stored = NoteDraft::fromJSON(existing->data);
        if (stored) {
            // Only a strictly newer stored draft wins. Equal times must go through, because
            // reconcileDraft() stores the same draft again with an unchanged savedAt and a new
            // base version.
            if (stored->savedAt > draft.savedAt) return {};
        } else {
            // A damaged draft must not block every later one of its note; it
            // is kept beside, never overwritten.
            VelmarPlatform::OpenFolder aside(Descriptor(::fcntl((*folder)->get(), F_DUPFD_CLOEXEC, 0)),
                                             root_ / ".drafts", false, clock_);
            if (!aside.moveAside(file)) return fail(NotesFailure::unavailable);
            log().notice("a draft that does not decode was moved aside: " + file);
        }
    } else if (!existing.error().is(NotesFailure::missing)) {
        // A file that exists but cannot be read is not overwritten, as it may hold unsaved text.
        return std::unexpected(existing.error());
    }
    return atomicWrite(draft.toJSON(), file, (*folder)->get(), false);
}

NotesResult<std::vector<NoteDraft>> ProjectNotesStore::drafts() {
    std::lock_guard lock(mutex_);
    auto meta = metadata(false);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return std::vector<NoteDraft>{};
    auto folder = child((*meta)->get(), ".drafts", false);
    if (!folder) return fail(NotesFailure::unsafePath);
    if (!*folder) return std::vector<NoteDraft>{};
    auto listing = entries((*folder)->get());
    if (!listing) return std::unexpected(listing.error());
    if (listing->truncated) return fail(NotesFailure::tooLarge);
    std::vector<std::string> names;
    // A draft is named after its whole note file: "Plan.md.json" without its last 5 characters
    // must be the valid name "Plan.md".
    for (const auto& n : listing->names)
        if (n.ends_with(".json") && validName(std::string_view(n).substr(0, n.size() - 5))) names.push_back(n);
    if (names.size() > maximumNotes) return fail(NotesFailure::tooLarge);
    std::vector<NoteDraft> out;
    for (const auto& n : names) {
        auto read = bytes((*folder)->get(), n, draftLimit());
        if (!read) return std::unexpected(read.error());
        // One damaged draft must not hide the others: it is left on disk and skipped.
        auto draft = NoteDraft::fromJSON(read->data);
        // The name inside must match the file's own, or a later clear of that note would look for
        // a different file and the draft would keep coming back.
        if (!draft || draft->fileName + ".json" != n || !validName(draft->fileName) || !validateBody(draft->body)) {
            log().notice("a draft file was skipped: " + n);
            continue;
        }
        out.push_back(std::move(*draft));
    }
    return out;
}

NotesResult<void> ProjectNotesStore::clearDraft(std::string_view name, VelmarCore::Date olderThan) {
    std::lock_guard lock(mutex_);
    return clearDraftLocked(name, olderThan);
}

NotesResult<void> ProjectNotesStore::clearDraftLocked(std::string_view name, VelmarCore::Date olderThan) {
    if (!validName(name)) return fail(NotesFailure::unsafePath);
    // Remembered before any folder is looked up, so a late draft is refused even when there was no
    // draft file to delete. The record lives only as long as this object.
    auto [it, inserted] = clearedDrafts_.try_emplace(std::string(name), olderThan);
    // The cut-off never moves back: after a clear at 100, another with 90 leaves it at 100, and a
    // draft saved at 95 is still refused.
    if (!inserted) it->second = std::max(it->second, olderThan);
    auto meta = metadata(false);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return {};
    auto folder = child((*meta)->get(), ".drafts", false);
    if (!folder) return fail(NotesFailure::unsafePath);
    if (!*folder) return {};
    const std::string file = std::string(name) + ".json";
    // A file that is already gone is the wanted result.
    if (::unlinkat((*folder)->get(), file.c_str(), 0) != 0 && errno != ENOENT) return fail(NotesFailure::unavailable);
    return {};
}

NotesResult<void> ProjectNotesStore::reconcileDraft(std::string_view name, std::string_view savedBody,
                                                    std::string_view oldVersion, std::string_view newVersion) {
    std::lock_guard lock(mutex_);
    if (!validName(name)) return fail(NotesFailure::unsafePath);
    auto meta = metadata(false);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return {};
    auto folder = child((*meta)->get(), ".drafts", false);
    if (!folder) return fail(NotesFailure::unsafePath);
    if (!*folder) return {};
    auto read = bytes((*folder)->get(), std::string(name) + ".json", draftLimit());
    if (!read) {
        if (read.error().is(NotesFailure::missing)) return {};
        return std::unexpected(read.error());
    }
    auto draft = NoteDraft::fromJSON(read->data);
    if (!draft) return std::unexpected(draft.error());
    // A draft based on some other version does not belong to this save and is left as it is.
    if (draft->baseVersion != oldVersion) return {};
    // The draft holds exactly what was saved, so it can go. Its own time is the cut-off, not the
    // present one, so that text typed since then can still be stored as a draft.
    if (draft->body == savedBody) return clearDraftLocked(name, draft->savedAt);
    // The user typed on while the save ran. The text is kept and moved to the new version, so that
    // its next save is compared with the file as it now stands.
    return saveDraftLocked(NoteDraft{std::string(name), draft->body, std::string(newVersion), draft->savedAt});
}

// MARK: history

NotesResult<void> ProjectNotesStore::snapshot(std::string_view name, std::string_view body) const {
    // Each note has a history folder named after its file, such as ".history/Plan.md". Revisions
    // are only ever added under new names; the oldest go once there are more than keptRevisions.
    auto meta = metadata(true);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return fail(NotesFailure::unavailable);
    auto historyFolder = child((*meta)->get(), ".history", true);
    if (!historyFolder) return std::unexpected(historyFolder.error());
    if (!*historyFolder) return fail(NotesFailure::unavailable);
    auto folder = child((*historyFolder)->get(), name, true);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return fail(NotesFailure::unavailable);
    const int fd = (*folder)->get();
    auto listing = entries(fd);
    if (!listing) return std::unexpected(listing.error());
    if (listing->truncated) return fail(NotesFailure::tooLarge);
    auto revisions = withSuffix(listing->names, ".md");
    if (!revisions.empty()) {
        auto newest = bytes(fd, revisions.back(), fileLimit());
        if (!newest) return std::unexpected(newest.error());
        // Text equal to the newest revision is not stored again, so callers may record the same
        // body before and after a step without adding copies.
        if (newest->data == body) return {};
    }
    char stamp[64];
    // Milliseconds padded to 20 digits make the order of names the order of time: 1.5 s becomes
    // "00000000000000001500". Two revisions of the same millisecond are told apart by the random
    // part, in no particular order.
    std::snprintf(stamp, sizeof stamp, "%020.0f", nowSeconds() * 1000.0);
    const std::string revision = std::string(stamp) + "-" + VelmarCore::UUID::random().uuidString() + ".md";
    // The new revision is written before old ones are removed, so a failed write costs nothing
    // that was stored.
    if (auto written = atomicWrite(body, revision, fd, true); !written) return written;
    auto again = entries(fd);
    if (!again) return std::unexpected(again.error());
    if (again->truncated) return fail(NotesFailure::tooLarge);
    auto kept = withSuffix(again->names, ".md");
    // The list is oldest first. Were keptRevisions 3 with 5 files, indexes 0 and 1 would go. The
    // sum on the left avoids a subtraction that would wrap around when there are fewer files than
    // that. A revision that cannot be removed is tried again next time.
    for (std::size_t i = 0; i + keptRevisions < kept.size(); ++i) ::unlinkat(fd, kept[i].c_str(), 0);
    return {};
}

NotesResult<void> ProjectNotesStore::recordRevision(const ProjectNote& note) {
    std::lock_guard lock(mutex_);
    if (!validName(note.fileName)) return fail(NotesFailure::unsafePath);
    if (auto valid = validateBody(note.body); !valid) return valid;
    return snapshot(note.fileName, note.body);
}

NotesResult<std::vector<NoteRevision>> ProjectNotesStore::history(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (!validName(name)) return fail(NotesFailure::unsafePath);
    auto meta = metadata(false);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return std::vector<NoteRevision>{};
    auto historyFolder = child((*meta)->get(), ".history", false);
    if (!historyFolder) return fail(NotesFailure::unsafePath);
    if (!*historyFolder) return std::vector<NoteRevision>{};
    auto folder = child((*historyFolder)->get(), name, false);
    if (!folder) return fail(NotesFailure::unsafePath);
    if (!*folder) return std::vector<NoteRevision>{};
    auto listing = entries((*folder)->get());
    if (!listing) return std::unexpected(listing.error());
    if (listing->truncated) return fail(NotesFailure::tooLarge);
    auto revisions = withSuffix(listing->names, ".md");
    std::vector<NoteRevision> out;
    // Runs from the newest backwards; `i` is one above the index because an unsigned counter could
    // not go below zero to end the loop.
    for (std::size_t i = revisions.size(); i > 0 && out.size() < keptRevisions; --i) {
        auto read = bytes((*folder)->get(), revisions[i - 1], fileLimit());
        if (!read) return std::unexpected(read.error());
        if (!VelmarCore::isValidUTF8(read->data)) return fail(NotesFailure::invalidText);
        out.push_back({revisions[i - 1], std::string(name), read->modified, std::move(read->data)});
    }
    return out;
}

// A topic is archived when it still has a history folder but its document is gone. If the document
// folder does not exist at all, every topic in the history counts as archived.
NotesResult<std::vector<std::string>> ProjectNotesStore::archivedTopics() {
    std::lock_guard lock(mutex_);
    auto meta = metadata(false);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return std::vector<std::string>{};
    auto historyFolder = child((*meta)->get(), ".history", false);
    if (!historyFolder) return fail(NotesFailure::unsafePath);
    if (!*historyFolder) return std::vector<std::string>{};
    std::set<std::string> existing;
    auto folder = documentFolder(false);
    if (!folder) return std::unexpected(folder.error());
    if (*folder) {
        auto listing = entries((**folder).get());
        if (!listing) return std::unexpected(listing.error());
        if (listing->truncated) return fail(NotesFailure::tooLarge);
        // All entries go in, not only valid notes, so anything that occupies the name keeps the
        // topic out of the result.
        existing.insert(listing->names.begin(), listing->names.end());
    }
    auto listing = entries((*historyFolder)->get());
    if (!listing) return std::unexpected(listing.error());
    if (listing->truncated) return fail(NotesFailure::tooLarge);
    std::vector<std::string> out;
    for (const auto& n : listing->names)
        if (validName(n) && !existing.contains(n)) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

// MARK: create, save and delete

NotesResult<void> ProjectNotesStore::checkBudget(int folder, std::string_view replacing, std::uint64_t size) const {
    // Only the notes folder has this budget; for documentation ProjectDocumentsStore::create()
    // checks limits across the whole project.
    if (documentationFolder_) return {};
    auto listing = entries(folder);
    if (!listing) return std::unexpected(listing.error());
    if (listing->truncated) return fail(NotesFailure::tooLarge);
    std::vector<std::string> names;
    bool seen = false;
    for (const auto& n : listing->names) {
        if (!validName(n)) continue;
        if (n == replacing) seen = true;
        names.push_back(n);
    }
    // Saving an existing note does not add to the count, while a new name does: in a folder that
    // is exactly full, a save passes and a creation fails.
    if (names.size() + (seen ? 0 : 1) > maximumNotes) return fail(NotesFailure::tooLarge);
    // Starts from the new size and leaves out the file being replaced, so the sum is that of the
    // folder after the write. Sizes come from the directory entries; no note is read.
    std::uint64_t total = size;
    for (const auto& n : names) {
        if (n == replacing) continue;
        struct stat st {};
        if (::fstatat(folder, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return fail(NotesFailure::unsafePath);
        if (static_cast<std::uint64_t>(st.st_size) > maximumBytes) return fail(NotesFailure::tooLarge);
        total += static_cast<std::uint64_t>(st.st_size);
        if (total > maximumTotalBytes) return fail(NotesFailure::tooLarge);
    }
    return {};
}

NotesResult<ProjectNote> ProjectNotesStore::create(std::string_view title, std::optional<std::string> body) {
    std::lock_guard lock(mutex_);
    const std::string trimmed = VelmarCore::trimmingWhitespaceAndNewlines(title);
    // The title becomes a heading line and part of a file name, so it must be a single line. Its
    // length is counted in characters as the reader sees them, after trimming.
    if (trimmed.empty() || VelmarCore::graphemeCount(trimmed) > 180 || trimmed.find('\n') != std::string::npos)
        return fail(NotesFailure::invalidTitle);
    const std::string text = body ? *body : "# " + trimmed + "\n\n";
    if (auto valid = validateBody(text); !valid) return std::unexpected(valid.error());
    auto folder = documentFolder(true);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return fail(NotesFailure::unavailable);
    const int fd = (*folder)->get();
    const std::string stem = titleStem(trimmed);
    auto listing = entries(fd);
    if (!listing) return std::unexpected(listing.error());
    if (listing->truncated) return fail(NotesFailure::tooLarge);
    std::string name = stem + ".md";
    const bool taken = std::find(listing->names.begin(), listing->names.end(), name) != listing->names.end();
    // A note always gets a random part; documentation gets one only when the plain name is in use.
    // The stem "plan" becomes "plan.md" in a free documentation folder, and otherwise something
    // like "plan-1a2b3c4d.md".
    if (!documentationFolder_ || taken)
        name = stem + "-" + VelmarCore::UUID::random().lowercaseString().substr(0, 8) + ".md";
    if (auto budget = checkBudget(fd, name, text.size()); !budget) return std::unexpected(budget.error());
    // Exclusive, because another program can take the name after the listing; creation then fails
    // instead of overwriting that file.
    if (auto written = atomicWrite(text, name, fd, true); !written) return std::unexpected(written.error());
    return document(fd, name, false);
}

// Deletes a hidden file only when its text is known to be held elsewhere: either its version is in
// `safeVersions` or snapshot() has just stored it. A file that cannot be read or recorded stays on
// disk, so leftovers are possible but lost text is not.
void ProjectNotesStore::disposeHidden(int folder, const std::string& hidden, std::string_view name,
                                      const std::set<std::string>& safeVersions) const {
    auto held = bytes(folder, hidden, fileLimit());
    if (!held) {
        if (!held.error().is(NotesFailure::missing))
            log().notice("a hidden file of a save is left in place: " + hidden);
        return;
    }
    // The history is written only for an unknown version, because a known one ends the condition
    // before snapshot() is called.
    if (!safeVersions.contains(noteVersion(held->data)) && !snapshot(name, held->data)) {
        log().notice("another writer's text stays under a hidden name: " + hidden);
        return;
    }
    ::unlinkat(folder, hidden.c_str(), 0);
}

// Swaps the new text with the note in one step, and then examines what was displaced. A plain
// rename would destroy a change made just before it; after an exchange that change still exists
// under the hidden name. The caller must already have recorded the expected version in the
// history, because it is deleted here on success.
NotesResult<void> ProjectNotesStore::replaceNote(std::string_view data, std::string_view name,
                                                 std::string_view expectedVersion, int folder) {
    const std::string exchangeName = hiddenName(".exchange-");
    const std::string target(name);
    const std::string newVersion = noteVersion(data);
    const std::set<std::string> ours{newVersion};
    if (auto written = atomicWrite(data, exchangeName, folder, true); !written) return written;
    // The note is untouched so far, so a failure here or a changed version only requires removing
    // this save's own hidden file.
    auto current = document(folder, name, false);
    if (!current) {
        disposeHidden(folder, exchangeName, name, ours);
        return std::unexpected(current.error());
    }
    if (current->version != expectedVersion) {
        disposeHidden(folder, exchangeName, name, ours);
        return fail(NotesFailure::conflict);
    }
    reach(StorePoint::beforeExchange);
    if (!VelmarPlatform::exchange(folder, target.c_str(), exchangeName.c_str(), ".exchange-")) {
        // Whatever a failed exchange left under the hidden name is kept
        // unless it is this save's own bytes or already in the history.
        disposeHidden(folder, exchangeName, name, {newVersion, std::string(expectedVersion)});
        return fail(NotesFailure::conflict);
    }
    reach(StorePoint::afterExchange);
    // The displaced bytes show what the exchange really replaced, which the check before it could
    // not promise.
    auto displaced = bytes(folder, exchangeName, fileLimit());
    if (!displaced) {
        // What was displaced cannot be judged, so it goes back to its place. If that fails too, it
        // stays under the hidden name and nothing is deleted.
        if (VelmarPlatform::exchange(folder, target.c_str(), exchangeName.c_str(), ".exchange-"))
            disposeHidden(folder, exchangeName, name, ours);
        return fail(NotesFailure::conflict);
    }
    const std::string displacedVersion = noteVersion(displaced->data);
    // Exactly the version the caller had read was replaced, and save() has already recorded it.
    if (displacedVersion == expectedVersion) {
        ::unlinkat(folder, exchangeName.c_str(), 0);
        return {};
    }
    // Another writer changed the note between the check and the exchange.
    if (auto recorded = snapshot(name, displaced->data); !recorded) return recorded;
    // The displaced text is in the history by now, so its version joins those that may be deleted
    // below.
    auto now = document(folder, name, false);
    if (!now) return std::unexpected(now.error());
    const std::set<std::string> safe{newVersion, displacedVersion, std::string(expectedVersion)};
    // Only this save's own text is taken out again. If the note already holds something newer,
    // swapping would put older text over it.
    if (now->version == newVersion) {
        reach(StorePoint::beforeSwapBack);
        // Put the other writer's text back where it was.
        (void)VelmarPlatform::exchange(folder, target.c_str(), exchangeName.c_str(), ".exchange-");
    }
    // Looks at the hidden file afresh: after the swap it normally holds this save's text, but a
    // write during the swap could have left something else there, which is then recorded or kept.
    disposeHidden(folder, exchangeName, name, safe);
    return fail(NotesFailure::conflict);
}

// The sequence is: compare the version, record the old text, compare again, exchange, record the
// new text, read back. A conflict means that the caller must read the note again; its body is not
// merged with the other text.
NotesResult<ProjectNote> ProjectNotesStore::save(std::string_view name, std::string_view body,
                                                 std::string_view expectedVersion) {
    std::lock_guard lock(mutex_);
    if (!validName(name)) return fail(NotesFailure::unsafePath);
    if (auto valid = validateBody(body); !valid) return std::unexpected(valid.error());
    auto folder = documentFolder(true);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return fail(NotesFailure::unavailable);
    const int fd = (*folder)->get();
    auto current = document(fd, name, false);
    if (!current || current->version != expectedVersion) return fail(NotesFailure::conflict);
    // Nothing is written for an unchanged body, so the file's time and the history stay as they
    // are. The pin is filled in here because the note was read without it.
    if (current->body == body) {
        auto pins = pinned();
        if (!pins) return std::unexpected(pins.error());
        current->pinned = pins->contains(std::string(name));
        return *current;
    }
    if (auto budget = checkBudget(fd, name, body.size()); !budget) return std::unexpected(budget.error());
    // Must come before the exchange, as replaceNote() deletes the old file once it is displaced. A
    // failure here stops the save while the note is still unchanged.
    if (auto recorded = snapshot(name, current->body); !recorded) return std::unexpected(recorded.error());
    // Recording the history reads and writes several files, which gives other writers time; this
    // second look catches most changes before anything is exchanged.
    auto again = document(fd, name, false);
    if (!again || again->version != expectedVersion) return fail(NotesFailure::conflict);
    reach(StorePoint::afterVersionCheck);
    if (auto replaced = replaceNote(body, name, expectedVersion, fd); !replaced)
        return std::unexpected(replaced.error());
    const std::string newVersion = noteVersion(body);
    // Saving A, then B, then C leaves each of them once in the history: the next save records its
    // old text too, but finds it already there as the newest.
    if (auto recorded = snapshot(name, body); !recorded) return std::unexpected(recorded.error());
    auto pins = pinned();
    if (!pins) return std::unexpected(pins.error());
    auto written = document(fd, name, pins->contains(std::string(name)));
    // What is returned is what the disk holds. If another writer has replaced the text since, the
    // caller gets a conflict, and the text just saved can be found in the history.
    if (!written || written->version != newVersion) return fail(NotesFailure::conflict);
    return *written;
}

NotesResult<void> ProjectNotesStore::remove(std::string_view name, std::string_view expectedVersion) {
    std::lock_guard lock(mutex_);
    if (!validName(name)) return fail(NotesFailure::missing);
    auto folder = documentFolder(false);
    if (!folder) return std::unexpected(folder.error());
    if (!*folder) return fail(NotesFailure::missing);
    const int fd = (*folder)->get();
    const std::string target(name);
    auto current = document(fd, name, false);
    if (!current) return std::unexpected(current.error());
    if (current->version != expectedVersion) return fail(NotesFailure::conflict);
    if (auto recorded = snapshot(name, current->body); !recorded) return recorded;
    const std::string moved = hiddenName(".delete-");
    // Moving the file aside first fixes what is being deleted: a program that now saves under the
    // old name makes a new file, which this removal does not touch.
    if (!VelmarPlatform::renameExclusively(fd, target.c_str(), fd, moved.c_str())) return fail(NotesFailure::conflict);
    reach(StorePoint::afterDeleteMoveAside);
    auto putBack = [&] {
        // A new file under the name wins; the moved one's text is in the history.
        if (!VelmarPlatform::renameExclusively(fd, moved.c_str(), fd, target.c_str()))
            disposeHidden(fd, moved, name, {});
    };
    // Read again under its hidden name, because it may have been changed between the first check
    // and the move.
    auto movedNote = document(fd, moved, false);
    if (!movedNote) {
        (void)VelmarPlatform::renameExclusively(fd, moved.c_str(), fd, target.c_str());
        return std::unexpected(movedNote.error());
    }
    // Does nothing if the text is the one recorded above; a text changed in between is stored
    // before it can be deleted.
    if (auto recorded = snapshot(name, movedNote->body); !recorded) {
        (void)VelmarPlatform::renameExclusively(fd, moved.c_str(), fd, target.c_str());
        return recorded;
    }
    // Someone else's change was caught in the move, so the file goes back under its name and the
    // caller has to decide again.
    if (movedNote->version != expectedVersion) {
        putBack();
        return fail(NotesFailure::conflict);
    }
    if (::unlinkat(fd, moved.c_str(), 0) != 0) {
        putBack();
        return fail(NotesFailure::unavailable);
    }
    // Using the present time also turns away an autosave of the removed note that was made before
    // now but arrives later.
    return clearDraftLocked(name, VelmarCore::Date::fromUnixSeconds(nowSeconds()));
}

}  // namespace VelmarNotes
