#include "Velmarix/Shell/SingleInstance.h"

#include <unistd.h>

#include <algorithm>

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

#include "VelmarPlatform/Paths.h"

namespace Velmarix {

std::filesystem::path SingleInstance::defaultSocketPath() {
    auto folder = VelmarPlatform::privateTemporaryDirectory();
    if (!folder) return {};
    return *folder / "velmarix-instance";
}

SingleInstance::SingleInstance(std::filesystem::path socketPath, std::optional<std::filesystem::path> dataFolder,
                               int answerLimitMilliseconds)
    : socketPath_(std::move(socketPath)), dataFolder_(std::move(dataFolder)), answerMilliseconds_(answerLimitMilliseconds) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

SingleInstance::Handover SingleInstance::handReopen(const std::filesystem::path& socketPath) const {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath.string()));
    if (!socket.waitForConnected(2000)) return Handover::unreachable;
    // A stopped instance's socket still takes the connection and the bytes:
    // only its answer shows that it will act on them.
    socket.write(reopenMessage);
    socket.write("\n");
    const QDeadlineTimer deadline(answerMilliseconds_);
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) break;
    const bool answered = socket.canReadLine() && socket.readLine(64).trimmed() == reopenAnswer;
    // Closed without an answer: the instance took the connection while it
    // was ending (its end closed the socket), and it has gone.
    const bool closed = !answered && socket.state() != QLocalSocket::ConnectedState;
    socket.abort();
    return answered ? Handover::answered : closed ? Handover::closed : Handover::unanswered;
}

SingleInstance::Role SingleInstance::claim() {
    if (!dataFolder_) return claimSocket();
    const VelmarPlatform::Folder folder(*dataFolder_, {.isPrivate = false, .create = true, .creationMode = 0700});
    // The instance that holds the lock names its socket beside it; one that
    // is starting may not have named it yet, so it is asked a few times.
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto lock = folder.lock(lockName);
        if (lock) {
            dataLock_ = std::move(*lock);
            const Role role = claimSocket();
            if (role == Role::primary) {
                // Unnamed, later starts cannot reach this one and refuse;
                // they still never run beside it.
                (void)folder.write(socketNoteName, socketPath_.string(), {.mode = 0600, .synchronize = false});
                return role;
            }
            if (role == Role::failed) {
                // A socket named by an earlier holder is no longer this
                // folder's: later starts must not hand "reopen" to it.
                (void)folder.remove(socketNoteName);
                return Role::primaryWithoutSocket;
            }
            dataLock_.release();
            return role;
        }
        if (lock.error().fault != VelmarPlatform::FileFault::lockHeld) {
            lockFailure_ = lock.error().message;
            return Role::refused;
        }
        if (auto named = folder.read(socketNoteName, 4096); named && !named->empty()) {
            const Handover handed = handReopen(*named);
            if (handed == Handover::answered) return Role::secondary;
            if (handed == Handover::unanswered) return Role::refused;
            // Unreachable or closed: the holder is starting or has ended,
            // and the lock is asked for again.
        }
        ::usleep(100'000);
    }
    return Role::refused;
}

SingleInstance::Role SingleInstance::claimSocket() {
    if (socketPath_.empty()) return Role::failed;
    const VelmarPlatform::Folder runtime(socketPath_.parent_path(), {.isPrivate = true, .create = false});
    auto lock = runtime.lock(socketPath_.filename().string() + ".lock", /*wait=*/true);
    if (!lock) return Role::failed;
    const QString name = QString::fromStdString(socketPath_.string());
    switch (handReopen(socketPath_)) {
        case Handover::answered: return Role::secondary;
        case Handover::unanswered: return Role::refused;
        case Handover::closed:
        case Handover::unreachable: break;
    }
    // Nobody listens: a socket left by an instance that ended goes.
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
                    if (line != reopenMessage) continue;
                    // Answered in the turn that read it, before the window
                    // work, so the later start never waits on that.
                    socket->write(reopenAnswer);
                    socket->write("\n");
                    socket->flush();
                    if (onReopen) onReopen();
                }
                // Nothing longer than a message is kept.
                if (socket->bytesAvailable() > 64) socket->abort();
            });
        }
    });
    return Role::primary;
}

}  // namespace Velmarix
