#pragma once
// Small file helpers for tests that look at what the file rules left on disk.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace VelmarTesting {

// The permission bits of `path` (not followed); a test failure when absent.
mode_t modeOf(const std::filesystem::path& path);

// Writes `text` whole and sets `mode`.
void writeText(const std::filesystem::path& path, std::string_view text, mode_t mode = 0600);

std::string readText(const std::filesystem::path& path);

// The entry names of a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

}  // namespace VelmarTesting
