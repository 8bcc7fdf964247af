#pragma once
// What the workspace model uses of the MCP control host: starting and
// stopping it, its accepting flag and effect in flight for the quit, and
// its background-delivery brackets for ending sessions. The real one wraps
// MCPControlHost with its stores; tests put a fake in its place. Main
// thread, except the calls marked blocking, which wait on the control
// stores and run where the model runs its waiting work.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelmarControl/ControlFailure.h"
#include "VelmarCore/UUID.h"

namespace VelmarPlatform {
class Executor;
}
namespace VelmarControl {
class ControlLedger;
}

namespace Velmarix {

class MCPControlHost;
class MCPControlWorkspace;
class MCPSettingsModel;

class WorkspaceControlHost {
public:
    using Failure = VelmarControl::ControlFailure;
    virtual ~WorkspaceControlHost() = default;

    // `done` on the main thread; doing nothing (success) when already
    // starting, serving or stopped.
    virtual void start(std::function<void(std::expected<void, Failure>)> done) = 0;
    virtual void stop(std::function<void()> done) = 0;
    virtual bool accepting() const = 0;
    // Back to true only while the service loop exists.
    virtual void setAccepting(bool accepting) = 0;
    virtual bool effectInFlight() const = 0;
    // The service loop exists.
    virtual bool serving() const = 0;
    // Cancels the native background-delivery tasks; returns at once.
    virtual void cancelBackgroundWork() = 0;

    // Blocking.
    virtual void clearBackgroundFrames() = 0;
    virtual void beginBackgroundResourceChange(const VelmarCore::UUID& sessionID) = 0;
    virtual std::expected<void, Failure> resourceClosed(const VelmarCore::UUID& projectID,
                                                        const VelmarCore::UUID& sessionID) = 0;
    // Main thread.
    virtual void endBackgroundResourceChange(const VelmarCore::UUID& sessionID) = 0;
    virtual bool backgroundSuppressed(const VelmarCore::UUID& sessionID) const = 0;
};

// What the real host is built from.
struct WorkspaceControlHostParts {
    VelmarPlatform::Executor* main = nullptr;
    std::shared_ptr<MCPSettingsModel> settings;
    std::filesystem::path controlRoot;
    // Made first; the launch's reservation check uses the same one.
    std::shared_ptr<VelmarControl::ControlLedger> ledger;
    std::weak_ptr<MCPControlWorkspace> workspace;
    // The web-applet guide's inputs.
    std::optional<std::filesystem::path> guideResource;
    std::filesystem::path appletPackages;
    std::string version;
    std::string build;
};

// The real control host on its stores.
std::shared_ptr<WorkspaceControlHost> makeWorkspaceControlHost(const WorkspaceControlHostParts& parts);

}  // namespace Velmarix
