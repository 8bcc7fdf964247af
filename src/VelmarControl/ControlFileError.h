#pragma once
// The error of every PrivateControlFiles operation: one kind per cause,
// named after the platform's file-error codes. Callers test the kind.
#include <string>
#include <string_view>

namespace VelmarControl {

enum class ControlFileErrorKind {
    fileReadInvalidFileName,
    fileReadNoSuchFile,
    fileReadNoPermission,
    fileReadTooLarge,
    fileReadUnknown,
    // The file decodes but breaks a store's own rules.
    fileReadCorruptFile,
    fileWriteInvalidFileName,
    fileWriteOutOfSpace,
    fileWriteNoPermission,
    fileWriteFileExists,
    fileWriteUnknown,
    // Not file errors: the content could not be decoded or encoded, or the
    // directory could not be created.
    decodingFailed,
    encodingFailed,
    directoryCreationFailed,
};

std::string_view toString(ControlFileErrorKind kind);

struct ControlFileError {
    ControlFileErrorKind kind;
    // Only for the last three kinds: what the decoder or the system said.
    std::string detail;

    ControlFileError(ControlFileErrorKind kind, std::string detail = {}) : kind(kind), detail(std::move(detail)) {}
    bool operator==(const ControlFileError& other) const { return kind == other.kind; }
    bool operator==(ControlFileErrorKind other) const { return kind == other; }
    std::string description() const;
};

}  // namespace VelmarControl
