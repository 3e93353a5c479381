/*
 * Lets one process per folder act as the desktop instance and gives later starts a way to reach
 * it. Whoever gets the lock listens on the socket; anyone else sends "show" there and reports
 * false. The listening side turns incoming text into either a show signal or a consent question,
 * whose answer travels back over the same connection.
 */
#include "host/single_instance.hpp"

#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>

#include "platform/desktop_instance.hpp"
#include "platform/os/environment.hpp"
#include "platform/support_folder.hpp"

namespace tavrel::host {

namespace {

constexpr char kShowCommand[] = "show\n";

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, QObject *parent)
    : QObject(parent),
      folder_(std::move(folder)),
      socketPath_(QString::fromStdString((folder_ / "tavrel-desktop.socket").string())) {}

std::filesystem::path SingleInstance::defaultFolder() {
    return platform::desktopInstanceSocket(platform::supportFolder()).parent_path();
}

bool SingleInstance::acquireOrFocusExisting() {
    // The lock decides, not the socket: listen() deletes the existing socket file, which is only
    // right once this process holds the lock.
    if (platform::acquireDesktopInstance(folder_ / "tavrel-desktop.lock")) {
        listen();
        return true;
    }
    platform::bringExistingWindowForward();
    ringExisting();
    return false;
}

void SingleInstance::listen() {
    // Whatever socket file is there belongs to an instance that no longer holds the lock.
    QLocalServer::removeServer(socketPath_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath_)) return;
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            // Shared by value with the stillWanted callback, which can outlive the peer; atomic
            // because that callback may be asked from another thread.
            auto gone = std::make_shared<std::atomic<bool>>(false);
            connect(peer, &QLocalSocket::disconnected, this, [gone] { *gone = true; });
            connect(peer, &QLocalSocket::readyRead, this, [this, peer, gone] {
                const QByteArray text = peer->readAll();
                if (text.startsWith("consent ")) {
                    // Skips the eight characters of "consent ", trims the line end and keeps at
                    // most 300 bytes, so "consent abc\n" gives "abc".
                    const std::string origin = text.mid(8).trimmed().left(300).toStdString();
                    QPointer<QLocalSocket> reply(peer);
                    auto answer = [this, reply](std::string decision) {
                        // The answer may come from any thread, but the socket must be used on its
                        // own, so the write is queued to this object's thread. The QPointer is
                        // tested there, at the last moment, because the peer deletes itself on
                        // disconnect.
                        QMetaObject::invokeMethod(
                            this,
                            [reply, decision] {
                                if (!reply) return;
                                reply->write(QByteArray::fromStdString(decision + "\n"));
                                reply->flush();
                            },
                            Qt::QueuedConnection);
                    };
                    if (!consent_) {
                        answer("refuse");
                        return;
                    }
                    consent_(origin, std::move(answer), [gone] { return !gone->load(); });
                } else if (text.contains("show")) {
                    emit showRequested();
                }
            });
        }
    });
}

bool SingleInstance::ringExisting() const {
    // The running instance may hold the lock but not listen yet (it is still starting): try for a
    // short while, then give up; the second start exits either way.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each attempt starts with a fresh socket. With 250 ms to connect and a 100 ms pause, 20
        // failed attempts take at most about 7 seconds.
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(250)) {
            socket.write(kShowCommand);
            // Blocks until the bytes are handed over, as no event loop is relied on here to send
            // them before the socket goes out of scope.
            const bool written = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return written;
        }
        QThread::msleep(100);
    }
    return false;
}

}  // namespace tavrel::host
