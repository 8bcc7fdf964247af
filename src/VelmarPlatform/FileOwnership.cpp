/*
 * Reads a file's owner, group, mode and access ACL, and creates a new file that carries them.
 * readOwnership takes them from an open descriptor; writeNewFileAs applies them in a fixed order
 * before the first byte, so the content never stands under other permissions.
 */
#include "VelmarPlatform/FileOwnership.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarPlatform {

namespace {
constexpr const char* aclName = "system.posix_acl_access";
}

std::expected<FileOwnership, FileError> readOwnership(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(fileErrorFromErrno(errno, "cannot look at", "file"));
    FileOwnership out{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), std::nullopt};
    for (;;) {
        // A call with no buffer gives the length, a second one the value. The value may change in
        // between: a longer one gives ERANGE and starts over, a shorter one is cut to size by the
        // resize.
        const ssize_t size = ::fgetxattr(fd, aclName, nullptr, 0);
        if (size < 0) {
            // No ACL stored, or a file system that keeps none: accessACL stays empty, which is no
            // error.
            if (errno == ENODATA || errno == ENOTSUP) return out;
            return std::unexpected(fileErrorFromErrno(errno, "cannot read the ACL of", "file"));
        }
        std::string value(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, aclName, value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;  // it grew in between
        if (got < 0) {
            if (errno == ENODATA) return out;
            return std::unexpected(fileErrorFromErrno(errno, "cannot read the ACL of", "file"));
        }
        value.resize(static_cast<std::size_t>(got));
        out.accessACL = std::move(value);
        return out;
    }
}

std::expected<void, FileError> writeNewFileAs(int folder, const char* name, std::string_view data,
                                              const FileOwnership& ownership) {
    // Set-id and sticky bits wait for the fchmod: 04755 is created as at most 0755.
    FileDescriptor file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 ownership.mode & 0777));
    if (!file) return std::unexpected(fileErrorFromErrno(errno, "cannot create", name, FileFault::temporaryRefused));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(fileErrorFromErrno(errno, "cannot look at", name, FileFault::writeFailed));
    // Matching ids skip fchown, so copying one's own file needs no privilege.
    if (st.st_uid != ownership.owner || st.st_gid != ownership.group) {
        if (::fchown(file.get(), ownership.owner, ownership.group) != 0)
            return std::unexpected(fileErrorFromErrno(errno, "cannot give the owner to", name, FileFault::refused));
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(file.get(), ownership.mode) != 0)
        return std::unexpected(fileErrorFromErrno(errno, "cannot set the mode of", name, FileFault::writeFailed));
    // Last, because a chmod on a file that has an ACL rewrites the ACL's mask entry.
    if (ownership.accessACL &&
        ::fsetxattr(file.get(), aclName, ownership.accessACL->data(), ownership.accessACL->size(), 0) != 0)
        return std::unexpected(fileErrorFromErrno(errno, "cannot set the ACL of", name, FileFault::writeFailed));
    if (!file.writeAll(data)) return std::unexpected(fileErrorFromErrno(errno, "cannot write", name, FileFault::writeFailed));
    if (::fsync(file.get()) != 0)
        return std::unexpected(fileErrorFromErrno(errno, "cannot synchronise", name, FileFault::writeFailed));
    if (!file.close()) return std::unexpected(fileErrorFromErrno(errno, "cannot close", name, FileFault::writeFailed));
    return {};
}

}  // namespace VelmarPlatform
