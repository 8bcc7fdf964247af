#pragma once
// Applet packages as ZIP archives: proved safe from the archive's own central
// directory, then extracted exactly as proved. The extractor reads the
// central directory (libarchive's seekable reader), matches every entry one
// to one with the proved list, and writes each entry itself relative to the
// destination's descriptor, so nothing the directory does not list (a link
// or a "../" name hidden in a local header) ever reaches the disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarApplets/AppletError.h"

namespace VelmarApplets::AppletArchive {

inline constexpr std::size_t maximumArchiveBytes = 104'857'600;
inline constexpr std::size_t maximumEntries = 20'000;
inline constexpr std::uint64_t maximumEntryBytes = 67'108'864;
inline constexpr std::uint64_t maximumExpandedBytes = 268'435'456;

// One entry as the central directory declares it.
struct Entry {
    std::string name;  // the raw name bytes, a folder's with its trailing "/"
    bool folder = false;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
};

// The proved entries in directory order.
std::expected<std::vector<Entry>, AppletError> validatedEntries(std::string_view bytes);
std::expected<void, AppletError> validate(std::string_view bytes);

// Validates, writes the package into `destination` (made private; it may
// hold things already) and walks the result with the package fingerprint.
// Blocking: callers run it on a worker. `afterEntry`, when set, is called
// after each entry is written (tests stop the process there).
std::expected<void, AppletError> extract(std::string_view bytes, const std::filesystem::path& destination,
                                         const std::function<void(std::size_t)>& afterEntry = {});

}  // namespace VelmarApplets::AppletArchive
