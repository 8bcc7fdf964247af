#pragma once
// The launches whose credential a launcher registered and has not seen end.
// One record serves every launcher on the same control folder: the
// application starts agents through one launcher and runs the maintenance
// pass, which revokes the credentials of agents that ended on their own, on
// another.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "VelmarCore/UUID.h"
#include "VelmarRuntime/SessionRecords.h"

namespace VelmarRuntime {

class CredentialedLaunches {
public:
    struct Launch {
        VelmarProject project;
        AgentSession session;
        VelmarCore::UUID launchID;
    };

    // The record of the control folder, shared while any launcher holds it.
    static std::shared_ptr<CredentialedLaunches> forControlRoot(const std::filesystem::path& controlRoot);

    // Replaces the session's earlier launch.
    void record(Launch launch);
    std::vector<Launch> all() const;
    // Forgets the session only while `launchID` is still its launch.
    void forget(const VelmarCore::UUID& sessionID, const VelmarCore::UUID& launchID);

private:
    mutable std::mutex mutex_;
    std::map<VelmarCore::UUID, Launch> launches_;  // by session
};

}  // namespace VelmarRuntime
