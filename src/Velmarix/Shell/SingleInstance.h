#pragma once
// One running application per user and data folder: the first start listens
// on a private socket in the user's runtime folder and holds a lock in the
// application-support folder for its life, naming its socket there; a later
// start hands "reopen" to it and ends, so closing the main window never
// leaves an unreachable process and a second start never runs a second
// control host beside the first on the same files.
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "VelmarPlatform/Folder.h"

class QLocalServer;

namespace Velmarix {

class SingleInstance {
public:
    // `refused`: another instance holds the data folder and does not answer.
    enum class Role { primary, secondary, refused, failed };
    static constexpr const char* reopenMessage = "reopen";
    static constexpr const char* lockName = "instance.lock";
    static constexpr const char* socketNoteName = "instance-socket";

    // "velmarix-instance" in the private per-user temporary folder.
    static std::filesystem::path defaultSocketPath();

    // Without a data folder only the socket decides (tests of the socket).
    explicit SingleInstance(std::filesystem::path socketPath,
                            std::optional<std::filesystem::path> dataFolder = std::nullopt);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Hands "reopen" to a running instance (secondary) or becomes the
    // running one (primary). Starts racing each other are serialised by a
    // lock beside the socket and by the data folder's lock.
    Role claim();
    // A later start asked the running one to show itself (main thread).
    std::function<void()> onReopen;
    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    bool handReopen(const std::filesystem::path& socket) const;
    Role claimSocket();

    std::filesystem::path socketPath_;
    std::optional<std::filesystem::path> dataFolder_;
    VelmarPlatform::FileLock dataLock_;
    std::unique_ptr<QLocalServer> server_;
    QObject context_;
};

}  // namespace Velmarix
