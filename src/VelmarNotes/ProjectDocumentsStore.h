#pragma once
// All of a project's notes and documentation behind one set of calls: each
// document has one project-wide identifier (a bare name for a note, the
// project-relative path under "docs/" for documentation), and every call is
// handed to the folder store of the document's folder under the name that
// store knows. This store touches no file itself.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarNotes/NoteRecords.h"
#include "VelmarNotes/ProjectNotesStore.h"
#include "VelmarPlatform/Clock.h"

namespace VelmarNotes {

class ProjectDocumentsStore {
public:
    static constexpr std::size_t maximumFolders = 256;
    static constexpr std::size_t maximumDepth = 16;
    static constexpr std::size_t maximumDocuments = 1024;
    static constexpr std::uint64_t maximumTotalBytes = 33554432;
    static constexpr std::size_t maximumDrafts = 1024;
    static constexpr std::size_t maximumTopics = 1024;
    static constexpr std::size_t maximumImages = 32;
    static constexpr std::uint64_t maximumImageBytes = 20971520;

    explicit ProjectDocumentsStore(std::filesystem::path projectRoot, VelmarPlatform::WallClock clock = {});

    const std::filesystem::path& root() const { return root_; }

    NotesResult<bool> hasNotes(std::stop_token stop = {});
    NotesResult<std::vector<std::string>> documentationFolders(std::stop_token stop = {});
    NotesResult<std::vector<ProjectNote>> list(std::stop_token stop = {});
    NotesResult<ProjectDocumentsSnapshot> snapshot(std::stop_token stop = {});
    NotesResult<ProjectNote> read(std::string_view identifier);
    // `folder` is the path below "docs/" ("" for "docs/" itself); notes ignore it.
    NotesResult<ProjectNote> create(std::string_view title, std::optional<std::string> body,
                                    ProjectDocumentSource source, std::string_view folder);
    NotesResult<ProjectNote> save(std::string_view identifier, std::string_view body, std::string_view expectedVersion);
    NotesResult<void> remove(std::string_view identifier, std::string_view expectedVersion);
    NotesResult<void> setPinned(std::string_view identifier, bool value);
    NotesResult<void> saveDraft(const NoteDraft& draft);
    NotesResult<std::vector<NoteDraft>> drafts(std::stop_token stop = {});
    NotesResult<void> clearDraft(std::string_view identifier);
    NotesResult<void> reconcileDraft(std::string_view identifier, std::string_view savedBody,
                                     std::string_view oldVersion, std::string_view newVersion);
    NotesResult<std::vector<NoteRevision>> history(std::string_view identifier);
    NotesResult<void> recordRevision(const ProjectNote& note);
    NotesResult<std::vector<std::string>> archivedTopics(std::stop_token stop = {});
    // The preview page of `markdown`, the text of the document at
    // `documentPath`, with its images embedded.
    NotesResult<std::string> render(std::string_view markdown, std::string_view documentPath,
                                    std::stop_token stop = {});

    // The identifier of a record `name` of documentation folder `folder`
    // (none for a note).
    static std::string identifier(std::string_view name, const std::optional<std::string>& folder);

    // The folder store of documentation folder `folder`; made on first use
    // and kept, so that its record of cleared drafts lives as long as this.
    ProjectNotesStore& docs(std::string_view folder);
    ProjectNotesStore& notes() { return *notes_; }

private:
    struct Location {
        ProjectNotesStore* store;
        std::string name;
        std::optional<std::string> folder;
    };
    struct FolderScan {
        std::vector<std::string> folders;
        std::vector<ProjectDocumentIssue> issues;
    };

    NotesResult<Location> location(std::string_view identifier);
    NotesResult<FolderScan> indexedFolders(std::stop_token stop);
    NotesResult<std::vector<std::string>> recoveryFolders(std::stop_token stop);
    static ProjectNote mapped(const ProjectNote& note, const std::optional<std::string>& folder);

    std::filesystem::path root_;
    VelmarPlatform::WallClock clock_;
    std::unique_ptr<ProjectNotesStore> notes_;
    // Guards only the map; never held while a folder store works.
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<ProjectNotesStore>, std::less<>> documentation_;
};

// The documents' order in every list: pinned first, then by title as the
// file browser orders names, then by project-relative path.
bool documentOrder(const ProjectNote& a, const ProjectNote& b);

}  // namespace VelmarNotes
