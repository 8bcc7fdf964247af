/*
 * Stores JSON records in one folder and turns the platform's file faults into control error kinds.
 * A read opens the folder, takes the bytes through ControlDirectory and then parses them; a write
 * checks name and value, encodes, checks the size and hands the finished bytes to the folder. The
 * same fault can mean different kinds in readError and writeError, so a method picks the table for
 * the step that failed. PrivateControlFiles goes back to the folder for each operation, while a
 * ControlDirectory keeps one opened folder for many reads.
 */
#include "VelmarControl/PrivateControlFiles.h"

#include <cmath>

namespace VelmarControl {
namespace {

using Kind = ControlFileErrorKind;
using VelmarPlatform::FileFault;

}  // namespace

bool PrivateControlFiles::containsNonFinite(const VelmarCore::JSON& value) {
    // Integers cannot be infinite or NaN, so only floating-point numbers are tested.
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        // Iterating an object yields its values, so one loop serves arrays and objects. The search
        // stops at the first hit, and an empty container counts as finite.
        for (const auto& e : value) {
            if (containsNonFinite(e)) return true;
        }
    }
    return false;
}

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
    // With a detail the text reads like "encodingFailed: a number is not finite"; without one it
    // is the bare kind, with no trailing colon.
    std::string text(toString(kind));
    if (!detail.empty()) text += ": " + detail;
    return text;
}

// ---- errors ----------------------------------------------------------------

ControlFileError PrivateControlFiles::readError(const VelmarPlatform::FileError& error) {
    // The folder is opened as part of reading, so its faults are translated here as well. Only
    // folderUnavailable passes on the platform's message; the other kinds stand without detail.
    switch (error.fault) {
    case FileFault::invalidName: return ControlFileError(Kind::fileReadInvalidFileName);
    case FileFault::folderUnavailable: return ControlFileError(Kind::directoryCreationFailed, error.message);
    case FileFault::missing: return ControlFileError(Kind::fileReadNoSuchFile);
    // A file too large on disk breaks the record rules like a wrong mode.
    case FileFault::folderRefused:
    case FileFault::refused:
    case FileFault::tooLarge: return ControlFileError(Kind::fileReadNoPermission);
    case FileFault::grewTooLarge:
    case FileFault::readFailed:
    case FileFault::tooManyNames: return ControlFileError(Kind::fileReadTooLarge);
    default: return ControlFileError(Kind::fileReadUnknown);
    }
}

// Faults with no case of their own, missing among them, end as fileWriteUnknown. A held lock
// shares fileWriteNoPermission with a refused file and carries no detail, so callers cannot tell
// the two apart from the error.
ControlFileError PrivateControlFiles::writeError(const VelmarPlatform::FileError& error) {
    switch (error.fault) {
    case FileFault::invalidName: return ControlFileError(Kind::fileWriteInvalidFileName);
    case FileFault::folderUnavailable: return ControlFileError(Kind::directoryCreationFailed, error.message);
    case FileFault::folderRefused: return ControlFileError(Kind::fileReadNoPermission);
    case FileFault::exists: return ControlFileError(Kind::fileWriteFileExists);
    case FileFault::refused:
    case FileFault::temporaryRefused:
    case FileFault::lockHeld: return ControlFileError(Kind::fileWriteNoPermission);
    default: return ControlFileError(Kind::fileWriteUnknown);
    }
}

// ---- gateway ---------------------------------------------------------------

bool PrivateControlFiles::validName(std::string_view name) { return VelmarPlatform::validFileName(name); }

std::expected<int, ControlFileError> PrivateControlFiles::directory() const {
    auto opened = folder_.open();
    if (!opened) return std::unexpected(readError(opened.error()));
    // Ownership leaves the wrapper here. Without the release, the descriptor would be closed on
    // return and the caller would get a dead number.
    return opened->release();
}

std::expected<ControlDirectory, ControlFileError> PrivateControlFiles::open() const {
    auto opened = folder_.open();
    if (!opened) return std::unexpected(readError(opened.error()));
    return ControlDirectory(std::move(*opened));
}

ControlDirectory::ControlDirectory(int fd) : folder_(VelmarPlatform::FileDescriptor(fd), {}, true) {}

std::expected<VelmarCore::JSON, ControlFileError> PrivateControlFiles::readJSON(std::string_view name,
                                                                                std::size_t maximumBytes) const {
    // Checked before open(), because opening creates a missing directory and a bad name should not
    // have that effect.
    if (!validName(name)) return std::unexpected(ControlFileError(Kind::fileReadInvalidFileName));
    auto dir = open();
    if (!dir) return std::unexpected(dir.error());
    return dir->readJSON(name, maximumBytes);
}

std::expected<VelmarCore::JSON, ControlFileError> ControlDirectory::readJSON(std::string_view name,
                                                                             std::size_t maximumBytes) const {
    // Reading and parsing fail with different kinds: file faults keep the kind readError gives
    // them, while bytes that are not JSON become decodingFailed with the parser's message.
    auto content = readBytes(name, maximumBytes);
    if (!content) return std::unexpected(content.error());
    auto json = VelmarCore::parseJSON(*content);
    if (!json) return std::unexpected(ControlFileError(Kind::decodingFailed, json.error().message));
    return std::move(*json);
}

std::expected<std::string, ControlFileError> ControlDirectory::readBytes(std::string_view name,
                                                                         std::size_t maximumBytes) const {
    auto bytes = folder_.read(name, maximumBytes);
    if (!bytes) return std::unexpected(PrivateControlFiles::readError(bytes.error()));
    return std::move(*bytes);
}

std::expected<void, ControlFileError> PrivateControlFiles::writeJSON(const VelmarCore::JSON& value,
                                                                     std::string_view name, std::size_t maximumBytes,
                                                                     bool exclusive) const {
    if (!validName(name)) return std::unexpected(ControlFileError(Kind::fileWriteInvalidFileName));
    // This has to come before encoding, since the encoded text would show null and the bad number
    // could no longer be found.
    if (containsNonFinite(value))
        return std::unexpected(ControlFileError(Kind::encodingFailed, "a number is not finite"));
    const std::string bytes = VelmarCore::encodeJSON(value);
    // Refused before anything on disk is touched, the directory included.
    if (bytes.size() > maximumBytes) return std::unexpected(ControlFileError(Kind::fileWriteOutOfSpace));
    // An exclusive write to a name already taken is reported as fileWriteFileExists; otherwise the
    // record is replaced. The mode matches the 0600 that reading demands of a record.
    auto written = folder_.write(name, bytes, {.mode = 0600, .exclusive = exclusive, .synchronize = true});
    if (!written) return std::unexpected(writeError(written.error()));
    return {};
}

std::expected<void, ControlFileError> PrivateControlFiles::remove(std::string_view name) const {
    auto removed = folder_.remove(name);
    // Removal counts as a write, so its faults go through writeError.
    if (!removed) return std::unexpected(writeError(removed.error()));
    return {};
}

std::expected<std::string, ControlFileError> PrivateControlFiles::moveAside(std::string_view name) const {
    auto dir = folder_.open();
    // Opening the folder fails with the kinds of readError, while the rename below uses those of
    // writeError. A caller that sorts errors by kind must expect both sets.
    if (!dir) return std::unexpected(readError(dir.error()));
    auto aside = dir->moveAside(name);
    if (!aside) return std::unexpected(writeError(aside.error()));
    return std::move(*aside);
}

std::expected<std::vector<std::string>, ControlFileError> PrivateControlFiles::names() const {
    auto dir = open();
    if (!dir) return std::unexpected(dir.error());
    return dir->names();
}

std::expected<std::vector<std::string>, ControlFileError> ControlDirectory::names() const {
    // The cap bounds how many names one listing may gather. When the platform reports
    // tooManyNames, readError turns it into fileReadTooLarge, so an overfull folder gives an error
    // and not a shortened list.
    auto listed = folder_.names(PrivateControlFiles::maximumNames, true);
    if (!listed) return std::unexpected(PrivateControlFiles::readError(listed.error()));
    return std::move(*listed);
}

std::expected<ControlFileLock, ControlFileError> PrivateControlFiles::lock(std::string_view name) const {
    // The attempt does not wait. A lock held elsewhere comes back at once as
    // fileWriteNoPermission, and retrying is up to the caller.
    auto held = folder_.lock(name, false);
    if (!held) return std::unexpected(writeError(held.error()));
    return ControlFileLock(std::move(*held));
}

}  // namespace VelmarControl
