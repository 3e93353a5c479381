#include "host/single_instance.hpp"

#include <QLocalSocket>
#include <QThread>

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
    if (auto runtime = platform::os::environmentVariable("XDG_RUNTIME_DIR")) return *runtime;
    return platform::supportFolder();
}

bool SingleInstance::acquireOrFocusExisting() {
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
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains("show")) emit showRequested();
            });
        }
    });
}

bool SingleInstance::ringExisting() const {
    // The running instance may hold the lock but not listen yet (it is still starting): try for a
    // short while, then give up; the second start exits either way.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(250)) {
            socket.write(kShowCommand);
            const bool written = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return written;
        }
        QThread::msleep(100);
    }
    return false;
}

}  // namespace tavrel::host
