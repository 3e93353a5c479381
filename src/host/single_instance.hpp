// The desktop instance's claim and its doorbell. The first desktop start takes the per-user lock
// and listens on a local socket beside it; a later desktop start rings that socket, so the first
// instance shows and raises its window, and then exits. A socket file left by a crashed instance
// is removed by whoever next holds the lock (the system drops a dead process's lock).
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <filesystem>

namespace tavrel::host {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder` holds "tavrel-desktop.lock" and "tavrel-desktop.socket".
    explicit SingleInstance(std::filesystem::path folder, QObject *parent = nullptr);

    // True when this process is now the desktop instance; false after asking the running one to
    // come forward.
    bool acquireOrFocusExisting();

    // $XDG_RUNTIME_DIR when set, else the support folder.
    static std::filesystem::path defaultFolder();

signals:
    void showRequested();

private:
    void listen();
    bool ringExisting() const;

    std::filesystem::path folder_;
    QString socketPath_;
    QLocalServer server_;
};

}  // namespace tavrel::host
