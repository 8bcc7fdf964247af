#pragma once
// The in-memory owner of the control plane's user settings while the
// application runs: permissions, usage guides and background delivery, each
// loaded once through its store and written back 0.15 s after the last
// change; and the approval requests between the control host and the user.
// Main thread only; the stores are called there, the delays go through the
// executor.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VelmarControl/ControlBackgroundStore.h"
#include "VelmarControl/ControlPermissionStore.h"
#include "VelmarControl/ControlUsageGuideStore.h"
#include "Velmarix/MCPSettings/MCPApproval.h"
#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/Signal.h"

namespace Velmarix {

class MCPSettingsModel {
public:
    static constexpr double saveDelay = 0.15;
    static constexpr const char* loadErrorKey = "mcp.settings.load_error";
    static constexpr const char* saveErrorKey = "mcp.settings.save_error";
    static constexpr const char* approvalExpiredKey = "mcp.approval.expired";

    // Without guide or background stores they are made on `store`'s root.
    MCPSettingsModel(VelmarPlatform::Executor& executor, std::shared_ptr<VelmarControl::ControlPermissionStore> store,
                     std::shared_ptr<VelmarControl::ControlUsageGuideStore> guideStore = nullptr,
                     std::shared_ptr<VelmarControl::ControlBackgroundSettingsStore> backgroundStore = nullptr,
                     std::function<VelmarCore::Date()> clock = &VelmarCore::Date::now);
    ~MCPSettingsModel();
    MCPSettingsModel(const MCPSettingsModel&) = delete;
    MCPSettingsModel& operator=(const MCPSettingsModel&) = delete;

    // Observed state; only the model's operations change it, except where noted.
    const VelmarPlatform::Property<VelmarControl::ControlPermissions>& value() const { return value_; }
    const VelmarPlatform::Property<bool>& loaded() const { return loaded_; }
    const VelmarPlatform::Property<bool>& loading() const { return loading_; }
    const VelmarPlatform::Property<VelmarControl::ControlUsageGuides>& guides() const { return guides_; }
    const VelmarPlatform::Property<bool>& guidesLoaded() const { return guidesLoaded_; }
    const VelmarPlatform::Property<bool>& guidesLoading() const { return guidesLoading_; }
    const VelmarPlatform::Property<std::optional<std::string>>& guideErrorKey() const { return guideErrorKey_; }
    const VelmarControl::ControlBackgroundSettings& background() const { return background_; }
    VelmarPlatform::Signal<VelmarControl::ControlBackgroundSettings> backgroundChanged;
    const VelmarPlatform::Property<bool>& backgroundLoaded() const { return backgroundLoaded_; }
    const VelmarPlatform::Property<bool>& backgroundLoading() const { return backgroundLoading_; }
    const VelmarPlatform::Property<std::optional<std::string>>& backgroundErrorKey() const { return backgroundErrorKey_; }
    // Written by background delivery.
    VelmarPlatform::Property<std::vector<MCPBackgroundPresentation>> pendingBackground;
    // Also set by the workspace model when the control host cannot start.
    VelmarPlatform::Property<std::optional<std::string>> errorKey;

    // The approval requests waiting for the user, in arrival order; written by
    // the control host and by the model. Every assignment runs the attention step.
    const std::vector<MCPApprovalPresentation>& pending() const { return pending_; }
    void setPending(std::vector<MCPApprovalPresentation> pending);
    VelmarPlatform::Signal<std::vector<MCPApprovalPresentation>> pendingChanged;
    const VelmarPlatform::Property<std::uint64_t>& approvalPresentationGeneration() const { return generation_; }

    std::function<void()> onApprovalAttention;
    std::function<void(const VelmarControl::ControlPermissions&)> onChange;
    std::function<void(const VelmarControl::ControlBackgroundSettings&)> onBackgroundChange;
    std::function<void(VelmarCore::UUID, MCPApprovalDecision)> onDecision;

    std::uint64_t revision() const { return revision_; }
    std::uint64_t guideRevision() const { return guideRevision_; }
    std::uint64_t backgroundRevision() const { return backgroundRevision_; }

    // Guides, then background, then permissions; failures show only in the error keys.
    void load();
    void loadGuides();
    void loadBackground();

    // The stored policy, else the default (no coordination, 3 agents).
    VelmarControl::ControlPersonaPolicy policy(VelmarCore::UUID personaID) const;

    void setEnabled(bool enabled);
    void setGlobalRule(VelmarControl::ControlRule rule, VelmarControl::ControlTool tool);
    void updatePolicy(VelmarCore::UUID personaID, const std::function<void(VelmarControl::ControlPersonaPolicy&)>& change);
    void revokeGrant(VelmarCore::UUID id);
    // Adds an allow-always grant and writes it at once; true only when it is on disk.
    bool remember(const VelmarControl::ControlPermissionGrant& grant);

    bool setGuideText(const std::string& text, const std::string& harnessID, VelmarControl::ControlUsageGuideRole role);
    void resetGuide(const std::string& harnessID, VelmarControl::ControlUsageGuideRole role);

    void setBackgroundMode(VelmarControl::ControlBackgroundMode mode);

    // Write at once; true when the group is safely on disk (or never loaded).
    bool flushPermissions();
    bool flushGuides();
    bool flushBackground();

    // True when the answer went to onDecision.
    bool respond(VelmarCore::UUID id, MCPApprovalDecision decision, VelmarCore::Date now);
    // True at most once per announcement, and only while a request is unexpired.
    bool consumeApprovalPresentationRequest(VelmarCore::Date now);

private:
    struct AttentionState {
        std::set<VelmarCore::UUID> seenRequestIDs;
        std::uint64_t consumedGeneration = 0;
        std::uint64_t generation = 0;
    };

    void loadPermissions();
    void mutate(const std::function<void(VelmarControl::ControlPermissions&)>& change);
    void mutateGuides(const std::function<void(VelmarControl::ControlUsageGuides&)>& change);
    void schedulePermissionWrite();
    void scheduleGuideWrite();
    void scheduleBackgroundWrite();
    void attentionStep();
    void cancel(VelmarPlatform::ExecutorHandle& handle);

    VelmarPlatform::Executor& executor_;
    std::shared_ptr<VelmarControl::ControlPermissionStore> store_;
    std::shared_ptr<VelmarControl::ControlUsageGuideStore> guideStore_;
    std::shared_ptr<VelmarControl::ControlBackgroundSettingsStore> backgroundStore_;
    std::function<VelmarCore::Date()> clock_;

    VelmarPlatform::Property<VelmarControl::ControlPermissions> value_;
    VelmarPlatform::Property<bool> loaded_{false};
    VelmarPlatform::Property<bool> loading_{false};
    VelmarPlatform::Property<VelmarControl::ControlUsageGuides> guides_;
    VelmarPlatform::Property<bool> guidesLoaded_{false};
    VelmarPlatform::Property<bool> guidesLoading_{false};
    VelmarPlatform::Property<std::optional<std::string>> guideErrorKey_;
    VelmarControl::ControlBackgroundSettings background_;
    VelmarPlatform::Property<bool> backgroundLoaded_{false};
    VelmarPlatform::Property<bool> backgroundLoading_{false};
    VelmarPlatform::Property<std::optional<std::string>> backgroundErrorKey_;
    std::vector<MCPApprovalPresentation> pending_;
    VelmarPlatform::Property<std::uint64_t> generation_{0};
    AttentionState attention_;

    VelmarPlatform::ExecutorHandle saveTask_ = 0;
    VelmarPlatform::ExecutorHandle guideSaveTask_ = 0;
    VelmarPlatform::ExecutorHandle backgroundSaveTask_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t guideRevision_ = 0;
    std::uint64_t backgroundRevision_ = 0;
};

}  // namespace Velmarix
