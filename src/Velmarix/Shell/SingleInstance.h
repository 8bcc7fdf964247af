#pragma once
// One running application per user and data folder: the first start holds a
// lock in the application-support folder for its life, listens on a private
// socket in the user's runtime folder and names that socket beside the lock;
// a later start hands "reopen" to it and ends once it has answered, so
// closing the main window never leaves an unreachable process and a second
// start never runs a second control host beside the first on the same files.
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VelmarPlatform/Folder.h"

class QLocalServer;

namespace Velmarix {

class SingleInstance {
public:
    enum class Role {
        primary,               // holds the data folder and listens
        primaryWithoutSocket,  // holds the data folder; no socket could be made
        secondary,             // a running instance took "reopen"
        refused,               // another instance holds the data folder and does not answer
        failed,                // no data folder given and no socket could be made
    };
    static constexpr const char* reopenMessage = "reopen";
    // The running instance's answer to "reopen", sent as soon as it reads it.
    static constexpr const char* reopenAnswer = "reopened";
    static constexpr const char* lockName = "instance.lock";
    static constexpr const char* socketNoteName = "instance-socket";
    // How long a later start waits for the running one's answer; generous,
    // since a busy instance answers only when its event loop turns.
    static constexpr int answerMilliseconds = 20000;

    // "velmarix-instance" in the private per-user temporary folder.
    static std::filesystem::path defaultSocketPath();

    // Without a data folder only the socket decides (tests of the socket).
    explicit SingleInstance(std::filesystem::path socketPath,
                            std::optional<std::filesystem::path> dataFolder = std::nullopt,
                            int answerLimitMilliseconds = SingleInstance::answerMilliseconds);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Hands "reopen" to a running instance (secondary) or becomes the
    // running one. Starts racing each other are serialised by the data
    // folder's lock and by a lock beside the socket. The data folder's lock,
    // once taken, is kept whatever becomes of the socket.
    Role claim();
    // Why the data folder could not be locked, for a refusal that is not
    // another instance's.
    const std::optional<std::string>& lockFailure() const { return lockFailure_; }
    // A later start asked the running one to show itself (main thread).
    std::function<void()> onReopen;
    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    // `closed`: the connection was taken, then closed without an answer.
    enum class Handover { answered, unanswered, closed, unreachable };
    Handover handReopen(const std::filesystem::path& socket) const;
    Role claimSocket();

    std::filesystem::path socketPath_;
    std::optional<std::filesystem::path> dataFolder_;
    int answerMilliseconds_;
    VelmarPlatform::FileLock dataLock_;
    std::optional<std::string> lockFailure_;
    std::unique_ptr<QLocalServer> server_;
    QObject context_;
};

}  // namespace Velmarix
