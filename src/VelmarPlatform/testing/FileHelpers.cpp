/*
 * Sets up files with a given mode and reads back modes, contents and sorted names.
 */
#include "VelmarPlatform/testing/FileHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace VelmarTesting {

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Drops the file type but keeps set-id and sticky bits: 0100600 gives 0600.
    return st.st_mode & 07777;
}

// The inner block closes the stream before chmod, so even a read-only mode comes after the write.
void writeText(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    { std::ofstream(path, std::ios::binary) << text; }
    ::chmod(path.c_str(), mode);
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace VelmarTesting
