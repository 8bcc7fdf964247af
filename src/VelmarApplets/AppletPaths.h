#pragma once
// Which paths an applet package, an applet request or the service may touch,
// and how private files are written. Every relative path from outside passes
// `validateRelative` and is confined without following a link; the walk
// opens each component relative to the one before, so a caller that reads
// through `openContained` uses exactly what was checked.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "VelmarApplets/AppletError.h"
#include "VelmarPlatform/FileDescriptor.h"

namespace VelmarApplets::AppletPaths {

inline constexpr std::size_t maximumPackageFiles = 20'000;
inline constexpr std::uint64_t maximumPackageBytes = 268'435'456;
inline constexpr std::size_t fingerprintChunkBytes = 1'048'576;

std::expected<void, AppletError> validateRelative(std::string_view path);

std::expected<std::filesystem::path, AppletError> contained(std::string_view relative,
                                                            const std::filesystem::path& base,
                                                            bool mustExist);

// The confined target, opened with `flags` (O_NOFOLLOW is always added)
// relative to the last checked folder. The target must exist.
std::expected<VelmarPlatform::FileDescriptor, AppletError> openContained(std::string_view relative,
                                                                          const std::filesystem::path& base,
                                                                          int flags);

std::filesystem::path canonicalForCreation(const std::filesystem::path& path);

std::expected<void, AppletError> privateDirectory(const std::filesystem::path& folder);

std::expected<void, AppletError> atomic(std::string_view bytes, const std::filesystem::path& file);

std::string sha256(std::string_view bytes);

std::expected<std::string, AppletError> fingerprint(const std::filesystem::path& packageFolder);

// A failure of the operating system, as the applet system passes it on.
AppletError systemError(int code);

}  // namespace VelmarApplets::AppletPaths
