/*
 * Wraps the MCP control host behind the small interface the workspace model works with. A factory
 * checks the parts and builds a private adapter, whose constructor assembles the stores and the
 * host; after that each call is forwarded to the host. The adapter's own state is just the
 * settings and the host, so threading and blocking are as the host has them.
 */
#include "Velmarix/Workspace/WorkspaceControlHost.h"

#include "VelmarControl/ControlLedger.h"
#include "Velmarix/ControlHost/MCPControlHost.h"

namespace Velmarix {

namespace {

class RealControlHost final : public WorkspaceControlHost {
public:
    RealControlHost(const WorkspaceControlHostParts& parts) : settings_(parts.settings) {
        auto guide = std::make_shared<VelmarControl::ControlWebAppletGuide>(parts.guideResource, parts.appletPackages,
                                                                              parts.version, parts.build);
        auto stores = MCPControlHost::Stores::on(parts.controlRoot, std::move(guide));
        // Swapped in before the stores move into the host, so the host works on the same ledger as
        // the launch's reservation check; without one, the stores keep what they were made with.
        if (parts.ledger) stores.ledger = parts.ledger;
        host_ = std::make_unique<MCPControlHost>(*parts.main, *settings_, std::move(stores), parts.workspace);
    }

    void start(std::function<void(std::expected<void, Failure>)> done) override {
        // The host gets a callable even when the caller passed an empty `done`, which is then
        // skipped.
        host_->start([done = std::move(done)](MCPControlHost::Result<void> started) {
            if (done) done(std::move(started));
        });
    }
    void stop(std::function<void()> done) override { host_->stop(std::move(done)); }
    bool accepting() const override { return host_->accepting(); }
    void setAccepting(bool accepting) override { host_->setAccepting(accepting); }
    bool effectInFlight() const override { return host_->effectInFlight(); }
    bool serving() const override { return host_->serving(); }
    void cancelBackgroundWork() override { host_->cancelBackgroundWork(); }
    void clearBackgroundFrames() override { host_->clearBackgroundFrames(); }
    void beginBackgroundResourceChange(const VelmarCore::UUID& sessionID) override {
        host_->beginBackgroundResourceChange(sessionID);
    }
    std::expected<void, Failure> resourceClosed(const VelmarCore::UUID& projectID,
                                                const VelmarCore::UUID& sessionID) override {
        return host_->resourceClosed(projectID, sessionID);
    }
    void endBackgroundResourceChange(const VelmarCore::UUID& sessionID) override {
        host_->endBackgroundResourceChange(sessionID);
    }
    bool backgroundSuppressed(const VelmarCore::UUID& sessionID) const override {
        return host_->backgroundSuppressed(sessionID);
    }

private:
    std::shared_ptr<MCPSettingsModel> settings_;  // outlives the host that reads it
    // Declared after the settings, so it is destroyed before them.
    std::unique_ptr<MCPControlHost> host_;
};

}  // namespace

std::shared_ptr<WorkspaceControlHost> makeWorkspaceControlHost(const WorkspaceControlHostParts& parts) {
    // The constructor dereferences both, so a missing one yields null here and the caller has to
    // check the result.
    if (!parts.main || !parts.settings) return nullptr;
    return std::make_shared<RealControlHost>(parts);
}

}  // namespace Velmarix
