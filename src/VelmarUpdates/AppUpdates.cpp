/*
 * Forwards commands to the update framework and turns its callbacks into property values. A check
 * passes through start and checkForUpdates, mayPerformCheck sets the status to checking, an
 * outcome callback replaces it, and didFinishCycle ends the cycle. The outcome has to arrive
 * before didFinishCycle, which resets a status that is still checking to idle.
 */
#include "VelmarUpdates/AppUpdates.h"

namespace VelmarUpdates {

AppUpdates::AppUpdates(std::shared_ptr<UpdateFramework> framework, std::string version, std::string build)
    : framework_(std::move(framework)), version_(std::move(version)), build_(std::move(build)) {
    framework_->setDelegate(this);
    // The connections end with the adapter, so nothing is delivered to it afterwards.
    canCheck.set(framework_->canCheck().get());
    observations_[0] = framework_->canCheck().changed.connect([this](const bool& v) { canCheck.set(v); });
    automaticChecks.set(framework_->automaticChecks().get());
    observations_[1] = framework_->automaticChecks().changed.connect([this](const bool& v) { automaticChecks.set(v); });
    lastCheck.set(framework_->lastCheck().get());
    observations_[2] =
        framework_->lastCheck().changed.connect([this](const std::optional<double>& v) { lastCheck.set(v); });
}

// The framework is shared and may outlive this object, so its pointer to the delegate has to be
// cleared.
AppUpdates::~AppUpdates() { framework_->setDelegate(nullptr); }

void AppUpdates::start() {
    if (started_) return;
    auto started = framework_->startUpdater();
    if (started) {
        started_ = true;
        return;
    }
    // started_ stays false, so the next start or check tries again.
    errorMessage.set(started.error().description);
    status.set(Status::failed());
}

void AppUpdates::check() {
    start();
    // Returns before errorMessage is cleared, so the reason that a failed start has just given
    // stays visible.
    if (!canCheck.get()) return;
    errorMessage.set(std::nullopt);
    framework_->checkForUpdates();
}

void AppUpdates::setAutomaticChecks(bool on) { framework_->setAutomaticChecks(on); }

void AppUpdates::showReleaseNotes() {
    if (!releaseNotes.get()) return;
    auto reference = *releaseNotes.get();
    if (releaseNotesLanguage) reference = reference.localized(releaseNotesLanguage());
    releaseNotes.set(reference);
    if (presentReleaseNotes) presentReleaseNotes(reference);
}

bool AppUpdates::mayPerformCheck(CheckKind) {
    status.set(Status::checking());
    errorMessage.set(std::nullopt);
    return true;
}

void AppUpdates::didFindValidUpdate(const UpdateItem& item) {
    status.set(Status::available(item.displayVersion));
    releaseNotes.set(ReleaseNotesReference::make(item));
}

void AppUpdates::didNotFindUpdate(const UpdateError& error) {
    if (auto found = error.details.find(latestItemKey); found != error.details.end()) {
        if (const auto* item = std::get_if<UpdateItem>(&found->second)) releaseNotes.set(ReleaseNotesReference::make(*item));
    }
    std::optional<std::int64_t> reason;
    if (auto found = error.details.find(noUpdateReasonKey); found != error.details.end()) {
        if (const auto* number = std::get_if<std::int64_t>(&found->second)) reason = *number;
    }
    // FeedUpdater gives 1 when the newest build equals the running one, 2 when the running one is
    // newer, and 3 when no release fits the architecture. A missing reason also ends as
    // incompatible.
    status.set(reason == 1 || reason == 2 ? Status::current() : Status::incompatible());
}

void AppUpdates::didAbort(const UpdateError& error) {
    const bool own = error.domain == updaterErrorDomain;
    // didNotFindUpdate sets the status for this outcome; going on would turn current into failed.
    if (own && error.code == noUpdateErrorCode) return;
    if ((own && error.code == installationCancelledCode) || error.code == userCancelledCode) {
        status.set(Status::idle());
        return;
    }
    errorMessage.set(error.description);
    status.set(Status::failed());
}

void AppUpdates::didFinishCycle(CheckKind, const std::optional<UpdateError>&) {
    if (status.get().kind == Status::Kind::checking) status.set(Status::idle());
}

bool AppUpdates::shouldHandleShowingVersionHistory(const UpdateItem& item) {
    // Without a presenter the answer is no, since showReleaseNotes would then display nothing.
    return ReleaseNotesReference::make(item).has_value() && static_cast<bool>(presentReleaseNotes);
}

void AppUpdates::showVersionHistory(const UpdateItem& item) {
    releaseNotes.set(ReleaseNotesReference::make(item));
    showReleaseNotes();
}

}  // namespace VelmarUpdates
