#include "Velmarix/Shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include "VelmarPlatform/Paths.h"

namespace Velmarix {

namespace {

// Holds an exclusive lock on a private file for its life.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

std::filesystem::path SingleInstance::defaultSocketPath() {
    auto folder = VelmarPlatform::privateTemporaryDirectory();
    if (!folder) return {};
    return *folder / "velmarix-instance";
}

SingleInstance::SingleInstance(std::filesystem::path socketPath, std::optional<std::filesystem::path> dataFolder)
    : socketPath_(std::move(socketPath)), dataFolder_(std::move(dataFolder)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::handReopen(const std::filesystem::path& socketPath) const {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath.string()));
    if (!socket.waitForConnected(2000)) return false;
    socket.write(reopenMessage);
    socket.write("\n");
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return true;
}

SingleInstance::Role SingleInstance::claim() {
    if (socketPath_.empty()) return Role::failed;
    if (!dataFolder_) return claimSocket();
    const VelmarPlatform::Folder folder(*dataFolder_, {.isPrivate = false, .create = true, .creationMode = 0700});
    // The instance that holds the lock names its socket beside it; one that
    // is starting may not have named it yet, so it is asked a few times.
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto lock = folder.lock(lockName);
        if (lock) {
            dataLock_ = std::move(*lock);
            const Role role = claimSocket();
            if (role == Role::primary &&
                !folder.write(socketNoteName, socketPath_.string(), {.mode = 0600, .synchronize = false}))
                return Role::failed;
            if (role != Role::primary) dataLock_.release();
            return role;
        }
        if (lock.error().fault != VelmarPlatform::FileFault::lockHeld) return Role::failed;
        if (auto named = folder.read(socketNoteName, 4096); named && !named->empty() && handReopen(*named))
            return Role::secondary;
        ::usleep(100'000);
    }
    return Role::refused;
}

SingleInstance::Role SingleInstance::claimSocket() {
    FileLock lock(socketPath_.string() + ".lock");
    if (!lock.held()) return Role::failed;
    const QString name = QString::fromStdString(socketPath_.string());
    if (handReopen(socketPath_)) return Role::secondary;
    // Nobody answers: a socket left by an instance that ended goes.
    QLocalServer::removeServer(name);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        server_.reset();
        return Role::failed;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, &context_, [this] {
        while (auto* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, &context_, [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(64).trimmed();
                    if (line == reopenMessage && onReopen) onReopen();
                }
                // Nothing longer than a message is kept.
                if (socket->bytesAvailable() > 64) socket->abort();
            });
        }
    });
    return Role::primary;
}

}  // namespace Velmarix
