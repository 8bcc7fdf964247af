#pragma once
// Installs OpenCode from the project's own release for this machine: the
// release must publish an archive for this platform with a size and a
// SHA-256 digest; the archive is downloaded over HTTPS only, checked, and
// must hold a single native executable that reports the release's version.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarCore/InstallationPhase.h"
#include "VelmarCore/ToolInstallationFailure.h"

namespace VelmarInstallation {

// Runs one program to its end and returns its output, or fails.
using InstallationRunner = std::function<std::expected<std::string, VelmarCore::ToolInstallationFailure>(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments,
    std::chrono::duration<double> timeout)>;
using InstallationProgress = std::function<void(VelmarCore::InstallationPhase)>;

// The platform this build installs for: the release asset and the ELF
// machine number of its executable.
struct OpenCodePlatform {
    std::string assetName;   // "opencode-linux-x64.tar.gz"
    std::uint16_t elfMachine = 0;
    static OpenCodePlatform current();
};

class OpenCodeNativeInstaller {
public:
    static constexpr const char* releaseFileName = "release.json";
    static constexpr const char* executableName = "opencode";
    static constexpr std::uintmax_t maximumReleaseBytes = 4'000'000;
    static constexpr std::int64_t maximumArchiveBytes = 536'870'912;

    OpenCodeNativeInstaller();
    // Other addresses and platform, for tests; both addresses must be HTTPS.
    OpenCodeNativeInstaller(std::string latestReleaseURL, std::string downloadBaseURL, OpenCodePlatform platform,
                            std::filesystem::path curl = "/usr/bin/curl");

    // Writes only inside `directory` (an existing, empty, private folder).
    // On failure what was written stays for the caller to deal with.
    std::expected<void, VelmarCore::ToolInstallationFailure> install(const std::filesystem::path& directory,
                                                                     const InstallationProgress& progress,
                                                                     const InstallationRunner& run,
                                                                     std::stop_token stop = {}) const;

    static bool validTag(std::string_view tag);
    static bool validDigest(std::string_view digest);
    // Whether `output` of "--version" names `version`.
    static bool reportsVersion(std::string_view output, std::string_view version);

    std::string archiveFileName() const;

private:
    std::expected<void, VelmarCore::ToolInstallationFailure> download(const std::string& address,
                                                                      const std::filesystem::path& destination,
                                                                      int seconds, const InstallationRunner& run,
                                                                      std::stop_token stop) const;

    std::string latestReleaseURL_;
    std::string downloadBaseURL_;
    OpenCodePlatform platform_;
    std::filesystem::path curl_;
};

}  // namespace VelmarInstallation
