#pragma once
// The application's update adapter over this build's own feed updater. A
// build without a feed (the default) has an updater that never starts: it
// checks nothing and contacts no server.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "VelmarPlatform/Executor.h"
#include "VelmarPlatform/UserDefaults.h"
#include "VelmarUpdates/AppUpdates.h"
#include "VelmarUpdates/FeedUpdater.h"

namespace Velmarix {

using VelmarUpdates::ReleaseNotesReference;

class AppUpdates final : public VelmarUpdates::AppUpdates {
public:
    // Without a configuration, the build's own (its feed URL and keys).
    // version and build as the application folder's information file gives them.
    static std::unique_ptr<AppUpdates> make(VelmarPlatform::Executor& main, VelmarPlatform::UserDefaults defaults,
                                            VelmarUpdates::UpdateTextLookup text,
                                            const std::filesystem::path& applicationFolder,
                                            std::optional<VelmarUpdates::FeedUpdaterConfiguration> configuration = {},
                                            VelmarPlatform::WallClock clock = {});
    static std::unique_ptr<AppUpdates> make(VelmarPlatform::Executor& main, VelmarPlatform::UserDefaults defaults,
                                            VelmarUpdates::UpdateTextLookup text, std::string version, std::string build,
                                            std::optional<VelmarUpdates::FeedUpdaterConfiguration> configuration = {},
                                            VelmarPlatform::WallClock clock = {});

    VelmarUpdates::FeedUpdater& updater() const { return *updater_; }
    // The palette offers a check, and the coordinator installs it, only then.
    bool hasFeed() const { return updater_->configured(); }

    AppUpdates(std::shared_ptr<VelmarUpdates::FeedUpdater> updater, std::string version, std::string build)
        : VelmarUpdates::AppUpdates(updater, std::move(version), std::move(build)), updater_(std::move(updater)) {}

private:
    std::shared_ptr<VelmarUpdates::FeedUpdater> updater_;
};

}  // namespace Velmarix
