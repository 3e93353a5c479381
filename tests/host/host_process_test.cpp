// `tavrel` started as a person and as a browser would start it, each in a fresh support folder and
// runtime folder. Desktop instances draw offscreen; native-messaging starts get no display at all.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// Qt Test runs each private slot below as a test, with init() before it and cleanup() after it;
// the helpers in the plain private section are not run. The tests watch the program from outside:
// through its boot logs, its log store, its exit codes and, for native messaging, its standard
// output.
class HostProcessTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void secondDesktopStartExitsAndBringsTheFirstForward();
    void nativeMessagingBesideARunningInstanceNeedsNoDisplay();
    void aCrashedInstancesSocketDoesNotBlockTheNextStart();

private:
    QProcessEnvironment environment(bool display) const;
    QProcess *startDesktop(const QStringList &arguments);
    // Follows from the APPDATA value that environment() hands to the child. The two must agree, or
    // the log readers would look in a folder the program does not use.
    QString support() const { return dir_->path() + "/appdata/com.tavrel/tavrel"; }
    // A port of this test run's own for the desktop instance's loopback bridge.
    static int bridgePort() { return 20000 + static_cast<int>(QCoreApplication::applicationPid() % 20000); }
    QStringList bootLines(const QString &name = "boot.log") const;
    QString logStore() const;
    bool waitForBootLine(const QString &line, int count = 1) const;

    std::unique_ptr<QTemporaryDir> dir_;
    // Owns the desktop processes: startDesktop() appends, cleanup() kills and deletes. The
    // pointers held by the tests are borrowed.
    QList<QProcess *> started_;
};

void HostProcessTest::init() {
    // Assigning here destroys the previous test's folder, which cleanup() leaves in place; by then
    // cleanup() has ended the processes that used it.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QDir(dir_->path()).mkpath("run");
    // The XDG base directory rules want the runtime folder accessible to its owner alone, mode
    // 0700.
    QFile::setPermissions(dir_->path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(dir_->path()).mkpath("home");
}

void HostProcessTest::cleanup() {
    for (QProcess *p : started_) {
        if (p->state() != QProcess::NotRunning) {
            // Waiting matters because bridgePort() gives the same port to all tests of one run: an
            // instance still dying could hold it when the next test starts its own.
            p->kill();
            p->waitForFinished(10000);
        }
        delete p;
    }
    started_.clear();
}

// Starts from the real environment so that library and program paths keep working, then redirects
// what decides where files go. The display argument separates a desktop start from a browser's
// start.
QProcessEnvironment HostProcessTest::environment(bool display) const {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", dir_->path() + "/appdata");
    env.insert("XDG_RUNTIME_DIR", dir_->path() + "/run");
    env.insert("HOME", dir_->path() + "/home");
    // An inherited value would take precedence over HOME and lead the child to the user's real
    // configuration.
    env.remove("XDG_CONFIG_HOME");
    env.insert("TAVREL_BRIDGE_PORT", QString::number(bridgePort()));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (display) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        // A platform inherited from the test run, such as offscreen, would hide a native-messaging
        // start that still needs a display.
        env.remove("QT_QPA_PLATFORM");
    }
    return env;
}

QProcess *HostProcessTest::startDesktop(const QStringList &arguments) {
    auto *p = new QProcess;
    // Registered before the start, because a failing QVERIFY returns from the test at once and
    // cleanup() must still find the process.
    started_.append(p);
    p->setProcessEnvironment(environment(true));
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(TAVREL_EXE, arguments);
    p->waitForStarted();
    return p;
}

// Strips the timestamp, so "[2026-03-10T12:00:00.123] checking single instance" yields "checking
// single instance". A file that cannot be opened gives an empty list, which lets waitForBootLine()
// poll before the log exists. A line of another shape is kept with a MALFORMED mark, so
// comparisons of the whole list fail on it.
QStringList HostProcessTest::bootLines(const QString &name) const {
    QFile file(support() + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    const QRegularExpression form(R"(^\[(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d+[^\]]*)\] (.*)$)");
    for (const auto &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const auto m = form.match(line);
        lines << (m.hasMatch() ? m.captured(2) : QStringLiteral("MALFORMED: ") + line);
    }
    return lines;
}

QString HostProcessTest::logStore() const {
    QString all;
    for (const auto &info : QDir(support() + "/logs").entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly)) all += QString::fromUtf8(file.readAll());
    }
    return all;
}

// Polls up to 600 times with 100 ms between, about a minute. Starts in one support folder append
// to the same boot.log, so a caller waiting for a later start must raise count above the lines
// already there.
bool HostProcessTest::waitForBootLine(const QString &line, int count) const {
    for (int i = 0; i < 600; ++i) {
        if (bootLines().count(line) >= count) return true;
        QTest::qWait(100);
    }
    return false;
}

void HostProcessTest::secondDesktopStartExitsAndBringsTheFirstForward() {
    QProcess *first = startDesktop({"--minimized"});
    QVERIFY(waitForBootLine("proceeding to GUI startup"));
    const QStringList expected{
        QStringLiteral("main entered args=[--minimized] pid=%1").arg(first->processId()),
        "launchedByBrowser=false hasNmhFlag=false",
        "checking single instance",
        "single instance acquired=true",
        "proceeding to GUI startup",
    };
    // Compares the whole list, so an additional, missing or reordered line fails too. The wait
    // above was for the last of the five, so the earlier ones are already in the file.
    QCOMPARE(bootLines(), expected);
    QTRY_VERIFY_WITH_TIMEOUT(logStore().contains("Tavrel started"), 30000);
    QVERIFY(logStore().contains(QStringLiteral("pid=%1 args=[--minimized]").arg(first->processId())));

    // The running instance answers pages on the loopback bridge.
    QProcess curl;
    // The bridge may not listen yet when the log line appears, so refused connections are retried
    // 20 times, one second apart, well within the 60 seconds allowed below.
    curl.start("curl", {"-s", "--retry", "20", "--retry-connrefused", "--retry-delay", "1",
                        QStringLiteral("http://127.0.0.1:%1/status").arg(bridgePort())});
    QVERIFY(curl.waitForFinished(60000));
    const QString status = QString::fromUtf8(curl.readAllStandardOutput());
    QVERIFY2(status.contains(R"("host":"tavrel")"), qPrintable(status));
    QFile bridgeLog(support() + "/http_bridge.log");
    QVERIFY(bridgeLog.open(QIODevice::ReadOnly));
    QVERIFY(bridgeLog.readAll().contains(
        QStringLiteral("HTTP bridge listening on 127.0.0.1:%1").arg(bridgePort()).toUtf8()));

    // Shares the first instance's folders through environment(), so it meets the same lock and
    // must leave with code 0 while the first keeps running.
    QProcess *second = startDesktop({});
    QVERIFY(second->waitForFinished(60000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(bootLines().contains("single instance acquired=false"));
    QCOMPARE(first->state(), QProcess::Running);
    QTRY_VERIFY_WITH_TIMEOUT(logStore().contains("Window brought forward by a second start"), 30000);
}

void HostProcessTest::nativeMessagingBesideARunningInstanceNeedsNoDisplay() {
    // A configured module path: the host answers requests only then. It loads the module only
    // when tokens are listed, so a path that does not exist is enough for a PING.
    QDir().mkpath(support());
    QFile settings(support() + "/settings.json");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"settings_pkcs11_path": "/nonexistent/module.so"})");
    settings.close();
    startDesktop({});
    QVERIFY(waitForBootLine("single instance acquired=true"));

    // The two ways into native messaging: the extension origin a browser passes, and the explicit
    // flag.
    for (const QStringList &arguments : {QStringList{"chrome-extension://abcdefghijklmnop/"}, QStringList{"--nmh"}}) {
        QProcess nmh;
        nmh.setProcessEnvironment(environment(false));
        nmh.start(TAVREL_EXE, arguments);
        QVERIFY(nmh.waitForStarted());
        const QByteArray request = R"({"type":"PING","requestId":"7"})";
        // Native messaging puts a four-byte length before the JSON. The request has 31 bytes, so
        // the prefix is 1F 00 00 00.
        QByteArray frame(4, '\0');
        qToLittleEndian<quint32>(static_cast<quint32>(request.size()), frame.data());
        nmh.write(frame + request);
        // Ends the host's input after one request, so that it answers and exits instead of waiting
        // for the next frame.
        nmh.closeWriteChannel();
        QVERIFY(nmh.waitForFinished(60000));
        QCOMPARE(nmh.exitStatus(), QProcess::NormalExit);
        QCOMPARE(nmh.exitCode(), 0);
        const QByteArray out = nmh.readAllStandardOutput();
        QVERIFY(out.size() > 4);
        // The length must cover all that follows, so stray text on standard output, which would
        // break the framing for a browser, fails here.
        QCOMPARE(qFromLittleEndian<quint32>(out.constData()), static_cast<quint32>(out.size() - 4));
        QCOMPARE(
            out.mid(4),
            QByteArray(
                R"({"success":true,"message":"pong","data":{"host":"tavrel","version":"1"},"requestId":"7","type":"PING"})"));
    }
    const auto boot = bootLines();
    QCOMPARE(boot.count("entering NMH branch"), 2);
    QCOMPARE(boot.count("NMH branch returned normally"), 2);
    QVERIFY(boot.contains("launchedByBrowser=true hasNmhFlag=false"));
    QVERIFY(boot.contains("launchedByBrowser=false hasNmhFlag=true"));
    QCOMPARE(boot.count("checking single instance"), 1);  // only the desktop start asked
    const auto native = bootLines("native_boot.log");
    QCOMPARE(native.count("wWinMain entered NMH mode"), 2);
    QCOMPARE(native.filter(QRegularExpression("^NMH handles hIn=0x[0-9a-f]+ hOut=0x[0-9a-f]+$")).size(), 2);
}

void HostProcessTest::aCrashedInstancesSocketDoesNotBlockTheNextStart() {
    QProcess *crashed = startDesktop({});
    QVERIFY(waitForBootLine("proceeding to GUI startup"));
    // kill() sends SIGKILL on Unix, so the process gets no chance to remove its socket; the check
    // below confirms that the stale file is really there.
    crashed->kill();
    QVERIFY(crashed->waitForFinished(10000));
    QVERIFY(QFile::exists(dir_->path() + "/run/tavrel-desktop.socket"));

    QProcess *next = startDesktop({});
    // Two are needed, since the crashed instance already wrote this line once to the same log.
    QVERIFY(waitForBootLine("single instance acquired=true", 2));
    QVERIFY(waitForBootLine("proceeding to GUI startup", 2));
    QCOMPARE(next->state(), QProcess::Running);
    // The new instance answers on the socket it took over.
    QProcess *third = startDesktop({});
    // A clean exit and the log entry below show that the socket is served again, beyond the lock
    // being free.
    QVERIFY(third->waitForFinished(60000));
    QCOMPARE(third->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(logStore().contains("Window brought forward by a second start"), 30000);
}

// Runs on a QCoreApplication, so the test program needs no display either.
QTEST_GUILESS_MAIN(HostProcessTest)
#include "host_process_test.moc"
