#pragma once
// The events of one launch that a store has marked (accepted receipts,
// attempted inbox writes): one file per launch, read and replaced only while
// the launch's lock file is held, since helpers and the application change it
// from separate processes.
#include <chrono>
#include <expected>
#include <set>
#include <string>
#include <thread>

#include "VelmarControl/ControlCaller.h"
#include "VelmarControl/ControlFailure.h"
#include "VelmarControl/PrivateControlFiles.h"
#include "VelmarCore/JSONCodec.h"
#include "VelmarCore/UUID.h"

namespace VelmarControl {

struct ControlLaunchEventIDs {
    ControlCaller caller;
    std::set<VelmarCore::UUID> eventIDs;

    VelmarCore::JSON toJSON() const {
        return VelmarCore::ObjectWriter().set("caller", caller).set("eventIDs", eventIDs).json();
    }
    static std::expected<ControlLaunchEventIDs, VelmarCore::DecodingError> fromJSON(const VelmarCore::JSON& json) {
        return VelmarCore::decodeRecord<ControlLaunchEventIDs>(json, "ControlLaunchEventIDs",
                                                               [](const VelmarCore::ObjectReader& r) {
            return ControlLaunchEventIDs{r.required<ControlCaller>("caller"),
                                         r.required<std::set<VelmarCore::UUID>>("eventIDs")};
        });
    }
};

// The caller's marked events in `name`: none when the file is missing; a file
// of another caller or with more than `maximumCount` events is corrupt.
inline std::expected<std::set<VelmarCore::UUID>, ControlFailure> readLaunchEventIDs(
    const PrivateControlFiles& files, const std::string& name, std::size_t maximumBytes, const ControlCaller& caller,
    std::size_t maximumCount) {
    auto stored = files.read<ControlLaunchEventIDs>(name, maximumBytes);
    if (!stored) {
        if (stored.error() == ControlFileErrorKind::fileReadNoSuchFile) return std::set<VelmarCore::UUID>{};
        return std::unexpected(ControlFailure(stored.error()));
    }
    if (!(stored->caller == caller) || stored->eventIDs.size() > maximumCount)
        return std::unexpected(ControlFailure(ControlFileError(ControlFileErrorKind::fileReadCorruptFile)));
    return std::move(stored->eventIDs);
}

// Takes the launch's lock without waiting; a lock held by someone else is
// tried again up to `attempts` times, `pause` apart.
inline std::expected<ControlFileLock, ControlFailure> holdLaunchLock(const PrivateControlFiles& files,
                                                                     const std::string& name, int attempts = 1,
                                                                     std::chrono::milliseconds pause = {}) {
    for (int attempt = 1;; ++attempt) {
        auto held = files.lock(name);
        if (held) return std::move(*held);
        if (held.error() != ControlFileErrorKind::fileWriteNoPermission || attempt >= attempts)
            return std::unexpected(ControlFailure(held.error()));
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace VelmarControl
