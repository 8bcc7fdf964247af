#pragma once
// One file that a terminal text hook opened in the notes pane, anywhere on
// disk. Whether it may be opened and edited is decided once, at creation;
// afterwards it is read without following any link, saved over the version
// its caller read through an exchange of the old and the new file, and its
// unsaved text is kept as a private draft. Text another writer put into the
// file is never removed by a save: it stays in the file or under a hidden
// ".velmar-note-" name beside it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarNotes/NoteRecords.h"
#include "VelmarPlatform/Clock.h"

namespace VelmarNotes {

// Points inside a save where a test lets another writer act.
enum class HookStorePoint {
    afterVersionCheck,  // the file read and checked, nothing written yet
    beforeExchange,     // the new bytes in their hidden file, the version checked again
    afterExchange,      // exchanged, the displaced bytes not read yet
    beforeSwapBack,     // another writer's text was displaced and is about to go back
};

class NotesTextHookStore {
public:
    static constexpr std::uint64_t maximumBytes = 16777216;
    static constexpr std::uint64_t maximumDraftBytes = 6 * maximumBytes + 4096;
    static constexpr std::size_t readChunk = 16384;
    static constexpr std::string_view temporaryPrefix = ".velmar-note-";

    // "md", "markdown" or "txt" in any case.
    static bool supportedExtension(const std::filesystem::path& file);
    // The drafts' folder when the caller names none.
    static std::filesystem::path defaultRecoveryDirectory();

    static NotesResult<std::shared_ptr<NotesTextHookStore>> make(
        const std::filesystem::path& url, bool editable, const std::vector<std::filesystem::path>& editableRoots,
        std::optional<std::filesystem::path> recoveryDirectory = std::nullopt, VelmarPlatform::WallClock clock = {});

    const std::filesystem::path& url() const { return url_; }
    bool editable() const { return editable_; }
    const std::filesystem::path& root() const { return root_; }
    const std::vector<std::string>& components() const { return components_; }
    const std::filesystem::path& recovery() const { return recovery_; }

    NotesResult<ProjectNote> read();
    // `body` has LF line ends; the file's CR LF and byte-order mark come back.
    NotesResult<ProjectNote> save(std::string_view body, std::string_view expectedVersion);
    NotesResult<std::optional<NoteDraft>> draft();
    NotesResult<void> saveDraft(std::string_view body, std::string_view baseVersion);
    NotesResult<void> clearDraft();

    void setTestSeam(std::function<void(HookStorePoint)> seam);

private:
    struct FileRead {
        ProjectNote note;
        mode_t mode = 0;
        bool crlf = false;
        bool bom = false;
        std::string bytes;
    };
    NotesTextHookStore() = default;
    NotesResult<int> parent() const;
    NotesResult<FileRead> readIn(int folder, const std::string& name) const;
    void reach(HookStorePoint point) const {
        if (seam_) seam_(point);
    }

    std::filesystem::path url_;
    bool editable_ = false;
    std::filesystem::path root_;
    std::vector<std::string> components_;
    std::filesystem::path recoveryDirectory_;
    std::filesystem::path recovery_;
    VelmarPlatform::WallClock clock_;
    std::function<void(HookStorePoint)> seam_;
    std::mutex mutex_;
};

}  // namespace VelmarNotes
