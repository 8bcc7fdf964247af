#pragma once
// Registers the `velmar-mcp` helper as the MCP server "velmarix" of each
// harness for one launch. The launch token reaches the helper only through a
// private file of the launch folder or the returned environment, which the
// launcher exports from the session's private launch script.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlError.h"
#include "VelmarRuntime/HarnessKind.h"
#include "VelmarRuntime/HarnessStatusContext.h"

namespace VelmarRuntime {

// A refusal of the control plane, or a file or JSON error on the way.
using MCPRegistrationError = std::variant<VelmarControl::ControlError, CommandFailure>;

struct MCPHarnessConfiguration {
    static std::expected<HarnessStatusLaunch, MCPRegistrationError> prepare(
        HarnessKind harness, const HarnessStatusContext& context, const std::filesystem::path& helper,
        const VelmarControl::ControlCredential& credential, const std::filesystem::path& controlRoot,
        std::optional<std::int64_t> openCodeMajorVersion);
    // An identifier that names no harness is refused as "unavailable".
    static std::expected<HarnessStatusLaunch, MCPRegistrationError> prepare(
        const std::string& harnessID, const HarnessStatusContext& context, const std::filesystem::path& helper,
        const VelmarControl::ControlCredential& credential, const std::filesystem::path& controlRoot,
        std::optional<std::int64_t> openCodeMajorVersion);

    // Arguments that hand an initial task to a freshly started agent; they go
    // after every other argument of the command line.
    static std::expected<std::vector<std::string>, VelmarControl::ControlError> initialArguments(
        HarnessKind harness, const std::optional<std::string>& instructions, bool restarting,
        const std::optional<std::string>& resumeConversationID);
    static std::expected<std::vector<std::string>, VelmarControl::ControlError> initialArguments(
        const std::string& harnessID, const std::optional<std::string>& instructions, bool restarting,
        const std::optional<std::string>& resumeConversationID);
};

struct ControlBootstrapHint {
    static const std::string_view text;
};

// Finds `velmar-mcp` and `velmar-question-bridge`: the verified installed
// copy of the helper bundle, or beside the session's tmux when the
// application runs unpackaged.
class MCPHelperResolver {
public:
    MCPHelperResolver(std::filesystem::path appBundleURL, std::optional<std::filesystem::path> runtimeRoot,
                      std::optional<std::filesystem::path> preferredHelperURL)
        : appBundleURL(std::move(appBundleURL)),
          runtimeRoot(std::move(runtimeRoot)),
          preferredHelperURL(std::move(preferredHelperURL)) {}

    using Result = std::expected<std::filesystem::path, std::variant<VelmarControl::ControlError, CommandFailure>>;

    Result resolve(const std::string& runtimePath) const;
    Result resolveRecorder(const std::string& runtimePath) const;
    Result resolveBundled(const std::string& runtimePath, const std::string& name) const;

    std::filesystem::path appBundleURL;
    std::optional<std::filesystem::path> runtimeRoot;
    std::optional<std::filesystem::path> preferredHelperURL;
};

}  // namespace VelmarRuntime
