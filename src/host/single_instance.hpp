// The desktop instance's claim and its doorbell. The first desktop start takes the per-user lock
// and listens on a local socket beside it; a later desktop start rings that socket, so the first
// instance shows and raises its window, and then exits. A socket file left by a crashed instance
// is removed by whoever next holds the lock (the system drops a dead process's lock).
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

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

    // The native-messaging host rings "consent ORIGIN" when a page the person has not allowed
    // asks for the tokens. `handler` is called on this thread; it calls `answer` (on any thread)
    // with "once", "always" or "refuse" when the person has decided, and may ask `stillWanted`
    // whether the host still waits. Without a handler the answer is "refuse".
    using ConsentHandler = std::function<void(const std::string &origin, std::function<void(std::string)> answer,
                                              std::function<bool()> stillWanted)>;
    void setConsentHandler(ConsentHandler handler) { consent_ = std::move(handler); }

signals:
    void showRequested();

private:
    void listen();
    bool ringExisting() const;

    std::filesystem::path folder_;
    QString socketPath_;
    QLocalServer server_;
    ConsentHandler consent_;
};

}  // namespace tavrel::host
