// The trust store and updates screens against a real HTTPS maker server (trusted through the
// pinned bundle) with manifests signed by `tavrel-cli manifest sign`: refresh and its errors,
// check, download with progress, unpacking and the hand-off to the update script, which runs.
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <random>

#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "support/maker_server.hpp"
#include "ui/screens/settings_screen.hpp"
#include "ui/screens/trust_store_screen.hpp"
#include "ui/screens/updates_screen.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;

// Runs the trust store and updates services over HTTPS against a server inside the test, and
// follows each result to the screen that shows it. A Maker holds the server, the signing keys and
// a temporary folder; each step puts a new answer under the same path and lets the screen ask
// again. Requests run while the event loop turns, so the tests wait for busy() to end before they
// read errors or rows. The update test is one chain: failed check, wrong digest, unknown length,
// then a real install, with the later offers made from the first by changing single fields.
class MakerScreensTest : public QObject {
    Q_OBJECT
private slots:
    void trustStoreRefreshesAndKeepsItsRowsWhenRefreshFails();
    void updateIsCheckedDownloadedAndHandedToTheScript();
};

namespace {

// The order of the members matters: keys are made inside dir, so dir has to be constructed first.
// Destruction runs backwards, so the server goes before the folder and the pinned authority.
struct Maker {
    test::PinnedTestCa pinned;
    test::TempDir dir;
    test::MakerKeys keys = test::makeMakerKeys(dir.path());
    test::LocalMakerServer server;

    net::ManifestKeys manifestKeys() const { return {keys.hmacKey, keys.publicKeyRaw}; }
    // Signs the content with the maker's keys and puts it at the path, where the next request
    // finds it. Any change to an offer needs a new call, since the signature covers the content as
    // it was.
    void publish(const std::string &path, const nlohmann::json &content) {
        server.put(path, test::signWithCli(TAVREL_CLI, content, keys, dir.path()).dump());
    }
};

std::string sha256Hex(const std::string &bytes) {
    return crypto::toHexLower(crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes(bytes)));
}

// Looks for the whole message, not a part of it, and only among entries from "updates". Entries
// are not cleared between steps, so a message from an earlier step still counts.
bool logged(test::UiFixture &f, const std::string &message) {
    for (const auto &entry : f.container->logState().state().entries) {
        if (entry.message == message && entry.source == "updates") return true;
    }
    return false;
}

}  // namespace

void MakerScreensTest::trustStoreRefreshesAndKeepsItsRowsWhenRefreshFails() {
    Maker maker;
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    const auto ca = test::serverPkiCertificate("ca");
    maker.server.put("/ca.der", std::string(ca.begin(), ca.end()));
    // The fingerprint is taken over the very bytes served at /ca.der, so the downloaded
    // certificate matches its entry in the manifest.
    const std::string fingerprint = crypto::toHexLower(crypto::Hasher::digest(core::HashAlgorithm::sha256, ca));
    maker.publish("/trusted-certificates.php",
                  {{"certificates", nlohmann::json::array({{{"id", 7},
                                                            {"name", "Test Root"},
                                                            {"fileName", "root.der"},
                                                            {"fingerprint", fingerprint},
                                                            {"subject", "CN=Tavrel Test CA"},
                                                            {"notAfter", "2036-05-01T00:00:00Z"},
                                                            {"url", maker.server.url("/ca.der")}}})}});
    const auto store = maker.dir / "support" / "trusted";
    ui::SettingsScreen::Tools tools;
    std::string askedHost;
    // Notes the host that the screen passes in, which must be the one from the settings, but
    // connects the service to the test server.
    tools.trustStore = [&](const std::string &host) {
        askedHost = host;
        return std::make_shared<trust::TrustStoreService>(maker.server.host(), store, maker.manifestKeys());
    };
    ui::SettingsScreen settings(*f.state, tools);
    settings.show();
    QTest::mouseClick(settings.trustStoreButton(), Qt::LeftButton);
    auto *screen = settings.trustStoreScreen();
    QVERIFY(screen && screen->isVisible());
    QCOMPARE(askedHost, f.container->settings().state().makerServerHost);
    QTRY_VERIFY(screen->busy());  // it refreshes on opening
    QVERIFY(!screen->refreshButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 20000);
    QVERIFY2(screen->error().isEmpty(), qPrintable(screen->error()));
    QCOMPARE(screen->header()->subtitle(), QString("1 certificate(s)"));
    // The row shortens two values: the first 16 of the fingerprint's 64 hex digits followed by an
    // ellipsis, and the date alone, so "2036-05-01T00:00:00Z" becomes "exp 2036-05-01".
    QCOMPARE(screen->rowTexts(),
             QStringList{"Test Root\nCN=Tavrel Test CA\n" + QString::fromStdString(fingerprint.substr(0, 16)) +
                         "\u2026  \u2022  exp 2036-05-01"});
    QVERIFY(std::filesystem::exists(store / "root.der"));

    // A list signed with other keys is refused; the rows stay and the reason is shown in red.
    test::TempDir elsewhere;
    const auto impostor = test::makeMakerKeys(elsewhere.path());
    // The manifest is well formed and signed with the same tool; only the keys differ. Its list is
    // empty on purpose: had it been accepted, the row count checked below would drop from 1 to 0.
    maker.server.put(
        "/trusted-certificates.php",
        test::signWithCli(TAVREL_CLI, {{"certificates", nlohmann::json::array()}}, impostor, elsewhere.path()).dump());
    QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 20000);
    QCOMPARE(screen->error(), QString("Exception: Signature mismatch on trusted-certificates manifest"));
    QVERIFY(screen->errorBox()->isVisible());
    QCOMPARE(screen->rowTexts().size(), 1);
    QVERIFY(screen->refreshButton()->isEnabled());

    // Going back drops the trust store screen, so the local pointer to it must not be used after
    // this click.
    QTest::mouseClick(screen->backButton(), Qt::LeftButton);
    QVERIFY(!settings.trustStoreScreen());
    QVERIFY(settings.settingsPage()->isVisible());
}

void MakerScreensTest::updateIsCheckedDownloadedAndHandedToTheScript() {
    Maker maker;
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    const auto install = maker.dir / "install";
    std::filesystem::create_directories(install);
    // The first path is where the update is staged, the second the program to be replaced. The
    // install folder starts out empty, so a payload found there at the end can only have come from
    // the script.
    const update::UpdateLocations locations{maker.dir / "support" / "update-staging", install / "tavrel"};

    // The release: a program and a payload large enough to arrive in many pieces.
    const auto release = maker.dir / "release";
    std::filesystem::create_directories(release);
    std::string payload(400 * 1024, '\0');
    // Random bytes hardly compress, so the package stays near 400 KB, whereas the zeros would
    // shrink to almost nothing. The fixed seed gives the same payload on each run.
    std::mt19937 random(7);
    for (auto &c : payload) c = static_cast<char>(random());
    std::ofstream(release / "payload.bin", std::ios::binary) << payload;
    std::ofstream(release / "tavrel") << "#!/bin/sh\nexit 0\n";
    const auto package = maker.dir / "release.zip";
    // Changing into the folder first lets the two files be named without a path, so they lie at
    // the top of the archive. This step needs python3 on the machine.
    const std::string zip =
        "cd '" + release.string() + "' && python3 -m zipfile -c '" + package.string() + "' payload.bin tavrel";
    QCOMPARE(std::system(zip.c_str()), 0);
    const std::string packageBytes = test::readFile(package);

    auto service =
        std::make_shared<update::UpdateService>(maker.server.host(), "1.2.0", locations, maker.manifestKeys());
    // Counts the requests to quit instead of obeying them, since really quitting would end the
    // test program.
    int quits = 0;
    ui::UpdatesScreen screen(service, f.container->logState(), [&quits] { ++quits; });

    // The server fails first: the answer is shown as it came, and the check can be tried again.
    maker.server.put("/updates.php", test::LocalMakerServer::Answer{500, "maintenance", true, {}});
    screen.show();
    QTRY_VERIFY(screen.busy());
    QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), 20000);
    QCOMPARE(screen.currentVersionText()->text(), QString("1.2.0"));
    QCOMPARE(screen.error(), QString("Exception: HTTP 500: maintenance"));
    QVERIFY(screen.errorBox()->isVisible());
    QVERIFY(screen.checkButton()->isEnabled());
    QVERIFY(!screen.installButton()->isVisible());
    QVERIFY(logged(f, "Update check failed"));

    // An update whose package does not match its digest: refused, and the button comes back.
    nlohmann::json offer = {{"available", true},
                            {"latest", "1.3.0"},
                            {"downloadUrl", maker.server.url("/release.zip")},
                            {"size", packageBytes.size()},
                            {"sha256", std::string(64, 'a')},
                            {"releaseNotes", "Faster PDF signing."},
                            {"forceUpdate", true}};
    maker.server.put("/release.zip", packageBytes);
    maker.publish("/updates.php", offer);
    QTest::mouseClick(screen.checkButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), 20000);
    QVERIFY(screen.answer() && screen.answer()->available);
    QVERIFY(screen.errorBox()->isHidden());
    QVERIFY(screen.availableBox()->isVisible());
    QVERIFY(screen.forceBadge()->isVisible());
    QCOMPARE(screen.latestVersionText()->text(), QString("1.3.0"));
    QVERIFY(logged(f, "Update available: 1.3.0"));
    QTest::mouseClick(screen.installButton(), Qt::LeftButton);
    QVERIFY(screen.busy());
    QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), 20000);
    // The message names both digests: the one from the manifest, then the one computed over the
    // bytes that arrived.
    QVERIFY2(screen.error().startsWith("Exception: SHA-256 mismatch (expected " + QString(64, 'a') + ", got " +
                                       QString::fromStdString(sha256Hex(packageBytes))),
             qPrintable(screen.error()));
    QVERIFY(screen.installButton()->isEnabled());
    // The offer survives the failed install, so a person can press the button again without a new
    // check.
    QVERIFY(screen.answer().has_value());
    QVERIFY(logged(f, "Update install failed"));

    // A download whose length nobody tells: the bar runs without an end and the total reads 0 KB.
    maker.server.put("/unsized.zip", test::LocalMakerServer::Answer{200, std::string(8 * 1024 * 1024, 'x'), false, {}});
    // Still carries the false digest, so this download ends in a mismatch and nothing is
    // installed. The 8 MB body keeps the bar on screen long enough for a timer of 1 ms to catch
    // it.
    nlohmann::json unsizedOffer = offer;
    unsizedOffer["downloadUrl"] = maker.server.url("/unsized.zip");
    unsizedOffer["size"] = 0;
    maker.publish("/updates.php", unsizedOffer);
    screen.check();
    QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), 20000);
    QStringList seen;
    QTimer watch;
    watch.setInterval(1);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (screen.progressBar()->isVisible()) {
            // Qt shows a bar whose maximum is 0 as busy without an end. A sample such as "0|512 /
            // 0 KB" satisfies the pattern below, which wants a received amount above zero; one
            // such sample is enough.
            seen << QString::number(screen.progressBar()->maximum()) + "|" + screen.progressText()->text();
        }
    });
    watch.start();
    screen.install();
    QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), 30000);
    watch.stop();
    QVERIFY(screen.error().contains("SHA-256 mismatch"));
    QVERIFY2(!seen.filter(QRegularExpression("^0\\|[1-9]\\d* / 0 KB$")).isEmpty(), qPrintable(seen.join(", ")));

    // The real one: progress while downloading, then the script is started and replaces the files.
    offer["sha256"] = sha256Hex(packageBytes);
    maker.publish("/updates.php", offer);
    screen.check();
    QTRY_VERIFY_WITH_TIMEOUT(!screen.busy(), 20000);
    QList<int> progress;
    // Connected before the click so that no early value is missed. The collected values must never
    // go back, and must end at 1000, the full bar.
    connect(screen.progressBar(), &QProgressBar::valueChanged, this, [&progress](int value) { progress << value; });
    QTest::mouseClick(screen.installButton(), Qt::LeftButton);
    QCOMPARE(screen.phase(), QString("downloading"));
    QVERIFY(screen.progressBar()->isVisible());
    // The first three characters stand before the words of the label and are skipped.
    QCOMPARE(screen.installButton()->text().mid(3), QString("Downloading\u2026"));
    QVERIFY(!screen.installButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(screen.installingDialog(), 20000);
    QVERIFY2(screen.error().isEmpty(), qPrintable(screen.error()));
    QVERIFY2(progress.size() > 2 && progress.last() == 1000, qPrintable(QString::number(progress.size())));
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QCOMPARE(screen.phase(), QString("installing"));
    QVERIFY(screen.installingDialog()->isVisible());
    for (const char *message : {"Downloading update 1.3.0", "Extracting update package", "Launching installer",
                                "Installer launched, exiting app to apply update"}) {
        QVERIFY2(logged(f, message), message);
    }
    // The dialog has to be up before the program asks to quit, so that a person sees why it
    // closes; exactly one request may follow.
    QCOMPARE(quits, 0);
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, 5000);  // the program ends 2 seconds later
    // The script runs on its own: it copies the release over the installation.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::filesystem::exists(install / "payload.bin") && test::readFile(install / "payload.bin") == payload, 30000);
}

QTEST_MAIN(MakerScreensTest)
#include "maker_screens_test.moc"
