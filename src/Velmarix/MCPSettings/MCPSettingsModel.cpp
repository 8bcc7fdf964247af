/*
 * Three settings groups run through the same cycle here: a successful load opens the group for
 * edits, an edit that changes something raises the group's revision and schedules a delayed write,
 * and a flush replaces that write with an immediate one. Until a group is loaded its edits do
 * nothing and its flush writes nothing, so the load has to come first. Approval requests take a
 * separate path: setPending stores them, attentionStep raises a generation for new ones, and
 * respond removes a request before its answer goes to onDecision.
 */
#include "Velmarix/MCPSettings/MCPSettingsModel.h"

#include <algorithm>

namespace Velmarix {

using namespace VelmarControl;

namespace {

constexpr const char* guideLoadErrorKey = "mcp.guides.load_error";
constexpr const char* guideSaveErrorKey = "mcp.guides.save_error";
constexpr const char* backgroundLoadErrorKey = "mcp.background.load_error";
constexpr const char* backgroundSaveErrorKey = "mcp.background.save_error";

ControlBackgroundSettings automaticSettings() {
    ControlBackgroundSettings settings;
    settings.mode = ControlBackgroundMode::automatic;
    return settings;
}

}  // namespace

// `store` must not be null when either of the other stores is missing, because its root is used to
// make them. The fallbacks read store_, since `store` has been moved from by then; this relies on
// store_ being declared before guideStore_ and backgroundStore_.
MCPSettingsModel::MCPSettingsModel(VelmarPlatform::Executor& executor, std::shared_ptr<ControlPermissionStore> store,
                                   std::shared_ptr<ControlUsageGuideStore> guideStore,
                                   std::shared_ptr<ControlBackgroundSettingsStore> backgroundStore,
                                   std::function<VelmarCore::Date()> clock)
    : executor_(executor),
      store_(std::move(store)),
      guideStore_(guideStore ? std::move(guideStore) : std::make_shared<ControlUsageGuideStore>(store_->root())),
      backgroundStore_(backgroundStore ? std::move(backgroundStore)
                                       : std::make_shared<ControlBackgroundSettingsStore>(store_->root())),
      clock_(std::move(clock)),
      value_(ControlPermissions::initial()),
      background_(automaticSettings()) {}

// The delayed writes capture `this`, so those still waiting must be cancelled before the members
// go away. Cancelling drops them unsaved: the owner has to flush first to keep a change made
// within the last 0.15 s.
MCPSettingsModel::~MCPSettingsModel() {
    cancel(saveTask_);
    cancel(guideSaveTask_);
    cancel(backgroundSaveTask_);
}

void MCPSettingsModel::cancel(VelmarPlatform::ExecutorHandle& handle) {
    if (handle != 0) executor_.cancel(handle);
    handle = 0;
}

// Loading

void MCPSettingsModel::load() {
    loadGuides();
    loadBackground();
    loadPermissions();
}

void MCPSettingsModel::loadPermissions() {
    // loading_ turns away a nested call made by an observer during the load. After a failure
    // loaded_ stays false, so a later call tries again.
    if (loaded_.get() || loading_.get()) return;
    loading_.set(true);
    auto result = store_->load();
    if (result) {
        value_.set(std::move(*result));
        loaded_.set(true);
        errorKey.set(std::nullopt);
        if (onChange) onChange(value_.get());
    } else {
        // value_ keeps its initial permissions and loaded_ stays false. mutate and
        // flushPermissions then do nothing, which keeps those defaults from being written over a
        // file that could not be read.
        errorKey.set(loadErrorKey);
    }
    loading_.set(false);
}

void MCPSettingsModel::loadGuides() {
    if (guidesLoaded_.get() || guidesLoading_.get()) return;
    guidesLoading_.set(true);
    auto result = guideStore_->load();
    if (result) {
        guides_.set(std::move(*result));
        guidesLoaded_.set(true);
        guideErrorKey_.set(std::nullopt);
    } else {
        guideErrorKey_.set(guideLoadErrorKey);
    }
    guidesLoading_.set(false);
}

void MCPSettingsModel::loadBackground() {
    if (backgroundLoaded_.get() || backgroundLoading_.get()) return;
    backgroundLoading_.set(true);
    auto result = backgroundStore_->load();
    // A first run has no file yet: that is the default, not a failure, even
    // from a store that reports the missing file.
    if (!result && result.error().is(ControlFileErrorKind::fileReadNoSuchFile)) result = automaticSettings();
    if (result) {
        // Only the mode decides whether observers are told. onBackgroundChange is not called for a
        // load, only for a change through setBackgroundMode.
        const bool changed = result->mode != background_.mode;
        background_ = *result;
        if (changed) backgroundChanged.emit(background_);
        backgroundLoaded_.set(true);
        backgroundErrorKey_.set(std::nullopt);
    } else {
        backgroundErrorKey_.set(backgroundLoadErrorKey);
    }
    backgroundLoading_.set(false);
}

// Permissions

ControlPersonaPolicy MCPSettingsModel::policy(VelmarCore::UUID personaID) const {
    const auto& policies = value_.get().personaPolicies;
    auto it = policies.find(personaID);
    return it == policies.end() ? ControlPersonaPolicy() : it->second;
}

// The edit runs on a copy, so one without effect can be recognised and causes no notification,
// revision or write.
void MCPSettingsModel::mutate(const std::function<void(ControlPermissions&)>& change) {
    if (!loaded_.get()) return;
    auto copy = value_.get();
    change(copy);
    if (copy == value_.get()) return;
    value_.set(copy);
    errorKey.set(std::nullopt);
    if (onChange) onChange(value_.get());
    ++revision_;
    schedulePermissionWrite();
}

void MCPSettingsModel::schedulePermissionWrite() {
    // Restarting the delay merges quick edits: changes at 0.00, 0.10 and 0.20 s give one write at
    // about 0.35 s, holding the last state.
    cancel(saveTask_);
    saveTask_ = executor_.postAfter(saveDelay, [this, snapshot = value_.get(), count = revision_] {
        saveTask_ = 0;
        auto saved = store_->save(snapshot);
        if (revision_ != count) return;  // overtaken: the newer state decides the key
        if (saved) {
            errorKey.set(std::nullopt);
        } else {
            errorKey.set(saveErrorKey);
        }
    });
}

void MCPSettingsModel::setEnabled(bool enabled) {
    mutate([&](ControlPermissions& p) { p.enabled = enabled; });
}

void MCPSettingsModel::setGlobalRule(ControlRule rule, ControlTool tool) {
    mutate([&](ControlPermissions& p) { p.globalRules[tool] = rule; });
}

void MCPSettingsModel::updatePolicy(VelmarCore::UUID personaID,
                                    const std::function<void(ControlPersonaPolicy&)>& change) {
    mutate([&](ControlPermissions& p) {
        auto policy = this->policy(personaID);
        change(policy);
        p.personaPolicies[personaID] = std::move(policy);
    });
}

void MCPSettingsModel::revokeGrant(VelmarCore::UUID id) {
    mutate([&](ControlPermissions& p) { std::erase_if(p.grants, [&](const auto& g) { return g.id == id; }); });
}

bool MCPSettingsModel::remember(const ControlPermissionGrant& grant) {
    if (!loaded_.get()) return false;
    // Only a settings error blocks a grant; a stale approval answer does not.
    if (errorKey.get() == std::optional<std::string>(loadErrorKey) ||
        errorKey.get() == std::optional<std::string>(saveErrorKey))
        return false;
    if (value_.get().grants.size() >= ControlPermissions::maximumGrants) return false;
    // The grant is tried on a copy first, because mutate applies a change without validating it
    // and tells onChange at once.
    auto copy = value_.get();
    copy.grants.push_back(grant);
    if (!copy.isValid()) return false;

    mutate([&](ControlPermissions& p) { p.grants.push_back(grant); });
    // The flush cancels the delayed write that mutate has just scheduled and saves immediately. If
    // that fails, revoking the grant clears the save error through mutate, and the second flush
    // sets it again if it fails too.
    if (value_.get().isValid() && flushPermissions()) return true;
    // Memory and disk agree again without the grant.
    revokeGrant(grant.id);
    (void)flushPermissions();
    return false;
}

bool MCPSettingsModel::flushPermissions() {
    if (!loaded_.get()) return true;
    cancel(saveTask_);
    ++revision_;
    if (store_->save(value_.get())) return true;
    errorKey.set(saveErrorKey);
    return false;
}

// Usage guides

void MCPSettingsModel::mutateGuides(const std::function<void(ControlUsageGuides&)>& change) {
    if (!guidesLoaded_.get()) return;
    auto copy = guides_.get();
    change(copy);
    // Unlike mutate, this also discards a copy that is not valid. No error key is set for it, so
    // setGuideText checks its input beforehand.
    if (!copy.isValid() || copy == guides_.get()) return;
    guides_.set(copy);
    guideErrorKey_.set(std::nullopt);
    ++guideRevision_;
    scheduleGuideWrite();
}

void MCPSettingsModel::scheduleGuideWrite() {
    cancel(guideSaveTask_);
    guideSaveTask_ = executor_.postAfter(saveDelay, [this, snapshot = guides_.get(), count = guideRevision_] {
        guideSaveTask_ = 0;
        auto saved = guideStore_->save(snapshot);
        if (guideRevision_ != count) return;
        guideErrorKey_.set(saved ? std::nullopt : std::optional<std::string>(guideSaveErrorKey));
    });
}

bool MCPSettingsModel::setGuideText(const std::string& text, const std::string& harnessID, ControlUsageGuideRole role) {
    // True means that the arguments passed the checks, not that anything was written: the text
    // already stored is accepted too, and a failed delayed write shows later in guideErrorKey_.
    if (!guidesLoaded_.get()) return false;
    const auto& ids = ControlUsageGuides::harnessIDs;
    if (std::find(ids.begin(), ids.end(), harnessID) == ids.end()) return false;
    if (!ControlUsageGuides::validText(text)) return false;
    mutateGuides([&](ControlUsageGuides& g) { g.overrides[ControlUsageGuides::key(harnessID, role)] = text; });
    return true;
}

void MCPSettingsModel::resetGuide(const std::string& harnessID, ControlUsageGuideRole role) {
    mutateGuides([&](ControlUsageGuides& g) { g.overrides.erase(ControlUsageGuides::key(harnessID, role)); });
}

bool MCPSettingsModel::flushGuides() {
    if (!guidesLoaded_.get()) return true;
    cancel(guideSaveTask_);
    ++guideRevision_;
    if (guideStore_->save(guides_.get())) {
        guideErrorKey_.set(std::nullopt);
        return true;
    }
    guideErrorKey_.set(guideSaveErrorKey);
    return false;
}

// Background delivery

void MCPSettingsModel::setBackgroundMode(ControlBackgroundMode mode) {
    if (!backgroundLoaded_.get() || mode == background_.mode) return;
    background_.mode = mode;
    backgroundChanged.emit(background_);
    backgroundErrorKey_.set(std::nullopt);
    ++backgroundRevision_;
    if (onBackgroundChange) onBackgroundChange(background_);
    scheduleBackgroundWrite();
}

void MCPSettingsModel::scheduleBackgroundWrite() {
    cancel(backgroundSaveTask_);
    backgroundSaveTask_ = executor_.postAfter(saveDelay, [this, snapshot = background_, count = backgroundRevision_] {
        backgroundSaveTask_ = 0;
        auto saved = backgroundStore_->save(snapshot);
        if (backgroundRevision_ != count) return;
        backgroundErrorKey_.set(saved ? std::nullopt : std::optional<std::string>(backgroundSaveErrorKey));
    });
}

bool MCPSettingsModel::flushBackground() {
    if (!backgroundLoaded_.get()) return true;
    cancel(backgroundSaveTask_);
    ++backgroundRevision_;
    if (backgroundStore_->save(background_)) {
        backgroundErrorKey_.set(std::nullopt);
        return true;
    }
    backgroundErrorKey_.set(backgroundSaveErrorKey);
    return false;
}

// Approvals

void MCPSettingsModel::setPending(std::vector<MCPApprovalPresentation> pending) {
    const bool changed = pending != pending_;
    pending_ = std::move(pending);
    if (changed) pendingChanged.emit(pending_);
    attentionStep();
}

void MCPSettingsModel::attentionStep() {
    const auto now = clock_();
    std::vector<VelmarCore::UUID> fresh;
    // Ids are never taken out of seenRequestIDs, so a request that leaves the list and returns is
    // not announced twice. An expired request is skipped without being recorded.
    for (const auto& request : pending_)
        if (request.expiresAt > now && !attention_.seenRequestIDs.contains(request.id)) fresh.push_back(request.id);
    if (fresh.empty()) return;
    attention_.seenRequestIDs.insert(fresh.begin(), fresh.end());
    // New requests found in one step share one announcement: two at once take the generation from
    // 0 to 1 and call onApprovalAttention once. Their ids are recorded before the callback, so a
    // nested setPending with the same requests finds nothing new.
    ++attention_.generation;
    generation_.set(attention_.generation);
    if (onApprovalAttention) onApprovalAttention();
}

bool MCPSettingsModel::consumeApprovalPresentationRequest(VelmarCore::Date now) {
    const bool unexpired = std::any_of(pending_.begin(), pending_.end(), [&](const auto& r) { return r.expiresAt > now; });
    // An announcement is used up even when every request has expired. With generation 1 and
    // consumed 0, the first call stores 1 and returns `unexpired`; the next finds both equal and
    // returns false until a new request raises the generation to 2.
    if (attention_.consumedGeneration == attention_.generation) return false;
    attention_.consumedGeneration = attention_.generation;
    return unexpired;
}

bool MCPSettingsModel::respond(VelmarCore::UUID id, MCPApprovalDecision decision, VelmarCore::Date now) {
    auto found = std::find_if(pending_.begin(), pending_.end(), [&](const auto& r) { return r.id == id; });
    // This must be worked out before setPending, which replaces pending_ and invalidates `found`.
    // An expiry equal to `now` is already too late.
    const bool deliverable = found != pending_.end() && found->expiresAt > now && static_cast<bool>(onDecision);
    auto remaining = pending_;
    std::erase_if(remaining, [&](const auto& r) { return r.id == id; });
    setPending(std::move(remaining));
    if (!deliverable) {
        // An unknown id and a missing handler are reported with the same key as an expired
        // request.
        errorKey.set(approvalExpiredKey);
        return false;
    }
    auto handler = onDecision;  // the handler may replace itself
    handler(id, decision);
    return true;
}

}  // namespace Velmarix
