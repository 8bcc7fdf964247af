/*
 * Declares the model that the interface watches and the commands it can give. The commands return
 * nothing: results come back through the private UpdaterDelegate overrides, which set status,
 * errorMessage and releaseNotes. check calls start itself, so calling start earlier is optional
 * for a check by hand.
 */
#pragma once
// The application's one contact with the update framework: it mirrors the
// framework's state into a main-thread model, turns commands into framework
// calls and answers its callbacks. It stores nothing of its own.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelmarPlatform/Signal.h"
#include "VelmarUpdates/ReleaseNotesReference.h"
#include "VelmarUpdates/UpdateFramework.h"

namespace VelmarUpdates {

class AppUpdates : private UpdaterDelegate {
public:
    struct Status {
        enum class Kind { idle, checking, available, current, incompatible, failed };
        Kind kind = Kind::idle;
        std::string version;  // only for available
        static Status idle() { return {}; }
        static Status checking() { return {Kind::checking, {}}; }
        static Status available(std::string version) { return {Kind::available, std::move(version)}; }
        static Status current() { return {Kind::current, {}}; }
        static Status incompatible() { return {Kind::incompatible, {}}; }
        static Status failed() { return {Kind::failed, {}}; }
        // version counts only for available: two current values are equal whatever their version
        // texts hold.
        bool operator==(const Status& other) const {
            return kind == other.kind && (kind != Kind::available || version == other.version);
        }
    };

    // version and build as the application's information file gives them
    // ("–" when missing).
    AppUpdates(std::shared_ptr<UpdateFramework> framework, std::string version, std::string build);
    ~AppUpdates() override;
    // The framework holds this object's address and the observers capture it, so a copy would not
    // be connected to anything.
    AppUpdates(const AppUpdates&) = delete;
    AppUpdates& operator=(const AppUpdates&) = delete;

    void start();
    void check();
    void setAutomaticChecks(bool on);
    void showReleaseNotes();

    VelmarPlatform::Property<Status> status;
    VelmarPlatform::Property<bool> canCheck;
    VelmarPlatform::Property<bool> automaticChecks;
    // Empty as long as the framework has no check on record.
    VelmarPlatform::Property<std::optional<double>> lastCheck;
    VelmarPlatform::Property<std::optional<std::string>> errorMessage;
    VelmarPlatform::Property<std::optional<ReleaseNotesReference>> releaseNotes;
    const std::string& version() const { return version_; }
    const std::string& build() const { return build_; }

    // Both functions may stay empty: without the first no notes are shown, without the second the
    // reference is used as it is, not localized.
    std::function<void(const ReleaseNotesReference&)> presentReleaseNotes;
    std::function<std::string()> releaseNotesLanguage;

    bool started() const { return started_; }

private:
    bool mayPerformCheck(CheckKind kind) override;
    void didFindValidUpdate(const UpdateItem& item) override;
    void didNotFindUpdate(const UpdateError& error) override;
    void didAbort(const UpdateError& error) override;
    void didFinishCycle(CheckKind kind, const std::optional<UpdateError>& error) override;
    bool shouldHandleShowingVersionHistory(const UpdateItem& item) override;
    void showVersionHistory(const UpdateItem& item) override;

    std::shared_ptr<UpdateFramework> framework_;
    std::string version_;
    std::string build_;
    // Declared after framework_, so the connections are destroyed before the reference to the
    // framework is released.
    VelmarPlatform::Connection observations_[3];
    bool started_ = false;
};

}  // namespace VelmarUpdates
