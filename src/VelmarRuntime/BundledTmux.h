#pragma once
// The tmux the application carries in its helper bundle. Before use the
// bundle is copied into the runtime root (once per generation) and the copy is
// checked on every preparation: signature, manifest, `tmux -V` and a test
// server on a throw-away socket. Nothing is cached between preparations; only
// callers that arrive while a check runs share its result.
#include <expected>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>

#include "VelmarRuntime/BundleSignature.h"
#include "VelmarRuntime/CommandFailure.h"
#include "VelmarRuntime/CommandRunner.h"
#include "VelmarRuntime/RuntimeManifest.h"
#include "VelmarRuntime/ManagedToolProviding.h"

namespace VelmarRuntime {

class BundledTmux : public ManagedToolProviding {
public:
    static constexpr std::string_view codeIdentifier = "local.dravenli.velmarix.tmux";
    using Result = std::expected<std::filesystem::path, CommandFailure>;

    // `appBundleURL` is the application folder holding Contents/Helpers; the
    // runtime root defaults to "Runtimes" in the application-support folder.
    explicit BundledTmux(std::filesystem::path appBundleURL,
                         std::optional<std::filesystem::path> runtimeRoot = std::nullopt);

    // With another signing team's key, and the folder that receives the
    // probe's "vx-check-" folders (default /tmp).
    BundledTmux(std::filesystem::path appBundleURL, std::optional<std::filesystem::path> runtimeRoot,
                const SigningPublicKey& signingKey, std::filesystem::path probeParent = "/tmp");

    // The checked copy: VelmarTmux.bundle in the generation folder.
    Result prepare();

    ToolDetection resolve(const ToolDescriptor& tool) override;

    const std::filesystem::path& source() const { return source_; }
    const std::filesystem::path& destinationRoot() const { return destinationRoot_; }

private:

    Result installAndCheck();
    std::expected<void, CommandFailure> verifySignature(const std::filesystem::path& bundle) const;
    std::expected<void, CommandFailure> probe(const std::filesystem::path& bundle, const Environment& environment);

    std::filesystem::path source_;
    std::filesystem::path destinationRoot_;
    CommandRunner runner_;
    SigningPublicKey signingKey_;
    std::filesystem::path probeParent_;

    std::mutex mutex_;
    std::optional<std::shared_future<Result>> preparation_;
};

}  // namespace VelmarRuntime
