#include "VelmarPlatform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "VelmarPlatform/Crypto.h"

namespace VelmarPlatform {

FileError fileErrorFromErrno(int code, std::string_view what, const std::filesystem::path& path) {
    return FileError{code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { int f = fd_; fd_ = -1; return f; }
private:
    int fd_;
};

bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::expected<void, FileError> synchronizeDirectory(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fileErrorFromErrno(errno, "cannot open folder", path));
    FileDescriptor guard(fd);
    if (::fsync(fd) != 0 && errno != EINVAL) {
        return std::unexpected(fileErrorFromErrno(errno, "cannot synchronise folder", path));
    }
    return {};
}

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path,
                                                   std::string_view data,
                                                   AtomicWriteOptions options) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string suffix = hexEncode(randomBytesOrCounter(8));
    // Appended piece by piece: GCC 12 misreports `"." + string` at -O3 (-Wrestrict).
    std::string name(1, '.');
    name.append(path.filename().string()).append(1, '.').append(suffix).append(".tmp");
    const auto temporary = folder / name;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd < 0) return std::unexpected(fileErrorFromErrno(errno, "cannot create", temporary));
    FileDescriptor guard(fd);
    auto fail = [&](std::string_view what) {
        int code = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(fileErrorFromErrno(code, what, path));
    };
    // The umask must not weaken or widen the mode the caller asked for.
    if (::fchmod(fd, options.mode) != 0) return fail("cannot set mode of");
    if (!writeAll(fd, data)) return fail("cannot write");
    if (options.synchronize && ::fsync(fd) != 0) return fail("cannot synchronise");
    if (::close(guard.release()) != 0) return fail("cannot close");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot replace");
    if (options.synchronize) {
        if (auto ok = synchronizeDirectory(folder); !ok) return ok;
    }
    return {};
}

std::expected<std::string, FileError> readFile(const std::filesystem::path& path,
                                               std::uint64_t maxBytes, bool noFollow) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return std::unexpected(fileErrorFromErrno(errno, "cannot open", path));
    FileDescriptor guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(fileErrorFromErrno(errno, "cannot inspect", path));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fileErrorFromErrno(EINVAL, "not a regular file:", path));
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        return std::unexpected(fileErrorFromErrno(EFBIG, "too large:", path));
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fileErrorFromErrno(errno, "cannot read", path));
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            return std::unexpected(fileErrorFromErrno(EFBIG, "too large:", path));
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

bool checkPrivateDirectory(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

std::expected<void, FileError> createDirectories(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(fileErrorFromErrno(ENOTDIR, "not a folder:", path));
    }
    if (path.has_parent_path() && path.parent_path() != path) {
        if (auto ok = createDirectories(path.parent_path(), mode); !ok) return ok;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return std::unexpected(fileErrorFromErrno(errno, "cannot create folder", path));
    }
    return {};
}

std::expected<void, FileError> ensurePrivateDirectory(const std::filesystem::path& path, bool createParents) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(fileErrorFromErrno(errno, "cannot inspect", path));
        if (createParents && path.has_parent_path()) {
            if (auto ok = createDirectories(path.parent_path(), 0700); !ok) return ok;
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(fileErrorFromErrno(errno, "cannot create folder", path));
        }
        if (::lstat(path.c_str(), &st) != 0) {
            return std::unexpected(fileErrorFromErrno(errno, "cannot inspect", path));
        }
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fileErrorFromErrno(ENOTDIR, "not a private folder:", path));
    if (st.st_uid != ::geteuid()) return std::unexpected(fileErrorFromErrno(EPERM, "not owned by the user:", path));
    if ((st.st_mode & 07777) != 0700) {
        return std::unexpected(fileErrorFromErrno(EPERM, "mode is not 0700:", path));
    }
    return {};
}

std::expected<std::filesystem::path, FileError> moveAside(const std::filesystem::path& file) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = file.filename().string() + ".refused-" + stamp;
        if (attempt > 0) name += "-" + std::to_string(attempt);
        const auto aside = file.parent_path() / name;
        struct stat info {};
        if (::lstat(aside.c_str(), &info) == 0) continue;
        if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
        return std::unexpected(fileErrorFromErrno(errno, "move aside", file));
    }
    return std::unexpected(fileErrorFromErrno(EEXIST, "move aside", file));
}

}  // namespace VelmarPlatform
