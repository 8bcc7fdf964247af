/*
 * Confines applet file access to a base folder, prepares private storage and computes a package's
 * fingerprint. Relative paths are first checked as text, then walked one component at a time from
 * an open folder descriptor, with links refused on the way. Opening a file and fingerprinting both
 * build on that walk, so a name is resolved against a folder already held open rather than looked
 * up again from the root. Writing goes through privateDirectory first, which makes the parent
 * folder and sets its mode.
 */
#include "VelmarApplets/AppletPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "VelmarCore/Text.h"
#include "VelmarPlatform/Crypto.h"
#include "VelmarPlatform/Folder.h"
#include "VelmarPlatform/Process.h"

namespace VelmarApplets::AppletPaths {

using VelmarPlatform::FileDescriptor;
namespace fs = std::filesystem;

namespace {

const AppletError unsafePath = AppletError::denied("Unsafe relative path.");
const AppletError symbolicLink = AppletError::denied("Symbolic links are not accessible to applets.");
const AppletError missingFile = AppletError::unavailable("File does not exist.");

// Keeps empty pieces: "a//b" gives "a", "", "b", and "a/" ends in "". validateRelative depends on
// this to refuse doubled and trailing slashes. The result holds at least one entry, even for empty
// text.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        out.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// The base with links resolved as far as it exists.
fs::path resolvedBase(const fs::path& base) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(base.lexically_normal(), ec);
    if (ec) return base.lexically_normal();
    return resolved;
}

// When exists is false, parent may be a folder higher up, where the walk stopped, and status is
// not filled in; check exists before using either.
struct Walk {
    FileDescriptor parent;  // the folder holding the last component
    std::string last;
    bool exists = false;
    struct stat status {};
};

// Steps from `start` through the components, refusing a link anywhere and
// keeping the descriptor of each folder passed. A missing component ends the
// checks: nothing below it can exist.
std::expected<Walk, AppletError> walkBeneath(FileDescriptor start, const std::vector<std::string>& parts) {
    Walk walk;
    walk.parent = std::move(start);
    // A start folder that could not be opened is no error here; the walk simply reports that
    // nothing exists.
    bool reachable = walk.parent.valid();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool isLast = i + 1 == parts.size();
        struct stat st {};
        // For "a/b.txt" the first round examines "a" and opens it as the new parent, and the
        // second examines "b.txt" inside it. AT_SYMLINK_NOFOLLOW makes a link show up as a link
        // instead of as its target.
        if (reachable && ::fstatat(walk.parent.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) return std::unexpected(symbolicLink);
            if (isLast) {
                walk.exists = true;
                walk.status = st;
            } else if (S_ISDIR(st.st_mode)) {
                // O_PATH needs no read permission on the folder. O_NOFOLLOW covers the time since
                // fstatat: a folder replaced by a link in between is not followed.
                int fd = ::openat(walk.parent.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    if (errno == ELOOP) return std::unexpected(symbolicLink);
                    reachable = false;
                } else {
                    walk.parent.reset(fd);
                }
            } else {
                // A file in the middle of the path, as in "a.txt/b", counts as a missing target,
                // not as an error.
                reachable = false;
            }
        } else {
            reachable = false;
        }
        if (isLast) walk.last = parts[i];
    }
    if (!reachable) walk.exists = false;
    return walk;
}

std::expected<Walk, AppletError> walk(std::string_view relative, const fs::path& base, fs::path* target) {
    // Must come before the path is joined to the base: an absolute path would replace the base,
    // and ".." would climb out of it.
    if (auto ok = validateRelative(relative); !ok) return std::unexpected(ok.error());
    const fs::path root = resolvedBase(base);
    if (target) *target = (root / fs::path(std::string(relative))).lexically_normal();
    // Links in the base itself are already resolved and allowed; the ban applies to the components
    // below it.
    FileDescriptor start(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return walkBeneath(std::move(start), components(relative));
}

// Works on an open descriptor, so the owner and mode checked belong to the very object that is
// changed.
std::expected<void, AppletError> setPrivateMode(int fd, mode_t mode) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(systemError(errno));
    // Only the user's own folder or file is made private; another user's is refused.
    if (st.st_uid != VelmarPlatform::currentUser()) return std::unexpected(systemError(EPERM));
    // The mask includes the set-id and sticky bits, so 02700 differs from 0700 and is reset. A
    // mode that already fits is left untouched.
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return std::unexpected(systemError(errno));
    return {};
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// Turns an errno value into a sentence, for example ENOENT into "No such file or directory." on
// Linux. The code must not be zero, which would read as a success message.
AppletError systemError(int code) {
    return AppletError::unavailable(std::error_code(code, std::generic_category()).message() + ".");
}

std::expected<void, AppletError> validateRelative(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::unexpected(unsafePath);
    // The length 3 makes the NUL part of the set; the other two characters are the backslash and
    // the colon.
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return std::unexpected(unsafePath);
    // Dot components are refused rather than resolved, so "a/../b" fails although it would stay
    // inside the base.
    for (const auto& part : components(path))
        if (part.empty() || part == "." || part == "..") return std::unexpected(unsafePath);
    return {};
}

// With mustExist false a missing target still yields its path, so a caller can create it; a link
// on the way is refused in both cases. The result is a path as checked at this moment, while
// openContained gives a descriptor.
std::expected<fs::path, AppletError> contained(std::string_view relative, const fs::path& base, bool mustExist) {
    fs::path target;
    auto w = walk(relative, base, &target);
    if (!w) return std::unexpected(w.error());
    // Without links and dot components the target cannot leave the base.
    if (mustExist && !w->exists) return std::unexpected(missingFile);
    return target;
}

std::expected<FileDescriptor, AppletError> openContained(std::string_view relative, const fs::path& base, int flags) {
    auto w = walk(relative, base, nullptr);
    if (!w) return std::unexpected(w.error());
    if (!w->exists) return std::unexpected(missingFile);
    // Opened relative to the folder descriptor from the walk, so renaming or replacing a folder
    // above has no effect. No mode is passed, so flags must not include O_CREAT.
    int fd = ::openat(w->parent.get(), w->last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return std::unexpected(symbolicLink);
        // The file may vanish between the walk and the open; the caller then gets the same error
        // as for one that was never there.
        if (errno == ENOENT) return std::unexpected(missingFile);
        return std::unexpected(systemError(errno));
    }
    return FileDescriptor(fd);
}

// Climbs to the nearest existing ancestor, resolves that, and puts the missing names back. If
// "/a/link" points to "/b" and "new/f" does not exist below it, "/a/link/new/f" becomes
// "/b/new/f".
fs::path canonicalForCreation(const fs::path& path) {
    fs::path current = path.lexically_normal();
    std::vector<fs::path> missing;
    std::error_code ec;
    while (!fs::exists(current, ec) && current != current.root_path() && current.has_relative_path()) {
        missing.push_back(current.filename());
        current = current.parent_path();
    }
    fs::path resolved = fs::canonical(current, ec);
    if (ec) resolved = current;
    // The names were collected from the end of the path upwards, so they are added back in
    // reverse.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
    return resolved.lexically_normal();
}

std::expected<void, AppletError> privateDirectory(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(AppletError::denied("Applet data directory cannot be a symbolic link."));
    // Missing folders are made 0700; folders that exist keep their modes.
    std::vector<fs::path> create;
    // With only "/a" present, "/a/b/c" collects "/a/b/c" and then "/a/b"; the reverse loop below
    // makes the parent before the child.
    for (fs::path p = folder.lexically_normal(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (::lstat(p.c_str(), &st) == 0) break;
        create.push_back(p);
    }
    // EEXIST is accepted because another process may make the same folder in the meantime.
    for (auto it = create.rbegin(); it != create.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(systemError(errno));
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) return std::unexpected(AppletError::denied("Applet data directory cannot be a symbolic link."));
        return std::unexpected(systemError(errno));
    }
    // The folder itself is set to 0700 even if it existed before; only its ancestors keep their
    // modes. This also corrects a new folder whose mode the umask had narrowed.
    return setPrivateMode(fd.get(), 0700);
}

// The file needs a folder in its path: for a bare name the parent is empty and opening it fails.
// The parent becomes private as a side effect, so do not point this at a shared folder.
std::expected<void, AppletError> atomic(std::string_view bytes, const fs::path& file) {
    const fs::path parent = file.parent_path();
    if (auto ok = privateDirectory(parent); !ok) return ok;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(AppletError::denied("Cannot overwrite symbolic links."));
    VelmarPlatform::Folder folder(parent, {.isPrivate = true, .create = false});
    auto open = folder.open();
    // An error without a code is given a general one, as zero would produce a success message; the
    // write below does the same with EIO.
    if (!open) return std::unexpected(systemError(open.error().code ? open.error().code : EPERM));
    VelmarPlatform::FileWriteOptions options;
    options.mode = 0600;
    options.checkExisting = false;
    auto written = open->write(file.filename().string(), bytes, options);
    if (!written) return std::unexpected(systemError(written.error().code ? written.error().code : EIO));
    return {};
}

std::string sha256(std::string_view bytes) { return VelmarPlatform::sha256Hex(bytes); }

// Works in two passes: list the files, then hash them in sorted order, path before content. Names
// therefore count as well as bytes, while file modes and empty folders do not. The package folder
// may itself be reached through a link, but links inside it are refused.
std::expected<std::string, AppletError> fingerprint(const fs::path& packageFolder) {
    const AppletError cannotInspect = AppletError::invalid("Cannot inspect applet.");
    std::error_code ec;
    const fs::path root = fs::canonical(packageFolder.lexically_normal(), ec);
    if (ec) return std::unexpected(cannotInspect);
    FileDescriptor rootFD(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFD) return std::unexpected(cannotInspect);

    std::vector<std::string> files;
    struct Pending {
        FileDescriptor fd;
        std::string prefix;
    };
    std::vector<Pending> stack;
    // A duplicate, because closedir closes the descriptor it is given and rootFD is needed again
    // for the second pass.
    stack.push_back({FileDescriptor(::dup(rootFD.get())), ""});
    while (!stack.empty()) {
        Pending folder = std::move(stack.back());
        stack.pop_back();
        if (!folder.fd) continue;
        DIR* dir = ::fdopendir(folder.fd.get());
        if (!dir) continue;  // a folder that cannot be listed is left out
        // fdopendir takes over the descriptor only on success. Releasing it earlier would leak it
        // on failure; not releasing it would close it twice.
        folder.fd.release();
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(systemError(errno));
            const std::string relative = folder.prefix + std::string(name);
            // Finder's ".DS_Store" files may appear whenever a folder is viewed on macOS, so they
            // must not change the fingerprint.
            const bool ignored = name == ".DS_Store";
            if (!ignored && S_ISLNK(st.st_mode))
                return std::unexpected(AppletError::denied("Applet packages must not contain symbolic links."));
            if (S_ISDIR(st.st_mode)) {
                // Subfolders wait on a stack instead of in recursive calls, each with an open
                // descriptor. The visiting order does not matter, since the paths are sorted
                // later.
                stack.push_back({FileDescriptor(::openat(::dirfd(dir), entry->d_name,
                                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                                 relative + "/"});
            } else if (!ignored && S_ISREG(st.st_mode)) {
                files.push_back(relative);
            }
        }
    }
    if (files.size() > maximumPackageFiles)
        return std::unexpected(AppletError::invalid("Applet contains too many files."));

    // Code-point order, canonically equivalent names side by side.
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(files.size());
    // The decomposed name serves only as sort key; the original bytes are hashed. The key is
    // computed before the move takes effect, because std::move is just a cast and the pair is
    // built afterwards.
    for (auto& f : files) keyed.emplace_back(VelmarCore::canonicalDecomposition(f), std::move(f));
    // std::string compares bytes as unsigned values, which for UTF-8 equals code-point order and
    // does not depend on the locale.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(cannotInspect);
    std::vector<char> chunk(fingerprintChunkBytes);
    // Counts over the whole package, not per file; a package of exactly maximumPackageBytes still
    // passes.
    std::uint64_t total = 0;
    for (const auto& [key, relative] : keyed) {
        EVP_DigestUpdate(digest.get(), relative.data(), relative.size());
        // Walked anew from the root, since the tree may have changed after listing. A file that
        // has disappeared makes the fingerprint fail instead of being skipped.
        auto walked = walkBeneath(FileDescriptor(::dup(rootFD.get())), components(relative));
        if (!walked) return std::unexpected(walked.error());
        if (!walked->exists) return std::unexpected(systemError(ENOENT));
        // O_NONBLOCK keeps the open from hanging if a named pipe has taken the file's place since
        // the listing.
        FileDescriptor file(::openat(walked->parent.get(), walked->last.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file) {
            if (errno == ELOOP)
                return std::unexpected(AppletError::denied("Applet packages must not contain symbolic links."));
            return std::unexpected(systemError(errno));
        }
        for (;;) {
            ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
            if (n < 0) {
                // A read interrupted by a signal has delivered nothing and is simply repeated.
                if (errno == EINTR) continue;
                return std::unexpected(systemError(errno));
            }
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n);
            if (total > maximumPackageBytes)
                return std::unexpected(AppletError::invalid("Applet exceeds the package size limit."));
            EVP_DigestUpdate(digest.get(), chunk.data(), static_cast<std::size_t>(n));
        }
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), out, &length);
    // SHA-256 fills 32 bytes of the buffer, so only length bytes are encoded, giving 64 hex
    // digits.
    return VelmarPlatform::hexEncode(std::span<const std::uint8_t>(out, length));
}

}  // namespace VelmarApplets::AppletPaths
