#pragma once
// The shipped resources folder, <prefix>/share/velmarix, found relative to
// the running program: an installed program in <prefix>/bin, or a program of
// the build tree, whose top mirrors the folder as share/velmarix.
#include <filesystem>
#include <optional>

namespace VelmarOnboarding {

// Looks beside the program's folder and up to three levels above it; none
// when no such folder holds the text tables.
std::optional<std::filesystem::path> resourcesDirectory();

// The same search from a given program path (for tests and helpers).
std::optional<std::filesystem::path> resourcesDirectory(const std::filesystem::path& executable);

}  // namespace VelmarOnboarding
