/*
 * Builds the update adapter around the feed updater it shares: one factory reads version and build
 * from the application folder and passes them to the other, which settles the configuration,
 * creates the updater and wraps it.
 */
#include "Velmarix/Updates/AppUpdates.h"

#include "VelmarUpdates/BundleInformation.h"

namespace Velmarix {

std::unique_ptr<AppUpdates> AppUpdates::make(VelmarPlatform::Executor& main, VelmarPlatform::UserDefaults defaults,
                                             VelmarUpdates::UpdateTextLookup text,
                                             const std::filesystem::path& applicationFolder,
                                             std::optional<VelmarUpdates::FeedUpdaterConfiguration> configuration,
                                             VelmarPlatform::WallClock clock) {
    auto information = VelmarUpdates::BundleInformation::read(applicationFolder);
    return make(main, std::move(defaults), std::move(text), std::move(information.version),
                std::move(information.build), std::move(configuration), std::move(clock));
}

std::unique_ptr<AppUpdates> AppUpdates::make(VelmarPlatform::Executor& main, VelmarPlatform::UserDefaults defaults,
                                             VelmarUpdates::UpdateTextLookup text, std::string version, std::string build,
                                             std::optional<VelmarUpdates::FeedUpdaterConfiguration> configuration,
                                             VelmarPlatform::WallClock clock) {
    // A configuration handed in wins; without one, the build's own is derived from version and
    // build. Both strings are passed here unmoved, so they are still whole for the adapter below.
    auto chosen = configuration ? std::move(*configuration) : VelmarUpdates::buildConfiguration(version, build);
    auto updater = std::make_shared<VelmarUpdates::FeedUpdater>(std::move(chosen), main, std::move(defaults),
                                                                std::move(text), std::move(clock));
    // Has to come last: version and build are moved away here, after the configuration has read
    // them.
    return std::make_unique<AppUpdates>(std::move(updater), std::move(version), std::move(build));
}

}  // namespace Velmarix
