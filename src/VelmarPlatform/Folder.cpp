/*
 * Reads, replaces, stages, locks and lists files through a descriptor of their folder, so the work
 * stays in that folder even if its path is renamed. Folder opens and checks the folder afresh for
 * each call, and OpenFolder does the work. A write runs checkTarget, writeTemporary and a rename;
 * stage stops before the rename, which StagedFile::publish does later unless discard removes the
 * temporary. In a private folder, reading, removing and locking demand a file that passes
 * isPrivateFileStatus. Temporaries left by a crash are recognised by name, owner and age, then
 * swept.
 */
#include "VelmarPlatform/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/Process.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarPlatform {
namespace {

const SystemLog& log() {
    static const SystemLog instance("local.dravenli.velmarix", "Files");
    return instance;
}

std::string uuidText(bool upper) {
    const auto bytes = randomUUIDBytes();
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all. A byte 0xA7 becomes "a7": the high half is 10, the low half 7.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// 8-4-4-4-12 hexadecimal digits of one case.
bool isUUIDText(std::string_view text, bool upper) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Eight digits fill places 0 to 7, so the first dash is at 8; each group of four then
        // moves the next one on by five.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
            continue;
        }
        bool digit = c >= '0' && c <= '9';
        // Mixed case fails, since uuidText writes one case throughout. An identifier that happens
        // to hold digits alone passes for either case.
        bool letter = upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
        if (!digit && !letter) return false;
    }
    return true;
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

FileError invalidName(const std::filesystem::path& folder, std::string_view name) {
    return fileErrorFromErrno(EINVAL, "invalid file name", folder / std::string(name), FileFault::invalidName);
}

// The copy shares its read position with the original, which is why both listing functions rewind
// before reading. When fcntl fails, the result is an invalid descriptor and errno is still set for
// the caller.
FileDescriptor duplicate(int fd) { return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

}  // namespace

// ---- names and rules ---------------------------------------------------------

std::string temporaryName(TemporaryNaming naming) {
    switch (naming) {
    case TemporaryNaming::lowercaseUUID: return uuidText(false) + ".tmp";
    case TemporaryNaming::hiddenUppercaseUUID: return "." + uuidText(true);
    case TemporaryNaming::uppercaseUUID: return uuidText(true) + ".tmp";
    }
    return uuidText(false) + ".tmp";
}

// Must accept each form temporaryName can produce, or leftovers of that form would never be swept.
// The lengths are 1 + 36 for the hidden form and 36 + 4 for those ending in ".tmp".
bool isTemporaryName(std::string_view name) {
    if (name.size() == 37 && name.front() == '.') return isUUIDText(name.substr(1), true);
    if (name.size() == 40 && name.ends_with(".tmp")) {
        auto id = name.substr(0, 36);
        return isUUIDText(id, false) || isUUIDText(id, true);
    }
    return false;
}

bool validFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length 3 keeps the zero byte in the set. A name with a zero inside would
    // otherwise pass and be cut short when handed on as a C string. Without a slash, a name cannot
    // lead out of the folder it is looked up in.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool isPrivateFolderStatus(const struct stat& st) {
    // An exact match, special bits included: 0750 fails, and so does 02700.
    return S_ISDIR(st.st_mode) && st.st_uid == currentUser() && (st.st_mode & 07777) == 0700;
}

bool isPrivateFileStatus(const struct stat& st, mode_t mode) {
    // The single link matters as much as the mode: a second hard link would keep the same content
    // reachable, and changeable, under another name.
    return S_ISREG(st.st_mode) && st.st_uid == currentUser() && (st.st_mode & 07777) == mode && st.st_nlink == 1;
}

// Looser than the private tests: the type is not looked at and any owner bits will do. 0600 and
// 0400 pass; 0640 fails, because 0640 & 0077 leaves 0040.
bool isUserOnlyStatus(const struct stat& st) { return st.st_uid == currentUser() && (st.st_mode & 0077) == 0; }

// Takes up where a partial write stopped: if 4 of 10 bytes went out, the next call starts at byte
// 4 with 6 left. Empty data succeeds without a system call.
bool FileDescriptor::writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that returns zero sets no errno, so one is given here for callers that build
        // their error from it; without it the loop could also spin forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> FileDescriptor::readUpTo(std::size_t limit) const {
    // The whole limit is allocated up front, so it should be a size the caller is willing to hold
    // in memory. With a limit of 10 and 6 bytes left in the file, the second read returns 0 and
    // the string is cut to 6. A limit of zero gives an empty string without reading.
    std::string bytes(limit, '\0');
    std::size_t total = 0;
    while (total < limit) {
        ssize_t n = ::read(fd_, bytes.data() + total, limit - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    bytes.resize(total);
    return bytes;
}

bool linkExclusively(int fromFolder, const char* from, int toFolder, const char* to) {
    // linkat never replaces: a taken name fails with EEXIST, which makes this a rename that cannot
    // overwrite. Until the unlink the file has two links, and a crash in between leaves both
    // names.
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0) return false;
    ::unlinkat(fromFolder, from, 0);
    return true;
}

bool renameExclusively(int fromFolder, const char* from, int toFolder, const char* to) {
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return true;
    // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call;
    // those two lead to the link way. Any other error, EEXIST included, is the real answer and
    // stays in errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    return linkExclusively(fromFolder, from, toFolder, to);
}

namespace {
// Both are null until setExchangeSeam stores a function. They are atomic because exchange may load
// them on one thread while another sets them.
std::atomic<int (*)()> exchangeErrnoSeam{nullptr};
std::atomic<void (*)(int)> exchangeStepSeam{nullptr};

void beforeExchangeStep(int step) {
    if (auto hook = exchangeStepSeam.load()) hook(step);
}

// Logs once per file system which way exchanges take there.
void noteExchangeWay(int folder, bool swapped) {
    static std::mutex mutex;
    static std::set<std::pair<unsigned long, bool>> seen;
    struct stat st {};
    if (::fstat(folder, &st) != 0) return;
    std::lock_guard lock(mutex);
    // The key is the device number with the way taken, so a file system where both ways occur is
    // noted once for each.
    if (!seen.insert({static_cast<unsigned long>(st.st_dev), swapped}).second) return;
    log().info(swapped ? "exchanges swap names in one step on this file system"
                       : "this file system cannot swap names; exchanges take three renames");
}
}  // namespace

void setExchangeSeam(ExchangeSeam seam) {
    exchangeErrnoSeam = seam.exchangeErrno;
    exchangeStepSeam = seam.beforeStep;
}

// Swaps what two names hold, in one step where the file system can. A seam that returns EINVAL or
// ENOSYS forces the three renames without trying the swap; any other nonzero value becomes the
// failure itself, with that errno.
bool exchange(int folder, const char* a, const char* b, std::string_view hiddenPrefix) {
    int injected = 0;
    if (auto seam = exchangeErrnoSeam.load()) injected = seam();
    if (injected == 0) {
        if (::renameat2(folder, a, folder, b, RENAME_EXCHANGE) == 0) {
            noteExchangeWay(folder, true);
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) return false;
    } else if (injected != EINVAL && injected != ENOSYS) {
        errno = injected;
        return false;
    }
    noteExchangeWay(folder, false);
    // The fallback moves b to a hidden name, a to b, then the hidden file to a. Each step refuses
    // to overwrite, so a file that another process puts under a freed name makes the step fail
    // instead of being lost. Readers can find b missing after the first step and a missing after
    // the second. Until the last step the old b is kept under the hidden name.
    const std::string hidden = std::string(hiddenPrefix) + uuidText(true);
    beforeExchangeStep(1);
    if (!renameExclusively(folder, b, folder, hidden.c_str())) return false;
    beforeExchangeStep(2);
    if (!renameExclusively(folder, a, folder, b)) return false;
    beforeExchangeStep(3);
    return renameExclusively(folder, hidden.c_str(), folder, a);
}

std::expected<void, FileError> writeNewFile(int folder, const char* name, std::string_view data, mode_t mode,
                                            bool flush) {
    // O_EXCL fails on anything already under the name, a dangling link included. temporaryRefused
    // is returned for this step alone, so a caller can tell that no file was created and there is
    // nothing of its own to remove.
    FileDescriptor file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) return std::unexpected(fileErrorFromErrno(errno, "cannot create", name, FileFault::temporaryRefused));
    // The umask must neither narrow nor widen the mode asked for.
    if (::fchmod(file.get(), mode) != 0)
        return std::unexpected(fileErrorFromErrno(errno, "cannot set the mode of", name, FileFault::writeFailed));
    if (!file.writeAll(data)) return std::unexpected(fileErrorFromErrno(errno, "cannot write", name, FileFault::writeFailed));
    if (flush && ::fsync(file.get()) != 0)
        return std::unexpected(fileErrorFromErrno(errno, "cannot synchronise", name, FileFault::writeFailed));
    // Closed by hand, because the destructor would drop an error that the system reports this
    // late.
    if (!file.close()) return std::unexpected(fileErrorFromErrno(errno, "cannot close", name, FileFault::writeFailed));
    return {};
}

// Strict, unlike synchronizeDirectory: a file system that answers EINVAL gives false here.
bool synchronizeFolder(int folder) { return ::fsync(folder) == 0; }

std::expected<FileDescriptor, FolderStepError> stepIntoFolder(int parent, const char* name, bool create,
                                                              mode_t mode) {
    // The flag in the error tells a failed creation (true) from a failed open (false). A name that
    // is already there goes on to the open, which refuses links and anything that is not a folder.
    if (create && ::mkdirat(parent, name, mode) != 0 && errno != EEXIST)
        return std::unexpected(FolderStepError{errno, true});
    FileDescriptor next(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(FolderStepError{errno, false});
    return next;
}

std::expected<std::string, FileError> readOpened(int fd, const struct stat& st, std::uint64_t maximumBytes,
                                                 const std::filesystem::path& path) {
    // The first of two caps: it refuses by the size in st, before any byte is read. st must
    // therefore describe fd, and reading starts at the descriptor's current position.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maximumBytes)
        return std::unexpected(fileErrorFromErrno(EFBIG, "too large:", path, FileFault::tooLarge));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fileErrorFromErrno(errno, "cannot read", path, FileFault::readFailed));
        }
        if (n == 0) break;
        // The second cap, for a file that grows while it is read: with a maximum of 100, one that
        // measured 80 and now yields 120 fails here and not above. Testing before the append keeps
        // the result within the maximum. For the early end below, take 100000 bytes: a full read
        // of 65536, then a short one of 34464 that reaches the size, and no third call.
        if (out.size() + static_cast<std::size_t>(n) > maximumBytes)
            return std::unexpected(fileErrorFromErrno(EFBIG, "grew too large:", path, FileFault::grewTooLarge));
        out.append(buffer, static_cast<std::size_t>(n));
        // A short read of a regular file is its end; saves one call per file.
        if (S_ISREG(st.st_mode) && static_cast<std::size_t>(n) < sizeof buffer &&
            out.size() >= static_cast<std::size_t>(st.st_size))
            break;
    }
    return out;
}

// ---- lock --------------------------------------------------------------------

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // The lock held so far is let go before the other one is taken over. Without the test,
    // assigning a lock to itself would release it.
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        file_ = std::move(other.file_);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    // Unlocked explicitly, because the lock belongs to the open file, not to this descriptor:
    // closing alone would leave it held while a forked child still has a copy. A lock that was
    // moved from or already released has no valid file, so nothing happens.
    if (file_.valid()) ::flock(file_.get(), LOCK_UN);
    file_.reset();
    folder_.reset();
}

// ---- folder ------------------------------------------------------------------

Folder::Folder(std::filesystem::path root, FolderRules rules, WallClock clock)
    : root_(std::move(root)), rules_(rules), clock_(std::move(clock)) {}

std::expected<OpenFolder, FileError> Folder::open() const {
    if (rules_.create) {
        if (auto made = createDirectories(root_, rules_.creationMode); !made) {
            auto e = made.error();
            // createDirectories leaves the general fault; callers need to know that the folder
            // itself was the trouble.
            e.fault = FileFault::folderUnavailable;
            return std::unexpected(std::move(e));
        }
    }
    // A private folder may not be reached through a link in the last component; an ordinary one
    // may.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rules_.isPrivate ? O_NOFOLLOW : 0);
    FileDescriptor fd(::open(root_.c_str(), flags));
    if (!fd) return std::unexpected(fileErrorFromErrno(errno, "cannot open folder", root_, FileFault::folderRefused));
    if (rules_.isPrivate) {
        // The opened folder is inspected, not the path, so the folder that passes is the one used
        // afterwards, even if the path is changed meanwhile.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return std::unexpected(fileErrorFromErrno(errno, "cannot inspect folder", root_, FileFault::folderRefused));
        if (!isPrivateFolderStatus(st))
            return std::unexpected(fileErrorFromErrno(EPERM, "not a private folder:", root_, FileFault::folderRefused));
    }
    return OpenFolder(std::move(fd), root_, rules_.isPrivate, clock_);
}

std::expected<std::string, FileError> Folder::read(std::string_view name, std::uint64_t maximumBytes) const {
    // Checked before open, so a bad name cannot cause the folder to be created. OpenFolder checks
    // again because it can be called directly; the methods below follow the same order.
    if (!validFileName(name)) return std::unexpected(invalidName(root_, name));
    auto folder = open();
    if (!folder) return std::unexpected(folder.error());
    return folder->read(name, maximumBytes);
}

std::expected<void, FileError> Folder::write(std::string_view name, std::string_view data,
                                             FileWriteOptions options) const {
    if (!validFileName(name)) return std::unexpected(invalidName(root_, name));
    auto folder = open();
    if (!folder) return std::unexpected(folder.error());
    return folder->write(name, data, options);
}

std::expected<void, FileError> Folder::remove(std::string_view name) const {
    if (!validFileName(name)) return std::unexpected(invalidName(root_, name));
    auto folder = open();
    if (!folder) return std::unexpected(folder.error());
    return folder->remove(name);
}

std::expected<FileLock, FileError> Folder::lock(std::string_view name, bool wait) const {
    if (!validFileName(name)) return std::unexpected(invalidName(root_, name));
    auto folder = open();
    if (!folder) return std::unexpected(folder.error());
    return folder->lock(name, wait);
}

std::expected<std::vector<std::string>, FileError> Folder::names(std::size_t maximum, bool sweep) const {
    auto folder = open();
    if (!folder) return std::unexpected(folder.error());
    return folder->names(maximum, sweep);
}

std::size_t Folder::sweepLeftovers() const {
    auto folder = open();
    // Sweeping is mere tidying: a folder that cannot be opened counts as nothing removed, and the
    // reason is not passed on.
    return folder ? folder->sweepLeftovers() : 0;
}

// ---- opened folder -------------------------------------------------------------

OpenFolder::OpenFolder(FileDescriptor fd, std::filesystem::path path, bool isPrivate, WallClock clock)
    : fd_(std::move(fd)), path_(std::move(path)), private_(isPrivate), clock_(std::move(clock)) {}

FileError OpenFolder::error(int code, std::string_view what, std::string_view name, FileFault fault) const {
    return fileErrorFromErrno(code, what, path_ / std::string(name), fault);
}

bool OpenFolder::removeIfLeftover(const char* name, double now) const {
    if (!isTemporaryName(name)) return false;
    struct stat st {};
    if (::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != currentUser()) return false;
    // Age is the one sign that no writer is still at work on the file. It must exceed the limit: a
    // file of exactly that age stays, and so does one dated in the future, whose age is negative.
    if (now - seconds(st.st_mtim) <= leftoverAgeSeconds) return false;
    // Another process may sweep at the same time; whoever loses the race returns false and logs
    // nothing.
    if (::unlinkat(fd_.get(), name, 0) != 0) return false;
    log().notice("Removed a leftover temporary file " + (path_ / name).string());
    return true;
}

std::size_t OpenFolder::sweepLeftovers() const {
    FileDescriptor copy = duplicate(fd_.get());
    if (!copy) return 0;
    DIR* listing = ::fdopendir(copy.get());
    if (listing == nullptr) return 0;
    // The listing owns the descriptor from here and closedir closes it. Keeping it in copy as well
    // would close the same number twice, the second time perhaps after another thread had been
    // given it.
    copy.release();
    ::rewinddir(listing);
    std::vector<std::string> candidates;
    while (auto* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name)) candidates.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    // Removal starts after the listing is closed, so the folder does not change under readdir. One
    // time serves for all candidates.
    const double at = now(clock_);
    std::size_t removed = 0;
    for (const auto& name : candidates) removed += removeIfLeftover(name.c_str(), at) ? 1 : 0;
    return removed;
}

// Looks at `name` without following a link. A file replaced meanwhile shows
// its old, unlinked inode: look again. A private file with extra links may be
// a crashed exclusive writer's: sweep once and look again.
int OpenFolder::statFile(const std::string& name, struct stat& st) const {
    for (int attempt = 0;; ++attempt) {
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        // Attempts run from 0 to 8, nine looks at most. After that st may still show zero links,
        // and the callers have to cope with that.
        if (!(S_ISREG(st.st_mode) && st.st_nlink == 0) || attempt == 8) break;
    }
    if (private_ && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        sweepLeftovers();
        // If the sweep removed the second name, the count is back to 1. A temporary that is too
        // young, or a link under some other name, stays, and the caller's private-file test then
        // refuses the file.
        if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    }
    return 0;
}

// Applies no private-file rule: in a private folder too, the caller has to judge the type, owner
// and mode that come back.
std::expected<struct stat, FileError> OpenFolder::status(std::string_view name) const {
    if (!validFileName(name)) return std::unexpected(error(EINVAL, "invalid file name", name, FileFault::invalidName));
    struct stat st {};
    int code = statFile(std::string(name), st);
    if (code == ENOENT) return std::unexpected(error(code, "cannot find", name, FileFault::missing));
    if (code != 0) return std::unexpected(error(code, "cannot inspect", name, FileFault::refused));
    return st;
}

std::expected<std::string, FileError> OpenFolder::read(std::string_view name, std::uint64_t maximumBytes) const {
    if (!validFileName(name)) return std::unexpected(error(EINVAL, "invalid file name", name, FileFault::invalidName));
    const std::string fileName(name);
    // O_NONBLOCK keeps a FIFO under the name from blocking the open; the type test further down
    // refuses it.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (private_ ? O_NOFOLLOW : 0);
    FileDescriptor file;
    struct stat st {};
    // A file replaced between our open and fstat has no link left; the name
    // then holds the new file, so open it again.
    for (int attempt = 0;; ++attempt) {
        // Owned inside the loop, so each retry closes the replaced file before opening the name
        // again.
        FileDescriptor opened(::openat(fd_.get(), fileName.c_str(), flags));
        if (!opened) {
            int code = errno;
            return std::unexpected(
                error(code, "cannot open", name, code == ENOENT ? FileFault::missing : FileFault::refused));
        }
        if (::fstat(opened.get(), &st) != 0)
            return std::unexpected(error(errno, "cannot inspect", name, FileFault::refused));
        // The ninth open is kept whatever its link count, so constant replacing cannot hold the
        // reader here.
        if (st.st_nlink == 0 && S_ISREG(st.st_mode) && attempt < 8) continue;
        file = std::move(opened);
        break;
    }
    if (private_ && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        sweepLeftovers();
        // The same descriptor is enough here: the link count belongs to the file, so it drops when
        // the sweep removes the other name.
        if (::fstat(file.get(), &st) != 0)
            return std::unexpected(error(errno, "cannot inspect", name, FileFault::refused));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(error(EINVAL, "not a regular file:", name, FileFault::refused));
    if (private_) {
        // Still replaced after every retry (writers keep renaming over it): the
        // descriptor holds a whole file that was current when it was opened.
        struct stat checked = st;
        // The missing link alone is forgiven, and on a copy; type, owner and mode must still pass.
        if (checked.st_nlink == 0) checked.st_nlink = 1;
        if (!isPrivateFileStatus(checked))
            return std::unexpected(error(EPERM, "not a private file:", name, FileFault::refused));
    }
    return readOpened(file.get(), st, maximumBytes, path_ / fileName);
}

std::expected<void, FileError> OpenFolder::checkTarget(const std::string& target,
                                                       const FileWriteOptions& options) const {
    struct stat st {};
    // With neither option set the lookup is skipped and treated as "not there", so whatever holds
    // the name is left for the rename to replace.
    int lookup = options.exclusive || options.checkExisting ? statFile(target, st) : ENOENT;
    if (lookup == 0) {
        // An early answer that saves writing the data. A name taken after this look is caught by
        // the exclusive rename in write.
        if (options.exclusive) return std::unexpected(error(EEXIST, "already exists:", target, FileFault::exists));
        // A file with no link left was replaced by another writer while we
        // looked: the name holds that writer's file, which this one replaces.
        const bool replacedMeanwhile = S_ISREG(st.st_mode) && st.st_nlink == 0 && st.st_uid == currentUser();
        // The old file must already have the mode asked for: in a private folder, writing with
        // 0600 over a file that is 0644 is refused, not corrected.
        if (private_ && options.checkExisting && !replacedMeanwhile && !isPrivateFileStatus(st, options.mode))
            return std::unexpected(error(EPERM, "not a private file:", target, FileFault::refused));
    } else if (lookup != ENOENT) {
        return std::unexpected(error(lookup, "cannot inspect", target, FileFault::refused));
    }
    return {};
}

std::expected<void, FileError> OpenFolder::writeTemporary(const std::string& temporary, std::string_view data,
                                                          const FileWriteOptions& options) const {
    // Created in the target's own folder, since a rename cannot cross file systems. Later failures
    // leave the file behind, and write and stage remove it.
    FileDescriptor file(::openat(fd_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 options.mode));
    if (!file) return std::unexpected(error(errno, "cannot create", temporary, FileFault::temporaryRefused));
    // The umask must neither narrow nor widen the mode asked for.
    if (::fchmod(file.get(), options.mode) != 0)
        return std::unexpected(error(errno, "cannot set the mode of", temporary, FileFault::writeFailed));
    if (!file.writeAll(data)) return std::unexpected(error(errno, "cannot write", temporary, FileFault::writeFailed));
    // Flushed before the caller renames it: otherwise a crash could leave the final name on a file
    // whose content never reached the disk.
    if (options.synchronize && ::fsync(file.get()) != 0)
        return std::unexpected(error(errno, "cannot synchronise", temporary, FileFault::writeFailed));
    if (!file.close()) return std::unexpected(error(errno, "cannot close", temporary, FileFault::writeFailed));
    return {};
}

std::expected<void, FileError> OpenFolder::write(std::string_view name, std::string_view data,
                                                 FileWriteOptions options) const {
    if (!validFileName(name)) return std::unexpected(error(EINVAL, "invalid file name", name, FileFault::invalidName));
    const std::string target(name);
    const int dir = fd_.get();
    if (auto checked = checkTarget(target, options); !checked) return checked;

    const std::string temporary = temporaryName(options.temporary);
    auto result = writeTemporary(temporary, data, options);
    // Nothing was created, so there is no temporary to remove. Every other failure goes on to the
    // unlink at the end.
    if (!result && result.error().fault == FileFault::temporaryRefused) return result;
    if (result) {
        if (options.exclusive) {
            // An exclusive rename publishes the file with its single link at
            // once; the link fallback shows two links until its unlink.
            if (!renameExclusively(dir, temporary.c_str(), dir, target.c_str()))
                result = std::unexpected(error(errno, "cannot publish", name, FileFault::exists));
        } else if (::renameat(dir, temporary.c_str(), dir, target.c_str()) != 0) {
            result = std::unexpected(error(errno, "cannot replace", name, FileFault::publishFailed));
        }
        // The rename lives in the folder, so the folder is flushed after it. A failure here is
        // reported on request only, and by then the new file already stands under its name.
        if (result && options.synchronize && ::fsync(dir) != 0 && options.reportFolderSync)
            result = std::unexpected(error(errno, "cannot synchronise folder after replacing", name, FileFault::writeFailed));
    }
    ::unlinkat(dir, temporary.c_str(), 0);
    // After a plain rename the unlink finds nothing; after a failure it takes the temporary away.
    // Its outcome is not looked at, and the error in result was built before it could change
    // errno.
    return result;
}

std::expected<StagedFile, FileError> OpenFolder::stage(std::string_view name, std::string_view data,
                                                       FileWriteOptions options) const {
    if (!validFileName(name)) return std::unexpected(error(EINVAL, "invalid file name", name, FileFault::invalidName));
    // publish uses a rename that replaces, so it could not keep the promise of an exclusive write.
    if (options.exclusive)
        return std::unexpected(error(EINVAL, "cannot stage an exclusive write of", name, FileFault::system));
    const std::string target(name);
    if (auto checked = checkTarget(target, options); !checked) return std::unexpected(checked.error());
    // The staged file needs a descriptor of its own, because it may outlive this folder. Taken
    // before the temporary is written, so a failure here leaves nothing to clean up.
    FileDescriptor copy = duplicate(fd_.get());
    if (!copy) return std::unexpected(error(errno, "cannot keep the folder of", name, FileFault::system));
    const std::string temporary = temporaryName(options.temporary);
    if (auto written = writeTemporary(temporary, data, options); !written) {
        if (written.error().fault != FileFault::temporaryRefused) ::unlinkat(fd_.get(), temporary.c_str(), 0);
        return std::unexpected(written.error());
    }
    return StagedFile(OpenFolder(std::move(copy), path_, private_, clock_), target, temporary, options);
}

// ---- staged write ----------------------------------------------------------------

StagedFile::StagedFile(OpenFolder folder, std::string target, std::string temporary, FileWriteOptions options)
    : folder_(std::move(folder)), target_(std::move(target)), temporary_(std::move(temporary)), options_(options) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      options_(other.options_) {
    // Moving from an optional leaves it filled with a moved-from value. Without the reset, the
    // source's destructor would go on to unlink with a folder and a name it no longer has.
    other.folder_.reset();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file staged here so far is given up first; otherwise its temporary would stay until
        // a sweep.
        discard();
        folder_ = std::move(other.folder_);
        other.folder_.reset();
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        options_ = other.options_;
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
    // A filled folder_ means a temporary is still pending. Emptying it afterwards turns every
    // later discard, the destructor's included, into a no-op.
    if (!folder_) return;
    ::unlinkat(folder_->descriptor(), temporary_.c_str(), 0);
    folder_.reset();
}

namespace {

// The flush's result is not used either way.
void flushFolder(int folder, FolderFlush flush) {
    if (flush == FolderFlush::background) {
        // The thread gets its own descriptor, because publish drops the folder right after this
        // call. If the copy or the thread cannot be had, the flush runs here and the caller waits
        // for it.
        FileDescriptor copy = duplicate(folder);
        if (copy) {
            try {
                std::thread([copy = std::move(copy)] { (void)::fsync(copy.get()); }).detach();
                return;
            } catch (const std::system_error&) {
                // no thread to spare: flushed here
            }
        }
    }
    (void)::fsync(folder);
}

}  // namespace

std::expected<void, FileError> StagedFile::publish(FolderFlush flush) {
    if (!folder_)
        return std::unexpected(
            fileErrorFromErrno(EINVAL, "already published or discarded:", target_, FileFault::publishFailed));
    const OpenFolder& folder = *folder_;
    const int dir = folder.descriptor();
    // What stands under the name may have changed since the file was staged.
    auto result = folder.checkTarget(target_, options_);
    if (result) {
        // A plain rename: it replaces the old file in one step, so a reader opening the name gets
        // either the old content or the new.
        if (::renameat(dir, temporary_.c_str(), dir, target_.c_str()) != 0)
            result = std::unexpected(folder.error(errno, "cannot replace", target_, FileFault::publishFailed));
        else if (options_.synchronize)
            flushFolder(dir, flush);
    }
    // Ends the staging on failure too, so a second publish reports an error and a retry means
    // staging again. After a successful rename the unlink in it finds nothing. folder refers into
    // folder_ and must not be used past this line.
    discard();
    return result;
}

std::expected<void, FileError> OpenFolder::remove(std::string_view name) const {
    if (!validFileName(name)) return std::unexpected(error(EINVAL, "invalid file name", name, FileFault::invalidName));
    const std::string target(name);
    if (private_) {
        struct stat st {};
        int lookup = statFile(target, st);
        // Already gone is what the caller wanted. The unlink below takes ENOENT the same way, for
        // a file that vanishes after this look.
        if (lookup == ENOENT) return {};
        if (lookup != 0) return std::unexpected(error(lookup, "cannot inspect", name, FileFault::refused));
        if (!isPrivateFileStatus(st))
            return std::unexpected(error(EPERM, "not a private file:", name, FileFault::refused));
    }
    if (::unlinkat(fd_.get(), target.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(error(errno, "cannot remove", name, FileFault::writeFailed));
    return {};
}

std::expected<FileLock, FileError> OpenFolder::lock(std::string_view name, bool wait) const {
    if (!validFileName(name)) return std::unexpected(error(EINVAL, "invalid file name", name, FileFault::invalidName));
    const std::string lockName(name);
    // The file only carries the lock, and its content is not read. Releasing leaves it in place:
    // if it were unlinked, one process could hold the old file while another locked a new one
    // under the same name.
    FileDescriptor file(
        ::openat(fd_.get(), lockName.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(error(errno, "cannot open lock", name, FileFault::refused));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(error(errno, "cannot inspect lock", name, FileFault::refused));
    if (private_ ? !isPrivateFileStatus(st) : !S_ISREG(st.st_mode))
        return std::unexpected(error(EPERM, "not a private lock file:", name, FileFault::refused));
    // Each call opens the file anew, so two locks on one name exclude each other within a process
    // as well. Without wait, a held lock returns at once as lockHeld; with it, the call blocks,
    // and a signal just starts the wait again.
    while (::flock(file.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        int code = errno;
        return std::unexpected(
            error(code, "cannot lock", name, code == EWOULDBLOCK ? FileFault::lockHeld : FileFault::system));
    }
    FileDescriptor folder = duplicate(fd_.get());
    return FileLock(std::move(folder), std::move(file));
}

std::expected<std::vector<std::string>, FileError> OpenFolder::names(std::size_t maximum, bool sweep) const {
    FileDescriptor copy = duplicate(fd_.get());
    DIR* listing = copy ? ::fdopendir(copy.get()) : nullptr;
    if (listing == nullptr)
        return std::unexpected(fileErrorFromErrno(errno, "cannot list", path_, FileFault::listingFailed));
    // closedir closes the descriptor from now on, so each way out below has to call it.
    copy.release();
    ::rewinddir(listing);
    const double at = sweep ? now(clock_) : 0;
    std::vector<std::string> result;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Cleared before each call, it tells the two apart; an old value would turn a finished
        // listing into a failure.
        errno = 0;
        auto* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (const int code = errno; code != 0) {
                ::closedir(listing);
                return std::unexpected(fileErrorFromErrno(code, "cannot list", path_, FileFault::listingFailed));
            }
            break;
        }
        std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        // Swept files do not count towards the maximum. A temporary still too young to sweep is
        // listed like any other name.
        if (sweep && removeIfLeftover(entry->d_name, at)) continue;
        // Tested before adding: with a maximum of 2, two entries succeed and a third fails the
        // whole call, with no partial list. The names come in the folder's own order, unsorted.
        if (result.size() == maximum) {
            ::closedir(listing);
            return std::unexpected(fileErrorFromErrno(EFBIG, "too many entries in", path_, FileFault::tooManyNames));
        }
        result.emplace_back(entryName);
    }
    ::closedir(listing);
    return result;
}

std::expected<std::string, FileError> OpenFolder::moveAside(std::string_view name) const {
    if (!validFileName(name)) return std::unexpected(error(EINVAL, "invalid file name", name, FileFault::invalidName));
    const auto at = static_cast<std::time_t>(now(clock_));
    std::tm utc {};
    ::gmtime_r(&at, &utc);
    char stamp[32];
    // Twenty characters and the closing zero, which fit the 32. Dots stand where the time would
    // have colons.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H.%M.%SZ", &utc);
    const std::string source(name);
    // The stamp counts whole seconds, so a second move of the same name within one second finds it
    // taken and gets "-2", then "-3", up to "-100". The exclusive rename keeps an earlier file
    // from being overwritten.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string aside = source + ".refused-" + stamp;
        if (attempt > 1) aside += "-" + std::to_string(attempt);
        if (renameExclusively(fd_.get(), source.c_str(), fd_.get(), aside.c_str())) {
            (void)::fsync(fd_.get());
            // The new name alone, without the folder's path.
            return aside;
        }
        if (errno != EEXIST) return std::unexpected(error(errno, "cannot move aside", name, FileFault::writeFailed));
    }
    return std::unexpected(error(EEXIST, "cannot move aside", name, FileFault::writeFailed));
}

std::expected<OpenFolder, FileError> OpenFolder::subfolder(std::string_view name, bool create) const {
    if (!validFileName(name)) return std::unexpected(error(EINVAL, "invalid file name", name, FileFault::invalidName));
    const std::string folderName(name);
    if (create) {
        if (::mkdirat(fd_.get(), folderName.c_str(), 0700) == 0) {
            // Only a folder made just now needs its parent flushed, so that the new entry lasts.
            // EINVAL comes from file systems that cannot flush folders and is let through.
            if (::fsync(fd_.get()) != 0 && errno != EINVAL)
                return std::unexpected(error(errno, "cannot synchronise folder for", name, FileFault::writeFailed));
        } else if (errno != EEXIST) {
            return std::unexpected(error(errno, "cannot create folder", name, FileFault::folderUnavailable));
        }
    }
    FileDescriptor next(
        ::openat(fd_.get(), folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (private_ ? O_NOFOLLOW : 0)));
    if (!next) {
        const int code = errno;
        return std::unexpected(
            error(code, "cannot open folder", name, code == ENOENT ? FileFault::missing : FileFault::folderRefused));
    }
    // The folder just created is tested like one found there: the umask or an inherited
    // set-group-id bit may have given it a mode other than 0700.
    if (private_) {
        struct stat st {};
        if (::fstat(next.get(), &st) != 0)
            return std::unexpected(error(errno, "cannot inspect folder", name, FileFault::folderRefused));
        if (!isPrivateFolderStatus(st))
            return std::unexpected(error(EPERM, "not a private folder:", name, FileFault::folderRefused));
    }
    // The private rule and the clock pass down, so the same checks hold at every depth.
    return OpenFolder(std::move(next), path_ / folderName, private_, clock_);
}

}  // namespace VelmarPlatform
