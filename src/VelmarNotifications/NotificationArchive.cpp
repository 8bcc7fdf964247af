/*
 * Writes the toast centre's snapshot to disk as JSON and reads it back. A save makes the folder,
 * encodes the snapshot and replaces the file in one atomic step; a load sweeps leftovers, reads
 * within the size limit and decodes. Both hold one mutex for their whole length, so within one
 * object a load sees a finished save or none of it.
 */
#include "VelmarNotifications/NotificationArchive.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "VelmarCore/JSONFile.h"
#include "VelmarPlatform/FileSystem.h"
#include "VelmarPlatform/Paths.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarNotifications {

namespace fs = std::filesystem;
using Kind = NotificationArchiveError::Kind;

namespace {

const VelmarPlatform::SystemLog& log() {
    static const VelmarPlatform::SystemLog instance("Velmarix", "Notifications");
    return instance;
}

// Either outcome is logged, so a file that could not be moved is on record before a later save
// replaces it.
void moveAside(const fs::path& file, const std::string& reason) {
    if (auto aside = VelmarPlatform::moveAside(file))
        log().error(fmt::format("Moved the unreadable notification archive aside to {}: {}", aside->string(), reason));
    else
        log().error(fmt::format("Cannot move the unreadable notification archive {} aside: {}", file.string(), reason));
}

}  // namespace

// The map keyed by UUID comes out as one flat array of alternating keys and values: one
// acknowledged completion gives [session id, "completed"], none gives [].
JSON NotificationSnapshot::toJSON() const {
    return VelmarCore::ObjectWriter().set("notifications", notifications).set("acknowledged", acknowledged).json();
}

// Both keys are required, so `load` refuses a file lacking either as a whole rather than restoring
// half a state.
std::expected<NotificationSnapshot, VelmarCore::DecodingError> NotificationSnapshot::fromJSON(const JSON& json) {
    return VelmarCore::decodeRecord<NotificationSnapshot>(json, "NotificationSnapshot", [](const VelmarCore::ObjectReader& r) {
        NotificationSnapshot s;
        s.notifications = r.required<std::vector<AgentToast>>("notifications");
        s.acknowledged = r.required<std::map<UUID, AgentStatus>>("acknowledged");
        return s;
    });
}

fs::path NotificationArchive::defaultFile() {
    return VelmarPlatform::applicationSupportDirectory() / "notifications.json";
}

void NotificationArchive::save(const NotificationSnapshot& snapshot) {
    std::lock_guard lock(mutex_);
    if (auto made = VelmarPlatform::createDirectories(file_.parent_path()); !made) return;
    const std::string text = VelmarCore::encodeJSON(snapshot.toJSON());
    // Agents' questions and answers live here: private from the first byte.
    (void)VelmarPlatform::writeFileAtomically(file_, text, {.mode = 0600});
}

std::expected<NotificationSnapshot, NotificationArchiveError> NotificationArchive::load() {
    // The lock covers the sweep too: beside a running save it could take the temporary file that
    // save is about to rename.
    std::lock_guard lock(mutex_);
    // Killed saves leave their temporary files beside the archive.
    VelmarCore::sweepLeftoversBeside(file_);
    auto bytes = VelmarPlatform::readFile(file_, maximumFileBytes, /*noFollow=*/true);
    if (!bytes) {
        // Only an absent file counts as ordinary, as on a first launch: nothing is moved and
        // nothing logged.
        if (bytes.error().code == ENOENT) return std::unexpected(NotificationArchiveError{Kind::missing, bytes.error().message});
        // Too large, not a regular file, a link or unreadable: kept aside.
        moveAside(file_, bytes.error().message);
        return std::unexpected(NotificationArchiveError{Kind::refused, bytes.error().message});
    }
    auto snapshot = VelmarCore::decodeText<NotificationSnapshot>(*bytes);
    if (!snapshot) {
        moveAside(file_, snapshot.error().message);
        return std::unexpected(NotificationArchiveError{Kind::refused, snapshot.error().message});
    }
    return std::move(*snapshot);
}

}  // namespace VelmarNotifications
