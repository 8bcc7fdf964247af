#include "VelmarControl/PrivateControlFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "VelmarCore/UUID.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarControl {
namespace {

using Kind = ControlFileErrorKind;

const VelmarPlatform::SystemLog& log() {
    static const VelmarPlatform::SystemLog instance("Velmarix", "ControlFiles");
    return instance;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool isPrivateRecord(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0600 && st.st_nlink == 1;
}

// "<lower-case uuid>.tmp": the names of our own temporary files.
bool isTemporaryName(std::string_view name) {
    if (name.size() != 40 || !name.ends_with(".tmp")) return false;
    auto id = name.substr(0, 36);
    if (!VelmarCore::UUID::fromString(id)) return false;
    for (char c : id) {
        if (c >= 'A' && c <= 'F') return false;
    }
    return true;
}

double nowSeconds() {
    struct timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Removes the temporary file `name` when it is a leftover of a crashed
// writer: ours, a regular file, and untouched for longer than a live write
// could take. A leftover linked to a record (crash between link and unlink)
// gives the record back its single link.
bool removeIfLeftover(int dir, const char* name, double now) {
    if (!isTemporaryName(name)) return false;
    struct stat st{};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return false;
    double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (now - modified <= PrivateControlFiles::leftoverAgeSeconds) return false;
    if (::unlinkat(dir, name, 0) != 0) return false;
    log().notice(std::string("Removed a leftover temporary control file ") + name);
    return true;
}

void sweepLeftovers(int dir) {
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    ::rewinddir(listing);
    std::vector<std::string> candidates;
    while (auto* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name)) candidates.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    double now = nowSeconds();
    for (const auto& name : candidates) removeIfLeftover(dir, name.c_str(), now);
}

// Looks at `name` without following a link; when it is a record with extra
// links, sweeps leftovers once and looks again.
int statRecord(int dir, const std::string& name, struct stat& st) {
    // A record replaced during the look-up shows its old, unlinked inode;
    // look again to see the new one.
    for (int attempt = 0;; ++attempt) {
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!(S_ISREG(st.st_mode) && st.st_nlink == 0) || attempt == 8) break;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        sweepLeftovers(dir);
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    }
    return 0;
}

// True when `value` holds a number that JSON cannot carry.
bool containsNonFinite(const VelmarCore::JSON& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        for (const auto& e : value) {
            if (containsNonFinite(e)) return true;
        }
    }
    return false;
}

}  // namespace

std::string_view toString(ControlFileErrorKind kind) {
    switch (kind) {
    case Kind::fileReadInvalidFileName: return "fileReadInvalidFileName";
    case Kind::fileReadNoSuchFile: return "fileReadNoSuchFile";
    case Kind::fileReadNoPermission: return "fileReadNoPermission";
    case Kind::fileReadTooLarge: return "fileReadTooLarge";
    case Kind::fileReadUnknown: return "fileReadUnknown";
    case Kind::fileReadCorruptFile: return "fileReadCorruptFile";
    case Kind::fileWriteInvalidFileName: return "fileWriteInvalidFileName";
    case Kind::fileWriteOutOfSpace: return "fileWriteOutOfSpace";
    case Kind::fileWriteNoPermission: return "fileWriteNoPermission";
    case Kind::fileWriteFileExists: return "fileWriteFileExists";
    case Kind::fileWriteUnknown: return "fileWriteUnknown";
    case Kind::decodingFailed: return "decodingFailed";
    case Kind::encodingFailed: return "encodingFailed";
    case Kind::directoryCreationFailed: return "directoryCreationFailed";
    }
    return "unknown";
}

std::string ControlFileError::description() const {
    std::string text(toString(kind));
    if (!detail.empty()) text += ": " + detail;
    return text;
}

// ---- lock ------------------------------------------------------------------

ControlFileLock::ControlFileLock(ControlFileLock&& other) noexcept
    : directory_(std::exchange(other.directory_, -1)), file_(std::exchange(other.file_, -1)) {}

ControlFileLock& ControlFileLock::operator=(ControlFileLock&& other) noexcept {
    if (this != &other) {
        release();
        directory_ = std::exchange(other.directory_, -1);
        file_ = std::exchange(other.file_, -1);
    }
    return *this;
}

ControlFileLock::~ControlFileLock() { release(); }

void ControlFileLock::release() {
    if (file_ >= 0) {
        ::flock(file_, LOCK_UN);
        ::close(file_);
        file_ = -1;
    }
    if (directory_ >= 0) {
        ::close(directory_);
        directory_ = -1;
    }
}

// ---- gateway ---------------------------------------------------------------

bool PrivateControlFiles::validName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::expected<int, ControlFileError> PrivateControlFiles::directory() const {
    auto created = VelmarPlatform::createDirectories(root_, 0700);
    if (!created) return std::unexpected(ControlFileError(Kind::directoryCreationFailed, created.error().message));
    FileDescriptor dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
    struct stat st{};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700)
        return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
    return dir.release();
}

std::expected<ControlDirectory, ControlFileError> PrivateControlFiles::open() const {
    auto fd = directory();
    if (!fd) return std::unexpected(fd.error());
    return ControlDirectory(*fd);
}

ControlDirectory::~ControlDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<VelmarCore::JSON, ControlFileError> PrivateControlFiles::readJSON(std::string_view name,
                                                                                std::size_t maximumBytes) const {
    if (!validName(name)) return std::unexpected(ControlFileError(Kind::fileReadInvalidFileName));
    auto dir = open();
    if (!dir) return std::unexpected(dir.error());
    return dir->readJSON(name, maximumBytes);
}

std::expected<VelmarCore::JSON, ControlFileError> ControlDirectory::readJSON(std::string_view name,
                                                                             std::size_t maximumBytes) const {
    auto content = readBytes(name, maximumBytes);
    if (!content) return std::unexpected(content.error());
    auto json = VelmarCore::parseJSON(*content);
    if (!json) return std::unexpected(ControlFileError(Kind::decodingFailed, json.error().message));
    return std::move(*json);
}

std::expected<std::string, ControlFileError> ControlDirectory::readBytes(std::string_view name,
                                                                         std::size_t maximumBytes) const {
    if (!PrivateControlFiles::validName(name)) return std::unexpected(ControlFileError(Kind::fileReadInvalidFileName));
    const std::string fileName(name);

    FileDescriptor file;
    struct stat st{};
    // A record replaced between our open and fstat has no link left; the
    // name then holds the new record, so open it again.
    for (int attempt = 0;; ++attempt) {
        FileDescriptor opened(::openat(fd_, fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (opened.get() < 0) {
            if (errno == ENOENT) return std::unexpected(ControlFileError(Kind::fileReadNoSuchFile));
            return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
        }
        if (::fstat(opened.get(), &st) != 0) return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
        if (st.st_nlink == 0 && S_ISREG(st.st_mode) && attempt < 8) continue;
        file.reset(opened.release());
        break;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        sweepLeftovers(fd_);
        if (::fstat(file.get(), &st) != 0) return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
    }
    // Still replaced after every retry (writers keep renaming over it): the
    // descriptor holds a whole record that was current when it was opened,
    // and reading it is as good as reading its successor.
    struct stat checked = st;
    if (S_ISREG(checked.st_mode) && checked.st_nlink == 0) checked.st_nlink = 1;
    if (!isPrivateRecord(checked) || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maximumBytes)
        return std::unexpected(ControlFileError(Kind::fileReadNoPermission));

    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ControlFileError(Kind::fileReadTooLarge));
        }
        if (n == 0) break;
        if (content.size() + static_cast<std::size_t>(n) > maximumBytes)
            return std::unexpected(ControlFileError(Kind::fileReadTooLarge));
        content.append(buffer, static_cast<std::size_t>(n));
        // A short read of a regular file is its end; saves one call per record.
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    return content;
}

std::expected<void, ControlFileError> PrivateControlFiles::writeJSON(const VelmarCore::JSON& value,
                                                                     std::string_view name, std::size_t maximumBytes,
                                                                     bool exclusive) const {
    if (!validName(name)) return std::unexpected(ControlFileError(Kind::fileWriteInvalidFileName));
    if (containsNonFinite(value))
        return std::unexpected(ControlFileError(Kind::encodingFailed, "a number is not finite"));
    const std::string bytes = VelmarCore::encodeJSON(value);
    if (bytes.size() > maximumBytes) return std::unexpected(ControlFileError(Kind::fileWriteOutOfSpace));

    auto opened = directory();
    if (!opened) return std::unexpected(opened.error());
    FileDescriptor dir(*opened);
    const std::string target(name);

    struct stat st{};
    int lookup = statRecord(dir.get(), target, st);
    if (lookup == 0) {
        if (exclusive) return std::unexpected(ControlFileError(Kind::fileWriteFileExists));
        if (!isPrivateRecord(st)) return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));
    } else if (lookup != ENOENT) {
        return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));
    }

    const std::string temporary = VelmarCore::UUID::random().lowercaseString() + ".tmp";
    FileDescriptor file(
        ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));

    auto result = [&]() -> std::expected<void, ControlFileError> {
        // The umask may have narrowed the mode; records are exactly 0600.
        if (::fchmod(file.get(), 0600) != 0) return std::unexpected(ControlFileError(Kind::fileWriteUnknown));
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected(ControlFileError(Kind::fileWriteUnknown));
            written += static_cast<std::size_t>(n);
        }
        if (::fsync(file.get()) != 0) return std::unexpected(ControlFileError(Kind::fileWriteUnknown));
        if (exclusive) {
            // An exclusive rename publishes the record with its single link at
            // once; a hard link would show readers a record with two links until
            // the temporary name is gone. The link remains for file systems
            // without exclusive renames.
            if (::renameat2(dir.get(), temporary.c_str(), dir.get(), target.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno != EINVAL && errno != ENOSYS)
                    return std::unexpected(ControlFileError(Kind::fileWriteFileExists));
                if (::linkat(dir.get(), temporary.c_str(), dir.get(), target.c_str(), 0) != 0)
                    return std::unexpected(ControlFileError(Kind::fileWriteFileExists));
            }
        } else {
            if (::renameat(dir.get(), temporary.c_str(), dir.get(), target.c_str()) != 0)
                return std::unexpected(ControlFileError(Kind::fileWriteUnknown));
        }
        (void)::fsync(dir.get());
        return {};
    }();

    ::close(file.release());
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return result;
}

std::expected<void, ControlFileError> PrivateControlFiles::remove(std::string_view name) const {
    if (!validName(name)) return std::unexpected(ControlFileError(Kind::fileWriteInvalidFileName));
    auto opened = directory();
    if (!opened) return std::unexpected(opened.error());
    FileDescriptor dir(*opened);
    const std::string target(name);
    struct stat st{};
    int lookup = statRecord(dir.get(), target, st);
    if (lookup == ENOENT) return {};
    if (lookup != 0 || !isPrivateRecord(st)) return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));
    if (::unlinkat(dir.get(), target.c_str(), 0) != 0) return std::unexpected(ControlFileError(Kind::fileWriteUnknown));
    return {};
}

std::expected<std::vector<std::string>, ControlFileError> PrivateControlFiles::names() const {
    auto dir = open();
    if (!dir) return std::unexpected(dir.error());
    return dir->names();
}

std::expected<std::vector<std::string>, ControlFileError> ControlDirectory::names() const {
    int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(ControlFileError(Kind::fileReadUnknown));
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return std::unexpected(ControlFileError(Kind::fileReadUnknown));
    }
    const double now = nowSeconds();
    std::vector<std::string> result;
    while (auto* entry = ::readdir(listing)) {
        std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        if (removeIfLeftover(fd_, entry->d_name, now)) continue;
        if (result.size() == PrivateControlFiles::maximumNames) {
            ::closedir(listing);
            return std::unexpected(ControlFileError(Kind::fileReadTooLarge));
        }
        result.emplace_back(entryName);
    }
    ::closedir(listing);
    return result;
}

std::expected<ControlFileLock, ControlFileError> PrivateControlFiles::lock(std::string_view name) const {
    if (!validName(name)) return std::unexpected(ControlFileError(Kind::fileWriteInvalidFileName));
    auto opened = directory();
    if (!opened) return std::unexpected(opened.error());
    FileDescriptor dir(*opened);
    const std::string lockName(name);
    FileDescriptor file(
        ::openat(dir.get(), lockName.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));
    if (!isPrivateRecord(st) || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));
    return ControlFileLock(dir.release(), file.release());
}

}  // namespace VelmarControl
