#pragma once
// One running application per user: the first start listens on a private
// socket in the user's runtime folder; a later start hands "reopen" to it
// and ends, so closing the main window never leaves an unreachable process
// and a second start never runs a second control host.
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace Velmarix {

class SingleInstance {
public:
    enum class Role { primary, secondary, failed };
    static constexpr const char* reopenMessage = "reopen";

    // "velmarix-instance" in the private per-user temporary folder.
    static std::filesystem::path defaultSocketPath();

    explicit SingleInstance(std::filesystem::path socketPath);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Hands "reopen" to a running instance (secondary) or becomes the
    // running one (primary). Starts racing each other are serialised by a
    // lock beside the socket.
    Role claim();
    // A later start asked the running one to show itself (main thread).
    std::function<void()> onReopen;
    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    std::filesystem::path socketPath_;
    std::unique_ptr<QLocalServer> server_;
    QObject context_;
};

}  // namespace Velmarix
