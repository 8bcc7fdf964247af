/*
 * Path-based file helpers: errors built from errno, whole-file reads and replacement, and the
 * creation and checking of folders. Replacement goes through an ordinary Folder and its write, and
 * reading ends in readOpened, so both share their rules with the folder classes. The folder
 * helpers work on paths directly and report the first step that fails.
 */
#include "VelmarPlatform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Process.h"

namespace VelmarPlatform {

FileError fileErrorFromErrno(int code, std::string_view what, const std::filesystem::path& path, FileFault fault) {
    return FileError{code, std::string(what) + " " + path.string() + ": " + std::strerror(code), fault};
}

std::expected<void, FileError> synchronizeDirectory(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(fileErrorFromErrno(errno, "cannot open folder", path));
    // File systems that cannot flush a folder answer EINVAL; that counts as done.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return std::unexpected(fileErrorFromErrno(errno, "cannot synchronise folder", path));
    }
    return {};
}

std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path,
                                                   std::string_view data,
                                                   AtomicWriteOptions options) {
    // A bare "notes.txt" has no parent, so the current folder is used. A path ending in a slash
    // has an empty file name, which write refuses as invalid.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto opened = Folder(folder, {.isPrivate = false, .create = false}).open();
    if (!opened) return std::unexpected(opened.error());
    return opened->write(path.filename().string(), data,
                         {.mode = options.mode, .exclusive = options.exclusive, .synchronize = options.synchronize});
}

std::expected<std::string, FileError> readFile(const std::filesystem::path& path,
                                               std::uint64_t maxBytes, bool noFollow) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file test
    // below then refuses it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    FileDescriptor fd(::open(path.c_str(), flags));
    if (!fd) {
        int code = errno;
        return std::unexpected(fileErrorFromErrno(code, "cannot open", path,
                                                  code == ENOENT ? FileFault::missing : FileFault::refused));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fileErrorFromErrno(errno, "cannot inspect", path, FileFault::refused));
    if (!S_ISREG(st.st_mode)) return std::unexpected(fileErrorFromErrno(EINVAL, "not a regular file:", path, FileFault::refused));
    return readOpened(fd.get(), st, maxBytes, path);
}

bool checkPrivateDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && isPrivateFolderStatus(st);
}

std::expected<void, FileError> createDirectories(const std::filesystem::path& path, mode_t mode) {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(fileErrorFromErrno(ENOTDIR, "not a folder:", path));
    }
    // Parents come first: for a/b/c with only a present, the recursion makes a/b, then this call
    // makes c. The root is its own parent, so the comparison ends the recursion there.
    if (path.has_parent_path() && path.parent_path() != path) {
        if (auto ok = createDirectories(path.parent_path(), mode); !ok) return ok;
    }
    // Another process may have created it since the stat.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        return std::unexpected(fileErrorFromErrno(errno, "cannot create folder", path));
    }
    return {};
}

std::expected<void, FileError> ensurePrivateDirectory(const std::filesystem::path& path, bool createParents) {
    struct stat st {};
    // lstat looks at a link itself, so a link to a folder fails the folder test below.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(fileErrorFromErrno(errno, "cannot inspect", path));
        if (createParents && path.has_parent_path()) {
            if (auto ok = createDirectories(path.parent_path(), 0700); !ok) return ok;
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(fileErrorFromErrno(errno, "cannot create folder", path));
        }
        // Looked at afresh, whoever created it: a folder made by someone else in between meets the
        // same three tests.
        if (::lstat(path.c_str(), &st) != 0) {
            return std::unexpected(fileErrorFromErrno(errno, "cannot inspect", path));
        }
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fileErrorFromErrno(ENOTDIR, "not a private folder:", path));
    if (st.st_uid != currentUser()) return std::unexpected(fileErrorFromErrno(EPERM, "not owned by the user:", path));
    // The mask includes the set-id and sticky bits, so a folder that inherited set-group-id
    // (02700) is refused too.
    if ((st.st_mode & 07777) != 0700) {
        return std::unexpected(fileErrorFromErrno(EPERM, "mode is not 0700:", path));
    }
    return {};
}

}  // namespace VelmarPlatform
