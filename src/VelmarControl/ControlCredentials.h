#pragma once
// Launch credentials: each agent launch gets a random bearer token; only the
// token's SHA-256 digest is stored, bound to the launch's identity, one
// credential file per session. Whoever presents the token is that launch.
#include <expected>
#include <filesystem>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/PrivateControlFiles.h"

namespace VelmarControl {

// A registration written ahead: the session's new credential file is checked,
// written and flushed, and replaces the earlier one only when published.
// Until then the earlier credential stays current and the new token does not
// authenticate; dropped unpublished, nothing of it stays.
class StagedCredential {
public:
    explicit StagedCredential(VelmarPlatform::StagedFile file) : file_(std::move(file)) {}
    // The file takes the session's name in one step. Once only.
    std::expected<void, ControlFailure> publish(VelmarPlatform::FolderFlush flush = VelmarPlatform::FolderFlush::wait);

private:
    VelmarPlatform::StagedFile file_;
};

class ControlCredentials {
public:
    static constexpr std::size_t maximumBytes = 65536;
    static constexpr std::size_t maximumCredentials = 1024;

    // Without a root: the default control directory. Touches no file.
    explicit ControlCredentials(std::optional<std::filesystem::path> root = std::nullopt);

    const std::filesystem::path& root() const { return files_.root(); }

    // 64 lower-case hexadecimal digits.
    static bool validToken(std::string_view token);
    // SHA-256 of the token's bytes in lower-case hexadecimal.
    static std::string digest(std::string_view token);
    static std::string fileName(const VelmarCore::UUID& sessionID);

    // A new token for the caller; writes nothing.
    std::expected<ControlCredential, ControlFailure> prepare(const ControlCaller& caller);
    // Stores the credential as its session's file, replacing an earlier one.
    std::expected<void, ControlFailure> registerCredential(const ControlCredential& credential);
    // `registerCredential` in two steps: every check and the flushed file
    // now, the replacement when the result is published.
    std::expected<StagedCredential, ControlFailure> stage(const ControlCredential& credential);
    std::expected<ControlCredential, ControlFailure> issue(const ControlCaller& caller);

    std::optional<ControlCaller> authenticate(std::string_view token);
    bool isCurrent(const ControlCaller& caller, std::string_view token);
    std::expected<std::optional<ControlCaller>, ControlFailure> currentCaller(const VelmarCore::UUID& sessionID);

    // The caller of every session's credential in the folder, each as
    // `currentCaller` would answer for it; files that do not read so are
    // passed over.
    std::expected<std::vector<ControlCaller>, ControlFailure> callers();

    std::expected<void, ControlFailure> revoke(const VelmarCore::UUID& sessionID);
    std::expected<void, ControlFailure> revokeAll();

private:
    std::expected<ControlCredential, ControlFailure> prepareLocked(const ControlCaller& caller);
    std::expected<StagedCredential, ControlFailure> stageLocked(const ControlCredential& credential);
    std::expected<void, ControlFailure> checkCapacity(const ControlCaller& caller);
    std::optional<ControlCaller> authenticateLocked(std::string_view token);

    std::mutex mutex_;
    PrivateControlFiles files_;
};

}  // namespace VelmarControl
