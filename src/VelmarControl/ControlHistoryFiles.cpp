#include "VelmarControl/ControlHistoryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace VelmarControl {

using Kind = ControlFileErrorKind;
using VelmarCore::FileDescriptor;
using VelmarCore::JSON;

namespace {

bool validComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::expected<std::optional<FileDescriptor>, ControlFileError> ControlHistoryFiles::folder(
    const std::vector<std::string>& components, bool create) const {
    for (const auto& component : components) {
        if (!validComponent(component)) return std::unexpected(ControlFileError(Kind::fileReadInvalidFileName));
    }
    auto opened = PrivateControlFiles(root_).directory();
    if (!opened) return std::unexpected(opened.error());
    FileDescriptor current(*opened);
    for (const auto& component : components) {
        if (create) {
            if (::mkdirat(current.get(), component.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));
            // The new name must survive a crash before anything is filed under it.
            if (::fsync(current.get()) != 0) return std::unexpected(ControlFileError(Kind::fileWriteUnknown));
        }
        FileDescriptor next(::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno == ENOENT && !create) return std::optional<FileDescriptor>{};
            return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
        }
        struct stat st{};
        if (::fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
            (st.st_mode & 07777) != 0700)
            return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
        current = std::move(next);
    }
    return std::optional<FileDescriptor>(std::move(current));
}

std::expected<std::optional<std::vector<std::string>>, ControlFileError> ControlHistoryFiles::list(
    const std::vector<std::string>& components) const {
    auto opened = folder(components, false);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::optional<std::vector<std::string>>{};
    int copy = ::fcntl((*opened)->get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(ControlFileError(Kind::fileReadUnknown));
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return std::unexpected(ControlFileError(Kind::fileReadUnknown));
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        auto* entry = ::readdir(listing);
        if (entry == nullptr) {
            const int failure = errno;
            ::closedir(listing);
            if (failure != 0) return std::unexpected(ControlFileError(Kind::fileReadUnknown));
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    return std::optional<std::vector<std::string>>(std::move(names));
}

std::expected<std::optional<JSON>, ControlFileError> ControlHistoryFiles::readJSON(
    const std::vector<std::string>& path) const {
    if (path.empty()) return std::optional<JSON>{};
    auto opened = folder(std::vector<std::string>(path.begin(), path.end() - 1), false);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::optional<JSON>{};
    // The folder as opened and checked, so the file is read below it and
    // nowhere else.
    int descriptor = ::fcntl((*opened)->get(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
    ControlDirectory directory(descriptor);
    auto json = directory.readJSON(path.back(), maximumBytes_);
    if (!json) {
        if (json.error().kind == Kind::fileReadNoSuchFile) return std::optional<JSON>{};
        return std::unexpected(json.error());
    }
    return std::optional<JSON>(std::move(*json));
}

std::expected<void, ControlFileError> ControlHistoryFiles::writeJSON(const JSON& value,
                                                                     const std::vector<std::string>& path) const {
    if (path.empty()) return std::unexpected(ControlFileError(Kind::fileWriteInvalidFileName));
    if (VelmarCore::encodeJSON(value).size() > maximumBytes_)
        return std::unexpected(ControlFileError(Kind::fileWriteOutOfSpace));
    const std::vector<std::string> folders(path.begin(), path.end() - 1);
    auto opened = folder(folders, true);
    if (!opened) return std::unexpected(opened.error());
    // Every folder on the way has just been checked; the private files
    // write the record into the last one under their own rules.
    std::filesystem::path location = root_;
    for (const auto& component : folders) location /= component;
    return PrivateControlFiles(location).writeJSON(value, path.back(), maximumBytes_, false);
}

}  // namespace VelmarControl
