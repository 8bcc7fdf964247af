/*
 * Shares one in-memory table of launches among callers that name the same control folder, through
 * a process-wide registry that holds each table weakly.
 */
#include "VelmarRuntime/CredentialedLaunches.h"

#include <string>

namespace VelmarRuntime {

std::shared_ptr<CredentialedLaunches> CredentialedLaunches::forControlRoot(const std::filesystem::path& controlRoot) {
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<CredentialedLaunches>> registry;
    // The path is normalized as text only: "/a/./b" and "/a/b" share a table, a symbolic link to
    // the folder gets another.
    const std::string key = controlRoot.lexically_normal().string();
    std::lock_guard lock(registryMutex);
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    if (auto existing = registry[key].lock()) return existing;
    auto made = std::make_shared<CredentialedLaunches>();
    registry[key] = made;
    return made;
}

void CredentialedLaunches::record(Launch launch) {
    std::lock_guard lock(mutex_);
    const auto id = launch.session.id();
    launches_.insert_or_assign(id, std::move(launch));
}

std::vector<CredentialedLaunches::Launch> CredentialedLaunches::all() const {
    std::lock_guard lock(mutex_);
    std::vector<Launch> launches;
    for (const auto& [id, launch] : launches_) launches.push_back(launch);
    return launches;
}

void CredentialedLaunches::forget(const VelmarCore::UUID& sessionID, const VelmarCore::UUID& launchID) {
    std::lock_guard lock(mutex_);
    // A late call for an earlier launch finds a different launchID here and leaves the newer
    // launch recorded.
    if (auto it = launches_.find(sessionID); it != launches_.end() && it->second.launchID == launchID)
        launches_.erase(it);
}

}  // namespace VelmarRuntime
