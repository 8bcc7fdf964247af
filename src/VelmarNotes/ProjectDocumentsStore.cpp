/*
 * Splits work between one ProjectNotesStore for notes and one for each documentation folder. A
 * call on a single existing document goes through location(), runs in that folder's store under
 * the local name, and any record that comes back gets its project-wide identifier again. Calls
 * over the whole project walk folders first. indexedFolders() and snapshot() turn what they cannot
 * read into issues, while recoveryFolders(), drafts() and archivedTopics() fail as a whole, so
 * that a partial result is not taken for a complete one. list(), hasNotes() and the limits in
 * create() all rest on snapshot().
 */
#include "VelmarNotes/ProjectDocumentsStore.h"

#include <algorithm>

#include "VelmarCore/NaturalOrder.h"
#include "VelmarNotes/DocumentPath.h"
#include "VelmarNotes/NoteMarkdown.h"
#include "VelmarPlatform/Base64.h"

namespace VelmarNotes {

namespace {

using Reason = ProjectDocumentIssue::Reason;

// Empty pieces are dropped, so "a//b/" gives "a" and "b", and "" gives an empty list. The length
// of the result is therefore also the folder's depth below "docs/", which both folder walks use.
std::vector<std::string> components(std::string_view folder) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= folder.size()) {
        auto slash = folder.find('/', start);
        if (slash == std::string_view::npos) slash = folder.size();
        if (slash > start) out.emplace_back(folder.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// The empty folder is "docs/" itself and must not yield "docs//": "" gives "docs/" and "a/b" gives
// "docs/a/b/".
std::string prefix(const std::string& folder) { return folder.empty() ? "docs/" : "docs/" + folder + "/"; }

// The scans that collect issues ask this first: a cancelled scan must end with an error, not go on
// as if one folder had been unreadable.
bool isCancelled(const NotesError& e) { return e.kind == NotesError::Kind::cancelled; }

}  // namespace

bool documentOrder(const ProjectNote& a, const ProjectNote& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (int order = VelmarCore::localizedStandardCompare(a.title, b.title); order != 0) return order < 0;
    // Titles can be equal in different folders. The path settles those ties, so the order does not
    // depend on which folder was scanned first.
    return a.relativePath() < b.relativePath();
}

// notes_ is built from root_ and clock_, so those two must stay declared before it in the class.
// They are copied, not moved on, because docs() needs them again for each store it makes.
ProjectDocumentsStore::ProjectDocumentsStore(std::filesystem::path projectRoot, VelmarPlatform::WallClock clock)
    : root_(std::move(projectRoot)),
      clock_(std::move(clock)),
      notes_(std::make_unique<ProjectNotesStore>(root_, clock_)) {}

// The reference stays good after the lock is released: the map owns the stores through pointers
// and no entry is ever erased. Lookup and insertion share one lock, so two threads asking for the
// same folder get the same store. The empty folder gives an empty component list, which still
// selects the constructor for documentation and so means "docs/", not the notes.
ProjectNotesStore& ProjectDocumentsStore::docs(std::string_view folder) {
    std::lock_guard lock(mutex_);
    auto found = documentation_.find(folder);
    if (found != documentation_.end()) return *found->second;
    auto store = std::make_unique<ProjectNotesStore>(root_, components(folder), clock_);
    auto& ref = *store;
    documentation_.emplace(std::string(folder), std::move(store));
    return ref;
}

// No folder and an empty folder differ: "a.md" with none stays "a.md", with "" it becomes
// "docs/a.md", and with "x/y" it becomes "docs/x/y/a.md".
std::string ProjectDocumentsStore::identifier(std::string_view name, const std::optional<std::string>& folder) {
    if (!folder) return std::string(name);
    return prefix(*folder) + std::string(name);
}

ProjectNote ProjectDocumentsStore::mapped(const ProjectNote& note, const std::optional<std::string>& folder) {
    return ProjectNote(identifier(note.fileName, folder), note.body, note.version, note.modified, note.pinned);
}

// The inverse of identifier(). For the path "docs/x/y/a.md" the parts are "docs", "x", "y" and
// "a.md"; the loop leaves out the first and the last, giving folder "x/y" and name "a.md". For
// "docs/a.md" the loop does not run and the folder is "", which is set, unlike the missing folder
// of a note. The store pointer is borrowed and must not outlive this object.
NotesResult<ProjectDocumentsStore::Location> ProjectDocumentsStore::location(std::string_view id) {
    auto path = ProjectDocumentPath::relativePath(id);
    if (!path) return fail(NotesFailure::unsafePath);
    if (!id.starts_with("docs/")) return Location{notes_.get(), std::string(id), std::nullopt};
    auto parts = components(*path);
    std::string folder;
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (!folder.empty()) folder += '/';
        folder += parts[i];
    }
    return Location{&docs(folder), parts.back(), folder};
}

// Walks depth first with its own stack and fails only when cancelled. The result holds "" even
// when "docs/" does not exist, because a folder is entered in the list before it is read.
NotesResult<ProjectDocumentsStore::FolderScan> ProjectDocumentsStore::indexedFolders(std::stop_token stop) {
    FolderScan scan;
    std::vector<std::string> stack{""};
    while (!stack.empty()) {
        if (stop.stop_requested()) return std::unexpected(NotesError::cancelled());
        auto folder = std::move(stack.back());
        stack.pop_back();
        // Checked only when another folder is waiting, so exactly 256 folders raise no issue and a
        // 257th does.
        if (scan.folders.size() >= maximumFolders) {
            scan.issues.push_back({"docs/", Reason::scanLimit, std::nullopt});
            break;
        }
        scan.folders.push_back(folder);
        auto listing = docs(folder).indexedSubdirectories();
        if (!listing) {
            if (isCancelled(listing.error())) return std::unexpected(listing.error());
            scan.issues.push_back({prefix(folder), Reason::unavailable, std::nullopt});
            continue;
        }
        if (listing->truncated) scan.issues.push_back({prefix(folder), Reason::scanLimit, std::nullopt});
        // A folder 16 levels deep is itself kept, but its subfolders are not entered. The issue is
        // raised only if it has some, since otherwise nothing was left out.
        if (components(folder).size() >= maximumDepth) {
            if (!listing->folders.empty()) scan.issues.push_back({prefix(folder), Reason::scanLimit, std::nullopt});
            continue;
        }
        // Pushed in reverse so that they are popped in name order, which fixes which folders are
        // reached before the folder limit.
        for (auto it = listing->folders.rbegin(); it != listing->folders.rend(); ++it)
            stack.push_back(folder.empty() ? *it : folder + "/" + *it);
    }
    // The walk order is not the sorted order: with "a", "a/b" and "a-b" the walk meets "a/b"
    // second, but '-' sorts before '/', so "a-b" comes second here.
    std::sort(scan.folders.begin(), scan.folders.end());
    return scan;
}

// Walks the tree of drafts and history, not "docs/" itself, so a folder whose documents have been
// deleted is still found.
NotesResult<std::vector<std::string>> ProjectDocumentsStore::recoveryFolders(std::stop_token stop) {
    std::vector<std::string> folders;
    std::vector<std::string> stack{""};
    while (!stack.empty()) {
        if (stop.stop_requested()) return std::unexpected(NotesError::cancelled());
        auto folder = std::move(stack.back());
        stack.pop_back();
        // Both limits are errors here and not issues: a shortened list would silently hide drafts
        // or archived topics. A depth of 16 is accepted and 17 is refused, the same reach as
        // indexedFolders().
        if (folders.size() >= maximumFolders) return fail(NotesFailure::tooLarge);
        auto depth = components(folder).size();
        if (depth > maximumDepth) return fail(NotesFailure::tooLarge);
        folders.push_back(folder);
        auto listing = docs(folder).subdirectories(true);
        if (!listing) return std::unexpected(listing.error());
        for (auto it = listing->rbegin(); it != listing->rend(); ++it)
            stack.push_back(folder.empty() ? *it : folder + "/" + *it);
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

NotesResult<ProjectDocumentsSnapshot> ProjectDocumentsStore::snapshot(std::stop_token stop) {
    auto scan = indexedFolders(stop);
    if (!scan) return std::unexpected(scan.error());
    ProjectDocumentsSnapshot result;
    result.folders = std::move(scan->folders);
    result.issues = std::move(scan->issues);

    struct Source {
        ProjectNotesStore* store;
        std::string prefix;
        std::optional<std::string> folder;
    };
    // The notes come first and so have first claim on the shared limits. Their issues carry
    // notesPrefix, although the identifier of a note is its bare name.
    std::vector<Source> sources{{notes_.get(), std::string(ProjectDocumentPath::notesPrefix), std::nullopt}};
    for (const auto& f : result.folders) sources.push_back({&docs(f), prefix(f), f});

    std::uint64_t total = 0;
    bool full = false;
    for (const auto& source : sources) {
        if (full) break;
        if (stop.stop_requested()) return std::unexpected(NotesError::cancelled());
        auto indexed = source.store->indexedDocuments(stop);
        if (!indexed) {
            if (isCancelled(indexed.error())) return std::unexpected(indexed.error());
            result.issues.push_back({source.prefix, Reason::unavailable, std::nullopt});
            continue;
        }
        // A store reports a problem with its whole folder under an empty path, which becomes the
        // folder's own prefix here.
        for (auto& issue : indexed->issues) {
            issue.path = source.prefix + issue.path;
            result.issues.push_back(std::move(issue));
        }
        for (const auto& document : indexed->documents) {
            // The first document that does not fit ends the whole scan and is named in one issue;
            // later ones are not tried even if they are smaller. The outer loop sees the flag and
            // reads no further folder.
            if (result.documents.size() >= maximumDocuments || total + document.body.size() > maximumTotalBytes) {
                result.issues.push_back({source.prefix + document.fileName, Reason::scanLimit, std::nullopt});
                full = true;
                break;
            }
            total += document.body.size();
            result.documents.push_back(mapped(document, source.folder));
        }
    }
    std::stable_sort(result.documents.begin(), result.documents.end(), documentOrder);
    return result;
}

// Documentation counts as well as notes, but only documents that could be read do. It costs a full
// snapshot, bodies included.
NotesResult<bool> ProjectDocumentsStore::hasNotes(std::stop_token stop) {
    auto shot = snapshot(stop);
    if (!shot) return std::unexpected(shot.error());
    return !shot->documents.empty();
}

NotesResult<std::vector<std::string>> ProjectDocumentsStore::documentationFolders(std::stop_token stop) {
    auto scan = indexedFolders(stop);
    if (!scan) return std::unexpected(scan.error());
    return std::move(scan->folders);
}

NotesResult<std::vector<ProjectNote>> ProjectDocumentsStore::list(std::stop_token stop) {
    auto shot = snapshot(stop);
    if (!shot) return std::unexpected(shot.error());
    return std::move(shot->documents);
}

NotesResult<ProjectNote> ProjectDocumentsStore::read(std::string_view id) {
    auto where = location(id);
    if (!where) return std::unexpected(where.error());
    auto note = where->store->read(where->name);
    if (!note) return std::unexpected(note.error());
    return mapped(*note, where->folder);
}

NotesResult<ProjectNote> ProjectDocumentsStore::create(std::string_view title, std::optional<std::string> body,
                                                       ProjectDocumentSource source, std::string_view folder) {
    // The totals are taken from a fresh snapshot. If that scan hit a limit, its totals are too low
    // to judge by, so creation is refused rather than risk passing the limit.
    auto shot = snapshot();
    if (!shot) return std::unexpected(shot.error());
    if (std::any_of(shot->issues.begin(), shot->issues.end(),
                    [](const auto& i) { return i.reason == Reason::scanLimit; }) ||
        shot->documents.size() >= maximumDocuments)
        return fail(NotesFailure::tooLarge);
    // Without a body the folder store writes "# ", the title and two line ends, which is the title
    // plus 4 bytes: 8 for "Plan". The store trims the title first, so this can only be too high.
    std::uint64_t total = body ? body->size() : title.size() + 4;
    for (const auto& d : shot->documents) total += d.body.size();
    if (total > maximumTotalBytes) return fail(NotesFailure::tooLarge);
    if (source == ProjectDocumentSource::notes) return notes_->create(title, std::move(body));
    // Checked before docs() is called, so a refused path leaves no store behind in the map. The
    // empty folder is let through because it means "docs/" itself.
    if (!folder.empty() && !ProjectDocumentPath::validFolder(folder)) return fail(NotesFailure::unsafePath);
    auto created = docs(folder).create(title, std::move(body));
    if (!created) return std::unexpected(created.error());
    return mapped(*created, std::string(folder));
}

NotesResult<ProjectNote> ProjectDocumentsStore::save(std::string_view id, std::string_view body,
                                                     std::string_view expectedVersion) {
    auto where = location(id);
    if (!where) return std::unexpected(where.error());
    auto saved = where->store->save(where->name, body, expectedVersion);
    if (!saved) return std::unexpected(saved.error());
    return mapped(*saved, where->folder);
}

NotesResult<void> ProjectDocumentsStore::remove(std::string_view id, std::string_view expectedVersion) {
    auto where = location(id);
    if (!where) return std::unexpected(where.error());
    return where->store->remove(where->name, expectedVersion);
}

NotesResult<void> ProjectDocumentsStore::setPinned(std::string_view id, bool value) {
    auto where = location(id);
    if (!where) return std::unexpected(where.error());
    return where->store->setPinned(where->name, value);
}

NotesResult<void> ProjectDocumentsStore::saveDraft(const NoteDraft& draft) {
    auto where = location(draft.fileName);
    if (!where) return std::unexpected(where.error());
    // The draft goes on under its local name, since the folder store refuses any name with a slash
    // in it.
    auto local = draft;
    local.fileName = where->name;
    return where->store->saveDraft(local);
}

NotesResult<std::vector<NoteDraft>> ProjectDocumentsStore::drafts(std::stop_token stop) {
    auto own = notes_->drafts();
    if (!own) return std::unexpected(own.error());
    auto result = std::move(*own);
    auto folders = recoveryFolders(stop);
    if (!folders) return std::unexpected(folders.error());
    for (const auto& folder : *folders) {
        if (stop.stop_requested()) return std::unexpected(NotesError::cancelled());
        auto found = docs(folder).drafts();
        if (!found) return std::unexpected(found.error());
        for (auto& d : *found) {
            d.fileName = identifier(d.fileName, folder);
            result.push_back(std::move(d));
        }
        // Checked after each folder has been added. The list of folders always has at least "", so
        // the notes' own drafts are counted against the limit too.
        if (result.size() > maximumDrafts) return fail(NotesFailure::tooLarge);
    }
    return result;
}

NotesResult<void> ProjectDocumentsStore::clearDraft(std::string_view id) {
    auto where = location(id);
    if (!where) return std::unexpected(where.error());
    // The present time is the cut-off the folder store remembers: a draft saved up to now that
    // arrives late is dropped instead of bringing the cleared text back.
    return where->store->clearDraft(where->name, VelmarCore::Date::fromUnixSeconds(VelmarPlatform::now(clock_)));
}

NotesResult<void> ProjectDocumentsStore::reconcileDraft(std::string_view id, std::string_view savedBody,
                                                        std::string_view oldVersion, std::string_view newVersion) {
    auto where = location(id);
    if (!where) return std::unexpected(where.error());
    return where->store->reconcileDraft(where->name, savedBody, oldVersion, newVersion);
}

NotesResult<std::vector<NoteRevision>> ProjectDocumentsStore::history(std::string_view id) {
    auto where = location(id);
    if (!where) return std::unexpected(where.error());
    auto revisions = where->store->history(where->name);
    if (!revisions) return std::unexpected(revisions.error());
    for (auto& r : *revisions) r.fileName = std::string(id);
    return revisions;
}

NotesResult<void> ProjectDocumentsStore::recordRevision(const ProjectNote& note) {
    auto where = location(note.fileName);
    if (!where) return std::unexpected(where.error());
    return where->store->recordRevision(note.renamed(where->name));
}

NotesResult<std::vector<std::string>> ProjectDocumentsStore::archivedTopics(std::stop_token stop) {
    auto own = notes_->archivedTopics();
    if (!own) return std::unexpected(own.error());
    auto result = std::move(*own);
    auto folders = recoveryFolders(stop);
    if (!folders) return std::unexpected(folders.error());
    for (const auto& folder : *folders) {
        if (stop.stop_requested()) return std::unexpected(NotesError::cancelled());
        auto found = docs(folder).archivedTopics();
        if (!found) return std::unexpected(found.error());
        for (auto& name : *found) result.push_back(identifier(name, folder));
        if (result.size() > maximumTopics) return fail(NotesFailure::tooLarge);
    }
    std::sort(result.begin(), result.end());
    return result;
}

NotesResult<std::string> ProjectDocumentsStore::render(std::string_view markdown, std::string_view documentPath,
                                                       std::stop_token stop) {
    auto references = NoteMarkdown::imageReferences(markdown);
    // References past the 32nd are not looked up, so they get no entry in the image map.
    if (references.size() > maximumImages) references.resize(maximumImages);
    std::map<std::string, std::string, std::less<>> images;
    std::uint64_t total = 0;
    for (const auto& reference : references) {
        if (stop.stop_requested()) return std::unexpected(NotesError::cancelled());
        auto resolved = ProjectDocumentPath::resolve(reference, documentPath);
        if (!resolved) continue;
        auto mime = ProjectDocumentPath::imageMIME(resolved->path);
        if (!mime) continue;
        // Any folder store would do, because imageBytes() starts at the project root and not at
        // the store's folder. A missing or unreadable image is skipped and does not stop the
        // preview.
        auto bytes = notes_->imageBytes(resolved->path);
        if (!bytes) continue;
        // Ends the loop, so smaller images after this one are not tried. The limit counts raw
        // bytes; Base64 makes 4 characters of 3 bytes, so the full 20971520 bytes become about 28
        // million characters in the page.
        if (total + bytes->size() > maximumImageBytes) break;
        total += bytes->size();
        // Keyed by the reference as it is written in the text, not by the resolved path, so two
        // spellings of one image are read and counted twice.
        images[reference] = "data:" + *mime + ";base64," + VelmarPlatform::base64Encode(*bytes);
    }
    return NoteMarkdown::html(markdown, std::string(documentPath), images);
}

}  // namespace VelmarNotes
