#pragma once
// The Markdown files of one folder of a project (".velmarix/notes" or a
// folder below "docs"), which agents and editors change at any moment. Every
// change names the version its caller last read and is refused with
// `conflict` when the file moved on; text another writer put into a note
// ends in the file or in the note's history. Files are reached relative to
// folder descriptors, never through a link.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarNotes/NoteRecords.h"
#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarNotes {

struct IndexedDocuments {
    std::vector<ProjectNote> documents;
    std::vector<ProjectDocumentIssue> issues;
};

struct IndexedSubdirectories {
    std::vector<std::string> folders;
    bool truncated = false;
};

// Points inside the writing calls where a test lets another writer act.
enum class StorePoint {
    afterVersionCheck,       // save: the version read again, before the new content is written
    beforeExchange,          // the new content is in its hidden file, the version checked
    afterExchange,           // the new content is in place, the displaced one not read yet
    beforeSwapBack,          // another writer's text was displaced and is about to go back
    afterDeleteMoveAside,    // delete: the note is under its hidden name
};

class ProjectNotesStore {
public:
    static constexpr std::uint64_t maximumBytes = 524288;
    static constexpr std::uint64_t maximumDocumentationBytes = 2097152;
    static constexpr std::size_t maximumEntries = 2048;
    static constexpr std::size_t maximumNotes = 256;
    static constexpr std::uint64_t maximumTotalBytes = 16777216;
    static constexpr std::uint64_t maximumImageBytes = 10485760;
    static constexpr std::size_t keptRevisions = 30;

    explicit ProjectNotesStore(std::filesystem::path projectRoot, VelmarPlatform::WallClock clock = {});
    ProjectNotesStore(std::filesystem::path projectRoot, std::vector<std::string> documentationFolder,
                      VelmarPlatform::WallClock clock = {});

    const std::filesystem::path& root() const { return root_; }
    const std::optional<std::vector<std::string>>& documentationFolder() const { return documentationFolder_; }
    std::uint64_t fileLimit() const { return documentationFolder_ ? maximumDocumentationBytes : maximumBytes; }

    // The note-name rule.
    static bool validName(std::string_view name);

    NotesResult<bool> hasNotes();
    NotesResult<std::vector<ProjectNote>> list();
    NotesResult<IndexedDocuments> indexedDocuments(std::stop_token stop = {});
    NotesResult<ProjectNote> read(std::string_view name);

    NotesResult<ProjectNote> create(std::string_view title, std::optional<std::string> body = std::nullopt);
    NotesResult<ProjectNote> save(std::string_view name, std::string_view body, std::string_view expectedVersion);
    NotesResult<void> remove(std::string_view name, std::string_view expectedVersion);

    NotesResult<void> setPinned(std::string_view name, bool value);
    NotesResult<void> saveDraft(const NoteDraft& draft);
    NotesResult<std::vector<NoteDraft>> drafts();
    NotesResult<void> clearDraft(std::string_view name, VelmarCore::Date olderThan);
    NotesResult<void> reconcileDraft(std::string_view name, std::string_view savedBody, std::string_view oldVersion,
                                     std::string_view newVersion);
    NotesResult<std::vector<NoteRevision>> history(std::string_view name);
    NotesResult<void> recordRevision(const ProjectNote& note);
    NotesResult<std::vector<std::string>> archivedTopics();

    NotesResult<std::vector<std::string>> subdirectories(bool recovery);
    NotesResult<IndexedSubdirectories> indexedSubdirectories();
    NotesResult<std::string> imageBytes(std::string_view relativePath);

    // Runs at each point; for tests.
    void setTestSeam(std::function<void(StorePoint)> seam);

private:
    using Descriptor = VelmarPlatform::FileDescriptor;
    struct Entries {
        std::vector<std::string> names;
        bool truncated = false;
    };
    struct Bytes {
        std::string data;
        VelmarCore::Date modified;
    };

    NotesResult<std::optional<Descriptor>> directory(const std::vector<std::string>& components, bool create) const;
    NotesResult<std::optional<Descriptor>> child(int folder, std::string_view name, bool create) const;
    NotesResult<std::optional<Descriptor>> documentFolder(bool create) const;
    NotesResult<std::optional<Descriptor>> metadata(bool create) const;
    NotesResult<Entries> entries(int folder) const;
    NotesResult<Bytes> bytes(int folder, std::string_view name, std::uint64_t limit) const;
    NotesResult<ProjectNote> document(int folder, std::string_view name, bool pinned) const;
    NotesResult<void> validateBody(std::string_view body) const;
    NotesResult<void> atomicWrite(std::string_view data, std::string_view name, int folder, bool exclusive) const;
    NotesResult<std::set<std::string>> pinned() const;
    NotesResult<void> snapshot(std::string_view name, std::string_view body) const;
    NotesResult<void> checkBudget(int folder, std::string_view replacing, std::uint64_t bytes) const;
    NotesResult<void> replaceNote(std::string_view data, std::string_view name, std::string_view expectedVersion,
                                  int folder);
    // Removes a hidden file of a save once its text is safe: this save's own
    // bytes or a version already in the history; anything else is recorded
    // first, and left where it is when that fails.
    void disposeHidden(int folder, const std::string& hidden, std::string_view name,
                       const std::set<std::string>& safeVersions) const;
    NotesResult<void> clearDraftLocked(std::string_view name, VelmarCore::Date olderThan);
    NotesResult<void> saveDraftLocked(const NoteDraft& draft);
    std::uint64_t draftLimit() const { return fileLimit() * 6 + 4096; }
    double nowSeconds() const { return VelmarPlatform::now(clock_); }
    void reach(StorePoint point) const {
        if (seam_) seam_(point);
    }

    std::filesystem::path root_;
    std::optional<std::vector<std::string>> documentationFolder_;
    VelmarPlatform::WallClock clock_;
    std::map<std::string, VelmarCore::Date, std::less<>> clearedDrafts_;
    std::function<void(StorePoint)> seam_;
    std::mutex mutex_;
};

}  // namespace VelmarNotes
