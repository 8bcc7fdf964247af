#pragma once
// Checks dropped files and stores pasted or dropped images as PNG files in
// a private folder per agent session (folders 0700, files 0600). One call at
// a time; nothing is ever deleted here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarTerminal/TerminalAttachment.h"

namespace VelmarTerminal {

class TerminalAttachmentStore {
public:
    static constexpr std::size_t maximumImageBytes = 25165824;  // 24 MiB
    static constexpr std::size_t maximumFiles = 16;
    static constexpr std::size_t maximumFolderEntries = 255;
    static constexpr std::uint64_t maximumFolderBytes = 268435456;  // 256 MiB
    static constexpr std::uint64_t maximumPixels = 40000000;

    // Without a root: "Attachments" in the application-support folder.
    explicit TerminalAttachmentStore(std::optional<std::filesystem::path> root = std::nullopt);

    static std::filesystem::path defaultRoot();
    const std::filesystem::path& root() const { return root_; }

    // One attachment per path, in order, or the first refusal. A path must be
    // absolute, valid UTF-8 without control or format characters or
    // backslashes (the path is typed into a shell-like input line), readable, and a regular
    // file or a folder. A non-local URL reaches here as an empty path.
    std::expected<std::vector<TerminalAttachment>, TerminalAttachmentError> files(
        const std::vector<std::filesystem::path>& paths, std::stop_token stop = {});

    // Re-encodes the image as PNG and stores it under the session's folder.
    std::expected<TerminalAttachment, TerminalAttachmentError> image(std::string_view bytes,
                                                                     const VelmarCore::UUID& sessionID,
                                                                     std::stop_token stop = {});

    // Whether a file name's extension names an image type.
    static bool isImageFileName(const std::filesystem::path& path);
    // The rule for a path that is typed as text: absolute, valid UTF-8, no
    // control or format character (Cc, Cf), no backslash.
    static bool isTypablePath(std::string_view path);

private:
    std::filesystem::path root_;
    std::mutex mutex_;
};

}  // namespace VelmarTerminal
