/*
 * Reads, lists and writes JSON records in nested folders below a root directory. Each operation
 * first has folder walk from the root to the wanted folder, then works through the descriptor it
 * returns, so a path renamed in between does not redirect it. Reading and listing pass create as
 * false and treat a missing folder as an empty result; writing passes true and makes the folders
 * it needs. The object keeps only the root and the size limit, so nothing is cached between calls.
 */
#include "VelmarControl/ControlHistoryFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "VelmarPlatform/Folder.h"

namespace VelmarControl {

using Kind = ControlFileErrorKind;
using VelmarCore::FileDescriptor;
using VelmarCore::JSON;

std::expected<std::optional<FileDescriptor>, ControlFileError> ControlHistoryFiles::folder(
    const std::vector<std::string>& components, bool create) const {
    using VelmarPlatform::FileFault;
    // All names are checked before anything is opened, so a bad component late in the path does
    // not leave the folders before it newly created.
    for (const auto& component : components) {
        if (!VelmarPlatform::validFileName(component))
            return std::unexpected(ControlFileError(Kind::fileReadInvalidFileName));
    }
    auto opened = PrivateControlFiles(root_).directory();
    if (!opened) return std::unexpected(opened.error());
    VelmarPlatform::OpenFolder current(FileDescriptor(*opened), root_, /*isPrivate=*/true);
    for (const auto& component : components) {
        auto next = current.subfolder(component, create);
        if (!next) {
            switch (next.error().fault) {
                case FileFault::missing:
                    // Only a lookup may answer with none. When creating, a folder that is still
                    // missing is an error, so a writer does not get an empty result without one.
                    if (!create) return std::optional<FileDescriptor>{};
                    return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
                case FileFault::folderUnavailable:
                    return std::unexpected(ControlFileError(Kind::fileWriteNoPermission));
                case FileFault::writeFailed:
                    return std::unexpected(ControlFileError(Kind::fileWriteUnknown));
                default:
                    return std::unexpected(ControlFileError(Kind::fileReadNoPermission));
            }
        }
        current = std::move(*next);
    }
    // Ownership of the descriptor passes to the caller. With no components this is the root
    // directory itself.
    return std::optional<FileDescriptor>(FileDescriptor(current.release()));
}

std::expected<std::optional<std::vector<std::string>>, ControlFileError> ControlHistoryFiles::list(
    const std::vector<std::string>& components) const {
    auto opened = folder(components, false);
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return std::optional<std::vector<std::string>>{};
    VelmarPlatform::OpenFolder listed(std::move(**opened), root_, /*isPrivate=*/true);
    // A listing sweeps the crashed writers' leftovers as it goes.
    auto names = listed.names(std::numeric_limits<std::size_t>::max(), /*sweep=*/true);
    if (!names) return std::unexpected(ControlFileError(Kind::fileReadUnknown));
    return std::optional<std::vector<std::string>>(std::move(*names));
}

std::expected<std::optional<JSON>, ControlFileError> ControlHistoryFiles::readJSON(
    const std::vector<std::string>& path) const {
    if (path.empty()) return std::optional<JSON>{};
    // The last element is the file and the ones before it are folders: {"a", "b", "c.json"} opens
    // a, then b, and reads c.json there. A path of one element reads from the root.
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

std::expected<std::string, ControlFileError> ControlHistoryFiles::encode(const JSON& value, std::size_t maximumBytes,
                                                                         bool* exact) {
    // This has to come before dump, which would write NaN or infinity as null without reporting an
    // error.
    if (PrivateControlFiles::containsNonFinite(value))
        return std::unexpected(ControlFileError(Kind::encodingFailed, "a number is not finite"));
    std::string bytes;
    bool mended = false;
    try {
        // The strict handler throws on text that is not valid UTF-8, and that exception is how
        // mending is detected.
        bytes = value.dump(-1, ' ', false, JSON::error_handler_t::strict);
    } catch (const JSON::exception&) {
        // Text that is not UTF-8 is written mended, as every control file is.
        bytes = VelmarCore::encodeJSON(value);
        mended = true;
    }
    // Set before the size check, so it is also filled in when the record turns out too large, but
    // left untouched when a number is refused above.
    if (exact) *exact = !mended;
    if (bytes.size() > maximumBytes) return std::unexpected(ControlFileError(Kind::fileWriteOutOfSpace));
    return bytes;
}

std::expected<void, ControlFileError> ControlHistoryFiles::writeJSON(const JSON& value,
                                                                     const std::vector<std::string>& path) const {
    if (path.empty()) return std::unexpected(ControlFileError(Kind::fileWriteInvalidFileName));
    // The file name and the encoding are both checked before folder is called with create on, so a
    // refused record leaves no new folders behind.
    if (!VelmarPlatform::validFileName(path.back()))
        return std::unexpected(ControlFileError(Kind::fileWriteInvalidFileName));
    auto encoded = encode(value, maximumBytes_);
    if (!encoded) return std::unexpected(encoded.error());
    const std::string& bytes = *encoded;
    const std::vector<std::string> folders(path.begin(), path.end() - 1);
    auto opened = folder(folders, true);
    if (!opened) return std::unexpected(opened.error());
    std::filesystem::path location = root_;
    for (const auto& component : folders) location /= component;
    // The record goes into the folder as opened and checked, never by its
    // path again; the leftovers of writers that crashed there go first.
    VelmarPlatform::OpenFolder target(std::move(**opened), location, /*isPrivate=*/true);
    target.sweepLeftovers();
    auto written = target.write(path.back(), bytes, {.mode = 0600, .synchronize = true, .reportFolderSync = true});
    if (!written) return std::unexpected(PrivateControlFiles::writeError(written.error()));
    return {};
}

}  // namespace VelmarControl
