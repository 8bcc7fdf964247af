#include "VelmarInstallation/OpenCodeNativeInstaller.h"

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "VelmarCore/FileDescriptor.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarRuntime/CommandRunner.h"

namespace VelmarInstallation {

namespace fs = std::filesystem;
using VelmarCore::InstallationPhase;
using VelmarCore::ToolInstallationFailure;

namespace {

constexpr const char* invalidMetadata = "OpenCode: Invalid release metadata.";
constexpr const char* noDownload = "OpenCode: The stable release has no verifiable Linux download for this machine.";
constexpr const char* sizeMismatch = "OpenCode: The download size does not match the release.";
constexpr const char* checksumMismatch = "OpenCode: The download checksum does not match the release. Please retry.";
constexpr const char* badLayout = "OpenCode: The download contains an unexpected archive layout.";
constexpr const char* notRegular = "OpenCode: The download did not provide a regular executable.";
constexpr const char* notNative = "OpenCode: The download is not a native executable for this machine.";
constexpr const char* wrongVersion = "OpenCode: The installed executable does not report the expected release version.";
constexpr std::size_t hashBlock = 1'048'576;

std::unexpected<ToolInstallationFailure> failure(std::string message) {
    return std::unexpected(ToolInstallationFailure::failed(std::move(message)));
}
std::unexpected<ToolInstallationFailure> cancelled() {
    return failure(VelmarRuntime::CommandFailure::cancellation().message);
}
std::unexpected<ToolInstallationFailure> systemFailure(int code, std::string_view what, const fs::path& path) {
    return failure(std::string(what) + " " + path.string() + ": " + std::strerror(code));
}

struct Asset {
    std::string name;
    std::string url;
    std::int64_t size = 0;
    std::optional<std::string> digest;
};
struct Release {
    std::string tag;
    bool draft = true;
    bool prerelease = true;
    std::vector<Asset> assets;
};

// Every required key present with its type; other keys ignored.
std::expected<Release, std::string> decodeRelease(std::string_view text) {
    auto json = VelmarCore::parseJSON(text);
    if (!json) return std::unexpected(json.error().message);
    const auto& j = *json;
    auto bad = [](std::string what) { return std::unexpected("Cannot decode the release: " + what); };
    if (!j.is_object()) return bad("not an object");
    Release r;
    auto tag = j.find("tag_name");
    if (tag == j.end() || !tag->is_string()) return bad("tag_name");
    r.tag = tag->get<std::string>();
    auto draft = j.find("draft");
    if (draft == j.end() || !draft->is_boolean()) return bad("draft");
    r.draft = draft->get<bool>();
    auto pre = j.find("prerelease");
    if (pre == j.end() || !pre->is_boolean()) return bad("prerelease");
    r.prerelease = pre->get<bool>();
    auto assets = j.find("assets");
    if (assets == j.end() || !assets->is_array()) return bad("assets");
    for (const auto& a : *assets) {
        if (!a.is_object()) return bad("asset");
        Asset asset;
        auto name = a.find("name");
        auto url = a.find("browser_download_url");
        auto size = a.find("size");
        if (name == a.end() || !name->is_string()) return bad("asset name");
        if (url == a.end() || !url->is_string()) return bad("browser_download_url");
        if (size == a.end() || !size->is_number_integer()) return bad("size");
        asset.name = name->get<std::string>();
        asset.url = url->get<std::string>();
        asset.size = size->is_number_unsigned() && size->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                         ? INT64_MAX
                         : size->get<std::int64_t>();
        auto digest = a.find("digest");
        if (digest != a.end() && !digest->is_null()) {
            if (!digest->is_string()) return bad("digest");
            asset.digest = digest->get<std::string>();
        }
        r.assets.push_back(std::move(asset));
    }
    return r;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveCloser>;

ArchiveHandle openArchive(const fs::path& path) {
    ArchiveHandle a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) return nullptr;
    return a;
}

}  // namespace

OpenCodePlatform OpenCodePlatform::current() {
#if defined(__aarch64__)
    return {"opencode-linux-arm64.tar.gz", EM_AARCH64};
#else
    return {"opencode-linux-x64.tar.gz", EM_X86_64};
#endif
}

OpenCodeNativeInstaller::OpenCodeNativeInstaller()
    : OpenCodeNativeInstaller("https://api.github.com/repos/sst/opencode/releases/latest",
                              "https://github.com/sst/opencode/releases/download/", OpenCodePlatform::current()) {}

OpenCodeNativeInstaller::OpenCodeNativeInstaller(std::string latestReleaseURL, std::string downloadBaseURL,
                                                 OpenCodePlatform platform, fs::path curl)
    : latestReleaseURL_(std::move(latestReleaseURL)),
      downloadBaseURL_(std::move(downloadBaseURL)),
      platform_(std::move(platform)),
      curl_(std::move(curl)) {}

std::string OpenCodeNativeInstaller::archiveFileName() const {
    const auto& name = platform_.assetName;
    if (name.ends_with(".tar.gz")) return "opencode.tar.gz";
    return "opencode.zip";
}

bool OpenCodeNativeInstaller::validTag(std::string_view tag) {
    if (tag.size() < 6 || tag[0] != 'v') return false;
    int groups = 0;
    std::size_t i = 1;
    while (true) {
        const auto start = i;
        while (i < tag.size() && isDigit(tag[i])) ++i;
        if (i == start) return false;
        ++groups;
        if (i == tag.size()) return groups == 3;
        if (tag[i] != '.' || groups == 3) return false;
        ++i;
    }
}

bool OpenCodeNativeInstaller::validDigest(std::string_view digest) {
    constexpr std::string_view prefix = "sha256:";
    if (!digest.starts_with(prefix) || digest.size() != prefix.size() + 64) return false;
    for (char c : digest.substr(prefix.size()))
        if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

bool OpenCodeNativeInstaller::reportsVersion(std::string_view output, std::string_view version) {
    const auto trimmed = VelmarRuntime::trimWhitespaceAndNewlines(output);
    return trimmed == version || trimmed == "opencode v" + std::string(version);
}

std::expected<void, ToolInstallationFailure> OpenCodeNativeInstaller::download(const std::string& address,
                                                                               const fs::path& destination,
                                                                               int seconds,
                                                                               const InstallationRunner& run,
                                                                               std::stop_token stop) const {
    if (stop.stop_requested()) return cancelled();
    const std::vector<std::string> arguments{"--fail", "--silent", "--show-error", "--location", "--proto", "=https",
                                             "--proto-redir", "=https", "--connect-timeout", "15", "--max-time",
                                             std::to_string(seconds), "--output", destination.string(), address};
    auto ran = run(curl_, arguments, std::chrono::seconds(seconds + 15));
    if (!ran) return std::unexpected(ran.error());
    return {};
}

std::expected<void, ToolInstallationFailure> OpenCodeNativeInstaller::install(const fs::path& directory,
                                                                              const InstallationProgress& progress,
                                                                              const InstallationRunner& run,
                                                                              std::stop_token stop) const {
    progress(InstallationPhase::downloading);
    const fs::path releasePath = directory / releaseFileName;
    if (auto d = download(latestReleaseURL_, releasePath, 45, run, stop); !d) return d;

    struct stat st {};
    if (::stat(releasePath.c_str(), &st) != 0) return systemFailure(errno, "Cannot read", releasePath);
    if (!S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<std::uintmax_t>(st.st_size) > maximumReleaseBytes)
        return failure(invalidMetadata);
    auto text = VelmarPlatform::readFile(releasePath, maximumReleaseBytes);
    if (!text) return failure(text.error().message);
    auto release = decodeRelease(*text);
    if (!release) return failure(release.error());

    if (release->draft || release->prerelease || !validTag(release->tag)) return failure(noDownload);
    const Asset* asset = nullptr;
    for (const auto& a : release->assets)
        if (a.name == platform_.assetName) {
            asset = &a;  // only the first of that name counts
            break;
        }
    if (!asset || asset->size < 1 || asset->size > maximumArchiveBytes) return failure(noDownload);
    if (!asset->digest || !validDigest(*asset->digest)) return failure(noDownload);
    if (asset->url != downloadBaseURL_ + release->tag + "/" + platform_.assetName) return failure(noDownload);

    const fs::path archivePath = directory / archiveFileName();
    if (auto d = download(asset->url, archivePath, 900, run, stop); !d) return d;
    progress(InstallationPhase::verifying);

    {
        const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return systemFailure(errno, "Cannot open", archivePath);
        VelmarCore::FileDescriptor guard(fd);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
            return failure("Cannot compute the download checksum.");
        std::vector<unsigned char> block(hashBlock);
        std::int64_t total = 0;
        while (true) {
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return systemFailure(errno, "Cannot read", archivePath);
            if (n == 0) break;
            if (stop.stop_requested()) return cancelled();
            total += n;
            if (total > asset->size) return failure(sizeMismatch);
            EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context.get(), digest, &length);
        static constexpr char hex[] = "0123456789abcdef";
        std::string text;
        for (unsigned i = 0; i < length; ++i) {
            text += hex[digest[i] >> 4];
            text += hex[digest[i] & 15];
        }
        if (total != asset->size || text != asset->digest->substr(7)) return failure(checksumMismatch);
    }

    // The archive must hold exactly one entry, "opencode".
    {
        auto listing = openArchive(archivePath);
        if (!listing) return failure(badLayout);
        std::vector<std::string> names;
        archive_entry* entry = nullptr;
        int r;
        while ((r = archive_read_next_header(listing.get(), &entry)) == ARCHIVE_OK) {
            const char* name = archive_entry_pathname(entry);
            if (name && *name) names.emplace_back(name);
            if (names.size() > 1) break;
        }
        if ((r != ARCHIVE_EOF && names.size() <= 1) || names != std::vector<std::string>{executableName})
            return failure(badLayout);
    }

    const fs::path executable = directory / executableName;
    {
        auto reading = openArchive(archivePath);
        archive_entry* entry = nullptr;
        if (!reading || archive_read_next_header(reading.get(), &entry) != ARCHIVE_OK) return failure(badLayout);
        if (archive_entry_filetype(entry) != AE_IFREG) return failure(notRegular);
        const int out = ::open(executable.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (out < 0) return systemFailure(errno, "Cannot create", executable);
        VelmarCore::FileDescriptor guard(out);
        std::vector<char> buffer(65536);
        while (true) {
            const la_ssize_t n = archive_read_data(reading.get(), buffer.data(), buffer.size());
            if (n < 0) return failure(std::string("Cannot unpack the download: ") + archive_error_string(reading.get()));
            if (n == 0) break;
            for (la_ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return systemFailure(errno, "Cannot write", executable);
                done += w;
            }
        }
    }

    struct stat lst {};
    if (::lstat(executable.c_str(), &lst) != 0) return systemFailure(errno, "Cannot read", executable);
    if (!S_ISREG(lst.st_mode)) return failure(notRegular);
    {
        const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return systemFailure(errno, "Cannot open", executable);
        VelmarCore::FileDescriptor guard(fd);
        unsigned char header[20] = {};
        std::size_t got = 0;
        while (got < sizeof header) {
            const ssize_t n = ::read(fd, header + got, sizeof header - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return systemFailure(errno, "Cannot read", executable);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A 64-bit little-endian ELF file for this machine.
        const bool elf = got == sizeof header && std::memcmp(header, ELFMAG, SELFMAG) == 0 &&
                         header[EI_CLASS] == ELFCLASS64 && header[EI_DATA] == ELFDATA2LSB &&
                         (header[18] | (header[19] << 8)) == platform_.elfMachine;
        if (!elf) return failure(notNative);
    }
    if (::chmod(executable.c_str(), 0700) != 0) return systemFailure(errno, "Cannot set the mode of", executable);

    auto version = run(executable, {"--version"}, std::chrono::seconds(30));
    if (!version) return std::unexpected(version.error());
    if (!reportsVersion(*version, std::string_view(release->tag).substr(1))) return failure(wrongVersion);
    if (stop.stop_requested()) return cancelled();
    ::unlink(archivePath.c_str());
    return {};
}

}  // namespace VelmarInstallation
