// The logs screen over the real log store in a temporary folder: the level filter and the search
// decide what is listed and exported, new entries appear while the screen is open, and deleting
// asks first and leaves the folder line.
#include <QtTest>
#include <fstream>

#include "ui/screens/logs_screen.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;
using core::LogLevel;

// Writes entries through the container's log state and checks what the screen makes of them: the
// rows, the exported file and the files in the log folder. Each test calls init() on the
// repository before it logs anything. The save dialog, the delete question and the opening of the
// folder are replaced by function members of the screen, so no modal window stops the run. List
// counts are awaited with QTRY, because the screen may take up a change only when events are
// processed.
class LogsScreenTest : public QObject {
    Q_OBJECT
private slots:
    void filterSearchAndExportAgreeWithWhatIsListed();
    void emptyLogKeepsTheFolderAndDeletingAsksFirst();
};

namespace {

// Counts newline characters, so text after the last one is not counted: "a\nb" gives 1.
int lineCount(const std::string &text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

void LogsScreenTest::filterSearchAndExportAgreeWithWhatIsListed() {
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    f.container->logRepository().init();
    auto &log = f.container->logState();
    log.addLog(LogLevel::debug, "pkcs11", "Module loaded");
    log.addLog(LogLevel::info, "tokens", "Logged in: Demo");
    log.addLog(LogLevel::warning, "signing", "Timestamp server slow");
    log.addLog(LogLevel::error, "signing", "Signing failed", "CKR_PIN_INCORRECT");
    log.addLog(LogLevel::error, "updates", "Update check failed");

    ui::LogsScreen screen(*f.state);
    screen.show();
    QTRY_COMPARE(screen.list()->count(), 5);
    QVERIFY(screen.list()->item(0)->text().contains(
        QRegularExpression("\\[updates\\] +Update check failed$")));  // newest first
    QCOMPARE(screen.levelChoice()->itemText(0), QString("All"));

    // Live: an entry written anywhere shows up at the top.
    log.addLog(LogLevel::info, "app", "Window brought forward");
    QTRY_COMPARE(screen.list()->count(), 6);
    QVERIFY(screen.list()->item(0)->text().contains("Window brought forward"));

    // The level is a lower bound: index 3 lists the warning and both errors, 3 rows, while index 4
    // lists only the 2 errors. The search also looks beyond the message: "signing" finds
    // "Timestamp server slow" by its source, and "PIN_INCORRECT" occurs only in an error's
    // details. Level and search apply together, and the last case clears both, giving 6 again.
    const struct {
        int levelIndex;  // 0 all, 1 debug … 4 error
        const char *search;
        int listed;
    } cases[] = {{4, "", 2}, {3, "", 3}, {0, "signing", 2}, {0, "PIN_INCORRECT", 1}, {4, "update", 1}, {0, "", 6}};
    for (const auto &c : cases) {
        screen.levelChoice()->setCurrentIndex(c.levelIndex);
        // Qt emits activated() only when a person picks an entry, not on setCurrentIndex(), so the
        // test emits it by hand.
        emit screen.levelChoice()->activated(c.levelIndex);
        screen.setSearch(c.search);
        QTRY_COMPARE(screen.list()->count(), c.listed);
        QCOMPARE(static_cast<int>(screen.shown().size()), c.listed);
    }

    // Export with the error filter: only errors, oldest first, under the proposed name's pattern.
    screen.levelChoice()->setCurrentIndex(4);
    emit screen.levelChoice()->activated(4);
    QTRY_COMPARE(screen.list()->count(), 2);
    QString proposed;
    const auto target = f.folder / "export.log";
    // Takes the place of the save dialog: it receives the proposed name and returns the chosen
    // path, with an empty string standing for a cancelled dialog.
    screen.pickExportFile = [&](const QString &name) {
        proposed = name;
        return QString::fromStdString(target.string());
    };
    QTest::mouseClick(screen.exportButton(), Qt::LeftButton);
    QVERIFY2(
        QRegularExpression("^tavrel-logs_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.log$").match(proposed).hasMatch(),
        qPrintable(proposed));
    const std::string exported = test::readFile(target);
    // Two errors need at least two lines; the bound leaves room for an entry that takes more than
    // one.
    QCOMPARE(lineCount(exported) >= 2, true);
    // The file runs the other way round from the list: "Signing failed" was logged first and so
    // comes first here, though the screen shows it last.
    QVERIFY(exported.find("Signing failed") < exported.find("Update check failed"));
    QVERIFY(exported.find("Logged in") == std::string::npos);
    QVERIFY(exported.find("Module loaded") == std::string::npos);
    QCOMPARE(screen.message(), QString("Logs exported: export.log"));

    // Cancelling the save dialog writes nothing and says nothing.
    std::filesystem::remove(target);
    screen.pickExportFile = [](const QString &) { return QString(); };
    QTest::mouseClick(screen.exportButton(), Qt::LeftButton);
    // The earlier export was removed just before, so a file found here could only come from this
    // click.
    QVERIFY(!std::filesystem::exists(target));

    // A file that cannot be written is told as a sentence.
    screen.pickExportFile = [&](const QString &) {
        // The folders "no/such" do not exist, so the file cannot be opened for writing.
        return QString::fromStdString((f.folder / "no" / "such" / "x.log").string());
    };
    QTest::mouseClick(screen.exportButton(), Qt::LeftButton);
    QVERIFY2(screen.message().startsWith("The logs could not be written to "), qPrintable(screen.message()));
}

void LogsScreenTest::emptyLogKeepsTheFolderAndDeletingAsksFirst() {
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    f.container->logRepository().init();
    f.container->logState().addLog(LogLevel::info, "app", "Tavrel started");
    // Flushed so that the entry is on disk before the folder is examined; without a file there the
    // deletion below would prove nothing.
    f.container->logRepository().flush();
    const auto folder = *f.container->logRepository().directoryPath();
    QVERIFY(!std::filesystem::is_empty(folder));

    ui::LogsScreen screen(*f.state);
    QStringList opened;
    screen.openFolder = [&](const QString &path) { opened << path; };
    int asked = 0;
    bool answer = false;
    // The lambda reads the answer by reference, so one hook says no to the first click and yes to
    // the second.
    screen.confirmClear = [&] {
        ++asked;
        return answer;
    };
    screen.show();
    QTRY_COMPARE(screen.list()->count(), 1);
    QTest::mouseClick(screen.deleteButton(), Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(screen.list()->count(), 1);  // "Cancel" changes nothing

    answer = true;
    QTest::mouseClick(screen.deleteButton(), Qt::LeftButton);
    QTRY_VERIFY(screen.emptyState()->isVisible());
    QCOMPARE(screen.emptyState()->title(), QString("No Log Entries"));
    QVERIFY(screen.folderLine()->isVisible());
    // With nothing listed there is nothing to export or delete, but the folder still exists and
    // can still be opened.
    QVERIFY(!screen.exportButton()->isEnabled());
    QVERIFY(!screen.deleteButton()->isEnabled());
    QVERIFY(screen.folderButton()->isEnabled());
    QTest::mouseClick(screen.folderButton(), Qt::LeftButton);
    QCOMPARE(opened, QStringList{QString::fromStdString(folder.string())});
    // Flushed again, so that anything still waiting to be written would show up as a file with
    // content. The loop accepts either outcome of deleting: files emptied to 0 bytes or files
    // removed altogether.
    f.container->logRepository().flush();
    for (const auto &file : std::filesystem::directory_iterator(folder)) {
        QVERIFY2(std::filesystem::file_size(file.path()) == 0, file.path().c_str());
    }
}

QTEST_MAIN(LogsScreenTest)
#include "logs_screen_test.moc"
