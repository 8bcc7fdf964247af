#pragma once
// The one implementation of the file rules: a folder opened and checked at
// every operation, whose files are reached only relative to that one
// descriptor. A private folder is a real folder (never a link) of the user
// with mode exactly 0700, and its files are regular files of the user with
// mode exactly 0600 and one link, never reached through a link; an ordinary
// folder (the data folder) keeps the default permissions and checks none of
// that. Writes go through a temporary file in the folder itself, flushed and
// renamed (or, exclusively, published without replacing). Nothing is repaired
// except temporary files that a crashed writer left behind.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarPlatform/Clock.h"
#include "VelmarPlatform/FileDescriptor.h"
#include "VelmarPlatform/FileSystem.h"

namespace VelmarPlatform {

// The forms of temporary names that writers use. Only these are ever swept.
enum class TemporaryNaming {
    lowercaseUUID,        // "<uuid in lower case>.tmp"
    hiddenUppercaseUUID,  // ".<UUID in upper case>"
    uppercaseUUID,        // "<UUID in upper case>.tmp"
};

std::string temporaryName(TemporaryNaming naming);
// True for a name of one of the forms above.
bool isTemporaryName(std::string_view name);

// A temporary file untouched for longer than this is a crashed writer's.
inline constexpr double leftoverAgeSeconds = 300;

struct FolderRules {
    bool isPrivate = true;
    bool create = true;          // create the folder, and missing parents, when absent
    mode_t creationMode = 0700;  // of the folders created
};

struct FileWriteOptions {
    mode_t mode = 0600;
    bool exclusive = false;    // create only: never replace an existing name
    bool synchronize = true;   // flush the file before and the folder after publishing
    TemporaryNaming temporary = TemporaryNaming::lowercaseUUID;
    // In a private folder a replaced file must itself be private; off where
    // the file's rules replace whatever stands under the name.
    bool checkExisting = true;
    // A failed flush of the folder after publishing fails the write (the new
    // content is in place by then); off, it is left to the next flush.
    bool reportFolderSync = false;
};

// One plain name inside a folder: not empty, not "." or "..", no slash,
// backslash or NUL.
bool validFileName(std::string_view name);

// A private folder's rule for the folder and for its files.
bool isPrivateFolderStatus(const struct stat& st);
bool isPrivateFileStatus(const struct stat& st, mode_t mode = 0600);
// Another program's entry that only the user may reach: owned by the user
// and granting nothing to group and others, whatever its exact mode.
bool isUserOnlyStatus(const struct stat& st);

// An advisory whole-file lock (flock), released when the value goes.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileDescriptor folder, FileDescriptor file) : folder_(std::move(folder)), file_(std::move(file)) {}
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();
    bool held() const { return file_.valid(); }
    void release();

private:
    FileDescriptor folder_;
    FileDescriptor file_;
};

class OpenFolder;
class StagedFile;

class Folder {
public:
    explicit Folder(std::filesystem::path root, FolderRules rules = {}, WallClock clock = {});

    const std::filesystem::path& root() const { return root_; }
    const FolderRules& rules() const { return rules_; }
    const WallClock& clock() const { return clock_; }

    // Creates the folder when the rules say so, opens it (a private one
    // without following a link) and checks it.
    std::expected<OpenFolder, FileError> open() const;

    // Each of these opens and checks the folder anew.
    std::expected<std::string, FileError> read(std::string_view name, std::uint64_t maximumBytes) const;
    std::expected<void, FileError> write(std::string_view name, std::string_view data,
                                         FileWriteOptions options = {}) const;
    std::expected<void, FileError> remove(std::string_view name) const;
    std::expected<FileLock, FileError> lock(std::string_view name, bool wait = false) const;
    std::expected<std::vector<std::string>, FileError> names(std::size_t maximum, bool sweep = false) const;
    // Removes the crashed writers' temporary files; the number removed.
    std::size_t sweepLeftovers() const;

private:
    std::filesystem::path root_;
    FolderRules rules_;
    WallClock clock_;
};

// An opened and checked folder; every operation is relative to its descriptor.
class OpenFolder {
public:
    OpenFolder(FileDescriptor fd, std::filesystem::path path, bool isPrivate, WallClock clock = {});

    int descriptor() const { return fd_.get(); }
    // Hands the descriptor over; the value is empty afterwards.
    int release() { return fd_.release(); }
    const std::filesystem::path& path() const { return path_; }
    bool isPrivate() const { return private_; }

    // The whole content of `name`, at most `maximumBytes`.
    std::expected<std::string, FileError> read(std::string_view name, std::uint64_t maximumBytes) const;
    std::expected<void, FileError> write(std::string_view name, std::string_view data,
                                         FileWriteOptions options = {}) const;
    // A replacing write whose rename waits for `StagedFile::publish`: the
    // target is checked and the temporary file written (and flushed) now.
    // Never exclusive.
    std::expected<StagedFile, FileError> stage(std::string_view name, std::string_view data,
                                               FileWriteOptions options = {}) const;
    // A missing name is success.
    std::expected<void, FileError> remove(std::string_view name) const;
    // Without `wait` a lock held by anyone else fails at once (lockHeld).
    std::expected<FileLock, FileError> lock(std::string_view name, bool wait = false) const;
    // Every entry but "." and "..", in the folder's order; more than `maximum`
    // fails with tooManyNames. With `sweep`, leftovers are removed, not listed.
    std::expected<std::vector<std::string>, FileError> names(std::size_t maximum, bool sweep = false) const;
    std::size_t sweepLeftovers() const;
    // Looks at `name` without following a link.
    std::expected<struct stat, FileError> status(std::string_view name) const;
    // Renames `name` to "<name>.refused-<UTC time>" without replacing anything;
    // the new name.
    std::expected<std::string, FileError> moveAside(std::string_view name) const;
    // The folder `name` in this one, opened without following a link and
    // checked as this one is; with `create` made 0700 when absent, the new
    // name made durable first (`folderUnavailable` when it cannot be made,
    // `writeFailed` when it cannot be made durable). A missing one without
    // `create` fails with `missing`.
    std::expected<OpenFolder, FileError> subfolder(std::string_view name, bool create) const;

private:
    friend class StagedFile;
    bool removeIfLeftover(const char* name, double now) const;
    int statFile(const std::string& name, struct stat& st) const;
    // The write's rule for what stands under the target name.
    std::expected<void, FileError> checkTarget(const std::string& target, const FileWriteOptions& options) const;
    // The temporary file with all of `data`, closed (and flushed when asked).
    std::expected<void, FileError> writeTemporary(const std::string& temporary, std::string_view data,
                                                  const FileWriteOptions& options) const;
    FileError error(int code, std::string_view what, std::string_view name, FileFault fault) const;

    FileDescriptor fd_;
    std::filesystem::path path_;
    bool private_;
    WallClock clock_;
};

// How `StagedFile::publish` flushes the folder after the rename: before it
// returns, or on a thread of its own for a caller that must not wait (the
// rename is already visible; only its durability follows a moment later).
enum class FolderFlush { wait, background };

// The second half of a staged write. Until published, the target is
// untouched and readers see the earlier file; dropped unpublished, the
// temporary file goes with it (a crash leaves it to the sweep).
class StagedFile {
public:
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Checks the target again and renames the file over it, then flushes the
    // folder; the file is gone afterwards whatever the outcome. Once only.
    std::expected<void, FileError> publish(FolderFlush flush = FolderFlush::wait);
    // Removes the temporary file; nothing is published.
    void discard();

private:
    friend class OpenFolder;
    StagedFile(OpenFolder folder, std::string target, std::string temporary, FileWriteOptions options);

    std::optional<OpenFolder> folder_;
    std::string target_;
    std::string temporary_;
    FileWriteOptions options_;
};

// Renames within or between folders without replacing the target: an
// exclusive rename, or a hard link and an unlink where the file system has no
// exclusive rename (EINVAL, ENOSYS). False with errno set.
bool renameExclusively(int fromFolder, const char* from, int toFolder, const char* to);
// The fallback alone: a hard link that fails when the target exists, then the
// unlink of the old name.
bool linkExclusively(int fromFolder, const char* from, int toFolder, const char* to);

// Swaps two names of one folder in one step (RENAME_EXCHANGE): afterwards `a`
// holds what `b` held and `b` what `a` held. Where the file system refuses
// the exchange (EINVAL, ENOSYS) it takes three renames that never replace
// anything: `b` to a fresh hidden name `hiddenPrefix` + an upper-case UUID,
// `a` to `b`, the hidden one to `a`. A failed step leaves every file under a
// name of its own and fails the call. False with errno set.
bool exchange(int folder, const char* a, const char* b, std::string_view hiddenPrefix);
// Test seam: while set, the exchange call answers the errno it returns
// (0: the real call), and `step` runs before each fallback rename (1 to 3).
struct ExchangeSeam {
    int (*exchangeErrno)() = nullptr;
    void (*beforeStep)(int step) = nullptr;
};
void setExchangeSeam(ExchangeSeam seam);

// Creates `name` in `folder` exclusively, never through a link, with exactly
// `mode`, writes all of `data` and, with `flush`, flushes it to disk.
std::expected<void, FileError> writeNewFile(int folder, const char* name, std::string_view data, mode_t mode,
                                            bool flush);
// fsync of an opened folder, so a rename or exchange in it is durable.
bool synchronizeFolder(int folder);

// One step into the folder `name` of `parent`, never through a link; with
// `create`, made with `mode` when absent. On failure the errno and whether
// it was the creation that failed.
struct FolderStepError {
    int code = 0;
    bool creating = false;
};
std::expected<FileDescriptor, FolderStepError> stepIntoFolder(int parent, const char* name, bool create,
                                                              mode_t mode);

// The whole of an opened file, at most `maximumBytes`: a larger one on disk
// fails with tooLarge, one growing past the cap while read with grewTooLarge.
std::expected<std::string, FileError> readOpened(int fd, const struct stat& st, std::uint64_t maximumBytes,
                                                 const std::filesystem::path& path);

}  // namespace VelmarPlatform
