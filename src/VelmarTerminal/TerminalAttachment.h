#pragma once
// Files and images handed to an agent by dropping or pasting them on its
// pane; the agent receives their paths as typed text.
#include <filesystem>
#include <string_view>
#include <variant>

#include "VelmarPlatform/FileSystem.h"

namespace VelmarTerminal {

// One file (or folder) for the agent: a local absolute path.
struct TerminalAttachment {
    std::filesystem::path url;
    bool isImage = false;
    bool operator==(const TerminalAttachment&) const = default;
};

enum class TerminalAttachmentFailure { unavailable, invalidFile, tooManyFiles, imageTooLarge, invalidImage, storageFull };

// The text key the pane shows for a failure.
std::string_view localizationKey(TerminalAttachmentFailure failure);

// The calling task was cancelled before anything was written.
struct TerminalAttachmentCancelled {
    bool operator==(const TerminalAttachmentCancelled&) const = default;
};

// A refusal of the store, a cancellation, or a file-system error passed on
// unchanged.
using TerminalAttachmentError =
    std::variant<TerminalAttachmentFailure, TerminalAttachmentCancelled, VelmarPlatform::FileError>;

}  // namespace VelmarTerminal
