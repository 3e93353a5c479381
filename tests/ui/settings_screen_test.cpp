// The settings screen as a person uses it: what the controls store reaches settings.json and is
// there after a restart; Save, the driver scan, the registration with the browsers, the browser
// check and the origins list; a language chosen here redraws the whole window at once.
#include <QtTest>
#include <fstream>

#include "support/demo_token.hpp"
#include "ui/app_shell.hpp"
#include "ui/dialogs/detected_drivers_dialog.hpp"
#include "ui/screens/settings_screen.hpp"
#include "ui/tavrel_app.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;
using core::ProviderType;

// QTest runs each private slot as a case of its own, in this order. There is no shared setup:
// every case builds its own fixture, so none depends on what another has stored.
class SettingsScreenTest : public QObject {
    Q_OBJECT
private slots:
    void whatTheControlsStoreSurvivesARestart();
    void saveStoresTheFieldsOnceAndAnEmptyUrlClearsIt();
    void scanFindsTheDemoTokenDriverAndSwitchesToNative();
    void driversDialogOffersOnlyLoadableDrivers();
    void registrationInstallsTheTypedIdentifiersAndUninstalls();
    void browserCheckSaysWhenNoBrowserIsThere();
    void choosingALanguageRedrawsEveryScreen();
    void theFolderForSignedFilesMustExist();
};

namespace {

// Tools that reach nothing outside the test: each check sets the ones it uses.
ui::SettingsScreen::Tools quietTools() {
    // Each tool answers at once and without a window: the scan finds nothing, and the choosers
    // answer as if they had been closed. Cases copy this set and replace what they need;
    // `nmhInstaller` is left unset here and supplied by the registration case.
    ui::SettingsScreen::Tools tools;
    tools.scanForDrivers = [] {
        // A successful scan with an empty list, not a failed one, so the screen takes its path for
        // a machine without drivers.
        return core::Result<std::vector<pkcs11::DetectedDriver>>(std::vector<pkcs11::DetectedDriver>{});
    };
    tools.chooseDriver = [](QWidget *, const std::vector<pkcs11::DetectedDriver> &) { return std::nullopt; };
    tools.pickLibrary = [](QWidget *) { return QString(); };
    tools.pickFolder = [](QWidget *) { return QString(); };
    tools.detectBrowsers = [] { return std::vector<bridge::BrowserExtensionInfo>{}; };
    tools.showExtensionDialog = [](QWidget *, const std::vector<bridge::BrowserExtensionInfo> &) {};
    // Does nothing, so a control that ends the program cannot end the test run with it.
    tools.quit = [] {};
    return tools;
}

// A switch is pressed on its mark, at its left end.
void flip(QCheckBox *box) {
    // Without a position QTest clicks the centre of the widget, which on a wide row can lie beyond
    // the mark and its label, where a check box ignores the press.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Clears the field in code and then sends one key press after another, so the field reports edits
// as it does for a person; `setText` would not emit `textEdited`.
void type(QLineEdit *field, const QString &text) {
    field->clear();
    QTest::keyClicks(field, text);
}

}  // namespace

// Works the controls of one screen, then opens new fixtures over the same folder, twice, to see
// what was really written. The values checked after the restart are the ones chosen here, so both
// halves have to be changed together.
void SettingsScreenTest::whatTheControlsStoreSurvivesARestart() {
    test::UiFixture f;
    // Starts in Turkish, so that choosing English is a real change. It also has to be the first
    // click, as the texts compared further down are English.
    f.configure(ProviderType::native, std::nullopt, "tr");
    {
        // The inner block ends the life of this screen before the settings file is read.
        ui::SettingsScreen screen(*f.state, quietTools());
        screen.show();
        QTest::mouseClick(screen.languageOption("en"), Qt::LeftButton);
        QTest::mouseClick(screen.providerOption(ProviderType::mock), Qt::LeftButton);
        screen.hashChoice()->setCurrentIndex(2);
        // Setting the index in code does not emit `activated`, which Qt keeps for a choice made by
        // the user, so it is sent by hand. Index 2 is expected to be stored as SHA-512.
        emit screen.hashChoice()->activated(2);
        screen.levelChoice()->setCurrentIndex(1);
        // Sent by hand for the same reason; index 1 is expected to be stored as `baseline_t`.
        emit screen.levelChoice()->activated(1);
        QTest::mouseClick(screen.tsaChips().at(3), Qt::LeftButton);
        // A chip fills the address field with its preset, and both sides use index 3. The stored
        // value is compared with the same preset after the restart.
        QCOMPARE(screen.urlField()->text(), QString(ui::tsaPresets().at(3).url));
        // Each switch is pressed once, so the end value depends on where it began: startup and
        // revocation end on, while the tray and diagnostics switches end off.
        flip(screen.launchAtStartupSwitch());
        flip(screen.closeToTraySwitch());
        flip(screen.diagnosticsSwitch());
        flip(screen.requireRevocationSwitch());
        // The password is masked until the eye is pressed, and stored as typed.
        QCOMPARE(screen.passwordField()->echoMode(), QLineEdit::Password);
        // Retried, because the tip has to change into the language chosen above and that may take
        // a turn of the event loop.
        QTRY_COMPARE(screen.passwordEye()->toolTip(), QString("Show password"));
        type(screen.userField(), "tsa-user");
        type(screen.passwordField(), "s3cret-Pa55");
        // `isVisible` is true only when the parents are shown too, which is why the screen is
        // shown at the start of the block.
        QVERIFY(screen.clearCredentialsButton()->isVisible());
        QTest::mouseClick(screen.passwordEye(), Qt::LeftButton);
        QCOMPARE(screen.passwordField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(screen.passwordEye()->toolTip(), QString("Hide password"));
        // The origins: a bad one is refused with a sentence, good ones are listed, one removed.
        type(screen.originField(), "portal.example.com.tr");
        QTest::keyClick(screen.originField(), Qt::Key_Return);
        QVERIFY(screen.message().contains("is not a web origin"));
        for (const char *origin :
             {"https://portal.example.com.tr", "https://old.example.com", "http://localhost:8080"}) {
            type(screen.originField(), origin);
            QTest::keyClick(screen.originField(), Qt::Key_Return);
        }
        // Three and not four: the refused entry without a scheme has not reached the list.
        QTRY_COMPARE(screen.originList()->count(), 3);
        // Rows count from 0, so row 1 is the second origin entered. The first and the third
        // remain, in that order, and the restart check expects them so.
        screen.originList()->item(1)->setSelected(true);
        screen.removeSelectedOrigins();
        QTRY_COMPARE(screen.originList()->count(), 2);
        // Grants from the bridge's question are listed apart, with what each allows; one revoked.
        QVERIFY(!screen.grantList()->isVisible());
        // Written to the store and not through the screen, so this also checks that an open screen
        // follows a change made elsewhere. `copyWith` replaces the one named field and keeps the
        // rest.
        f.container->settings().update(f.container->settings().state().copyWith(
            {.bridgeGrants = "terminals https://shop.example,sign https://bank.example"}));
        QTRY_COMPARE(screen.grantList()->count(), 2);
        QVERIFY(screen.grantList()->isVisible());
        // The stored word "sign" is turned into a sentence after the origin, so the order in the
        // row is the reverse of the order in the setting.
        QCOMPARE(screen.grantList()->item(1)->text(), QString("https://bank.example — may sign without asking"));
        screen.grantList()->item(1)->setSelected(true);
        QTest::mouseClick(screen.revokeGrantButton(), Qt::LeftButton);
        QTRY_COMPARE(screen.grantList()->count(), 1);
        // Revoking row 1 must take out the second entry together with its comma and leave the
        // first as it was.
        QCOMPARE(f.container->settings().state().bridgeGrants, std::string("terminals https://shop.example"));
        type(screen.serverHostField(), "updates.example.com.tr:8443");
        QTest::keyClick(screen.serverHostField(), Qt::Key_Return);
    }
    const std::string file = test::readFile(f.folder / "settings.json");
    // Looks at the raw text of the file. The typed password must not be found there, while the
    // restarted fixture below must still give it back.
    QVERIFY(file.find("s3cret-Pa55") == std::string::npos);  // the password is stored encrypted

    // A second container over the same folder stands in for a restart. The folder belongs to `f`,
    // which has to stay alive until the end of the case.
    test::UiFixture restarted(false, std::chrono::milliseconds(0), f.folder.path());
    const auto s = restarted.container->settings().state();
    QCOMPARE(s.languageCode, std::string("en"));
    QVERIFY(s.providerType == ProviderType::mock);
    QVERIFY(s.defaultHashAlgorithm == core::HashAlgorithm::sha512);
    QVERIFY(s.defaultSignatureLevel == core::SignatureLevel::baseline_t);
    QCOMPARE(s.timestampServerUrl.value_or(""), std::string(ui::tsaPresets().at(3).url));
    QVERIFY(s.launchAtStartup);
    QVERIFY(!s.closeToTray);
    QVERIFY(!s.showDiagnostics);
    QVERIFY(s.requireRevocation);
    QCOMPARE(s.timestampUsername.value_or(""), std::string("tsa-user"));
    // The value is tested for presence before it is read, as an empty optional must not be
    // dereferenced.
    QVERIFY(s.timestampPassword && s.timestampPassword->view() == "s3cret-Pa55");
    // The removed origin is gone and the two others keep the order in which they were entered.
    QCOMPARE(s.bridgeAllowedOrigins, std::string("https://portal.example.com.tr,http://localhost:8080"));
    QCOMPARE(s.makerServerHost, std::string("updates.example.com.tr:8443"));

    // The restarted screen shows what was stored; "Clear credentials" empties both for good.
    {
        ui::SettingsScreen screen(*restarted.state, quietTools());
        screen.show();
        QCOMPARE(screen.userField()->text(), QString("tsa-user"));
        QVERIFY(screen.languageOption("en")->isChecked());
        // No save follows this click, so clearing has to store itself; the third fixture below
        // relies on that.
        QTest::mouseClick(screen.clearCredentialsButton(), Qt::LeftButton);
        QVERIFY(screen.userField()->text().isEmpty());
        QVERIFY(screen.passwordField()->text().isEmpty());
        QVERIFY(!screen.clearCredentialsButton()->isVisible());
    }
    // Opened from the folder once more, since empty fields on the screen alone would not show that
    // the stored values are gone.
    test::UiFixture again(false, std::chrono::milliseconds(0), f.folder.path());
    QVERIFY(!again.container->settings().state().timestampUsername);
    QVERIFY(!again.container->settings().state().timestampPassword);
    // Never shown, which is enough here, as only the texts of the fields are read.
    ui::SettingsScreen third(*again.state, quietTools());
    QVERIFY(third.userField()->text().isEmpty());
    QVERIFY(third.passwordField()->text().isEmpty());
}

// Saving goes on after the click returns, so the case checks the state during it, a second press,
// and then the result. The last part uses the cleared address to see that signing refuses a level
// that needs a timestamp.
void SettingsScreenTest::saveStoresTheFieldsOnceAndAnEmptyUrlClearsIt() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    auto s = f.container->settings().state();
    s.timestampServerUrl = "https://tsa.example.com/tsr";
    f.container->settings().update(s);
    ui::SettingsScreen screen(*f.state, quietTools());
    screen.show();
    QCOMPARE(screen.urlField()->text(), QString("https://tsa.example.com/tsr"));
    int published = 0;
    // Counts every change the store publishes. The callback refers to a local variable that is
    // destroyed before `f`, so it is taken off again by its id once the counting is done.
    const auto id = f.container->settings().addListener([&published](const auto &) { ++published; });
    screen.urlField()->clear();
    // The blanks around the path are there on purpose: the stored path is compared with the plain
    // one, so saving has to trim it.
    type(screen.pathField(), "  " + QString::fromStdString(test::demoToken().module) + "  ");
    QTest::mouseClick(screen.saveButton(), Qt::LeftButton);
    // Checked straight after the click, before events run again; later the save might already be
    // over.
    QVERIFY(screen.saving());
    QVERIFY(!screen.saveButton()->isEnabled());
    // Taken as a starting point and not compared with a fixed number, as changes before or during
    // the click may have been counted too.
    const int afterFirst = published;
    screen.save();  // a second press while the first runs does nothing
    QCOMPARE(published, afterFirst);
    QTRY_VERIFY(!screen.saving());
    QCOMPARE(screen.message(), QString("Settings saved"));
    f.container->settings().removeListener(id);
    const auto stored = f.container->settings().state();
    // Both forms of "none" are accepted, a missing value and an empty one.
    QVERIFY(!stored.timestampServerUrl || stored.timestampServerUrl->empty());
    QCOMPARE(stored.pkcs11LibraryPath.value_or(""), test::demoToken().module);

    // With no timestamp server, a level that needs one is refused.
    f.configure(ProviderType::native, test::demoToken().module, "en");
    const auto document = f.folder / "contract.txt";
    std::ofstream(document) << "terms\n";
    f.state->signing.setSignatureLevel(core::SignatureLevel::baseline_t);
    // The helper reports a refusal by throwing, so arriving at `QFAIL` means the file was signed.
    try {
        f.signWithDemoToken(document.string(), core::SignatureType::cades);
        QFAIL("signed at level T without a timestamp server");
    } catch (const std::runtime_error &e) {
        // The reason is checked as well, or any other failure, such as a missing module, would
        // pass for the refusal.
        QVERIFY2(std::string(e.what()).find("requires a TSA URL") != std::string::npos, e.what());
    }
}

// Uses the real detector, but tells it where to look, so the result does not depend on the drivers
// installed on the machine that runs the test.
void SettingsScreenTest::scanFindsTheDemoTokenDriverAndSwitchesToNative() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    auto tools = quietTools();
    test::TempDir empty;
    // The only candidate is the demo token's module, and the bundled drivers are looked for in an
    // empty folder, so exactly one driver can be found.
    pkcs11::Pkcs11AutoDetector::Search search{
        {{"SoftHSM2", {test::demoToken().module}}}, {}, pkcs11::BundledDrivers(empty.path(), empty / "drivers", {})};
    // The search is captured by copy and a new detector is made for each scan, so the tool refers
    // to no local variable of this case.
    tools.scanForDrivers = [search] { return pkcs11::Pkcs11AutoDetector(search).scanForDrivers(); };
    std::vector<pkcs11::DetectedDriver> offered;
    // Keeps the list for the checks below and picks its first entry; `front` needs a list that is
    // not empty.
    tools.chooseDriver = [&offered](QWidget *, const std::vector<pkcs11::DetectedDriver> &drivers) {
        offered = drivers;
        return std::optional(drivers.front());
    };
    ui::SettingsScreen screen(*f.state, tools);
    screen.show();
    QTest::mouseClick(screen.autoDetectButton(), Qt::LeftButton);
    // The scan must still be running when the click returns, and the button must be off so that a
    // second scan cannot be started from it.
    QVERIFY(screen.scanning());
    QVERIFY(!screen.autoDetectButton()->isEnabled());
    // The first three characters come before the label and are skipped, so only the words are
    // compared.
    QCOMPARE(screen.autoDetectButton()->text().mid(3), QString("Scanning..."));
    QTRY_VERIFY(!screen.scanning());
    QCOMPARE(offered.size(), std::size_t{1});
    QCOMPARE(screen.pathField()->text(), QString::fromStdString(offered.front().path));
    QCOMPARE(screen.message(),
             QString::fromStdString(offered.front().name) + " driver selected and provider set to Native.");
    // The case began with the mock provider, so choosing a driver has to change the provider in
    // the store as well as the path.
    QVERIFY(f.container->settings().state().providerType == ProviderType::native);
    // The store has changed already; the button follows it and may need a turn of the event loop,
    // hence the retry.
    QTRY_VERIFY(screen.providerOption(ProviderType::native)->isChecked());
    QVERIFY(!screen.providerOption(ProviderType::mock)->isChecked());

    // A machine without drivers says so and changes nothing.
    ui::SettingsScreen bare(*f.state, quietTools());
    bare.scanDrivers();
    QTRY_VERIFY(!bare.scanning());
    QCOMPARE(bare.message(), QString("No PKCS#11 drivers found. Install your smart card driver or browse manually."));
}

void SettingsScreenTest::driversDialogOffersOnlyLoadableDrivers() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    // Row 0 can be loaded; row 1 is an x86 library for an x86-64 program. Both are made up here,
    // so neither file has to exist.
    ui::DetectedDriversDialog dialog({{"SoftHSM2", "/usr/lib/softhsm/libsofthsm2.so", true, "", ""},
                                      {"Vendor", "/opt/vendor/vendor32.dll", false, "x86", "x86-64"}});
    dialog.show();
    QVERIFY(dialog.row(0)->isEnabled());
    QVERIFY(!dialog.row(1)->isEnabled());
    QStringList texts;
    // Gathers the texts of all labels in the row, so the check does not depend on which label
    // carries the sentence and a failure can print them all.
    for (auto *label : dialog.row(1)->findChildren<QLabel *>()) texts << label->text();
    QVERIFY2(texts.contains("x86 DLL, x86-64 app \u2014 install x86-64 build"), qPrintable(texts.join('|')));
    // One click on a row both chooses the driver and accepts the dialog; no other button is
    // pressed.
    QTest::mouseClick(dialog.row(0), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.chosen()->name, std::string("SoftHSM2"));
}

// Follows the identifiers from the field to the setting and into the manifest of the browser, then
// checks that uninstalling removes the file.
void SettingsScreenTest::registrationInstallsTheTypedIdentifiersAndUninstalls() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    test::TempDir browsers;
    auto tools = quietTools();
    const auto chromiumFolder = browsers / "chromium" / "NativeMessagingHosts";
    // The captures are references, so the folders and the fixture have to outlive the screen; they
    // are declared before it and do.
    tools.nmhInstaller = [&] {
        // The list of browsers holds a single made-up entry whose folder lies in the temporary
        // one, so the manifests of real browsers are left alone.
        return bridge::NmhInstaller({.executable = browsers / "tavrel",
                                     .supportFolder = f.folder.path(),
                                     .browsers = {{"Chromium", false, chromiumFolder, ""}}});
    };
    ui::SettingsScreen screen(*f.state, tools);
    screen.show();
    type(screen.extensionIdsField(), "aaaa, bbbb,,cccc  dddd");
    // Typing alone stores the text exactly as it stands, with its blanks and double comma.
    QCOMPARE(f.container->settings().state().nmhExtensionIds, std::string("aaaa, bbbb,,cccc  dddd"));
    QTest::mouseClick(screen.installButton(), Qt::LeftButton);
    // Installing tidies the list: it is split at commas and blanks and empty parts are dropped, so
    // the double comma and the double blank leave no entry and four identifiers remain.
    QCOMPARE(f.container->settings().state().nmhExtensionIds, std::string("aaaa,bbbb,cccc,dddd"));
    QVERIFY(!screen.registrationText().isEmpty());
    const std::string manifest = test::readFile(chromiumFolder / (std::string(bridge::kNmhHostName) + ".json"));
    // Each identifier must appear as a complete extension origin, with the scheme before it and a
    // slash after it, and not merely somewhere in the file.
    for (const char *id : {"aaaa", "bbbb", "cccc", "dddd"}) {
        QVERIFY2(manifest.find(std::string("chrome-extension://") + id + "/") != std::string::npos, manifest.c_str());
    }
    const QString installed = screen.registrationText();
    QTest::mouseClick(screen.uninstallButton(), Qt::LeftButton);
    QVERIFY(screen.registrationText() != installed);
    // Uninstalling must delete the manifest itself, not just change the text on the screen.
    QVERIFY(!std::filesystem::exists(chromiumFolder / (std::string(bridge::kNmhHostName) + ".json")));
}

void SettingsScreenTest::browserCheckSaysWhenNoBrowserIsThere() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    std::vector<bridge::BrowserExtensionInfo> found;
    // Detection can return a browser that is known but not installed, so a list that is not empty
    // is no sign that a browser is there; the screen has to look at the flag.
    bridge::BrowserExtensionInfo notInstalled{"chromium", "Chromium", core::BrowserFamily::chromium, false, false, {},
                                              "",         ""};
    found.push_back(notInstalled);
    std::vector<std::vector<bridge::BrowserExtensionInfo>> shown;
    bool fail = false;
    auto tools = quietTools();
    // Reads `found` and `fail` by reference, so the case can change the outcome of the next check
    // without a new screen. It does so only after the check before has ended.
    tools.detectBrowsers = [&] {
        if (fail) throw std::runtime_error("The browser profiles could not be read.");
        return found;
    };
    // Records each call instead of opening the dialog, so the number of entries tells how often it
    // would have been shown.
    tools.showExtensionDialog = [&](QWidget *, const std::vector<bridge::BrowserExtensionInfo> &list) {
        shown.push_back(list);
    };
    ui::SettingsScreen screen(*f.state, tools);
    screen.show();
    QCOMPARE(screen.checkBanner()->title(), QString("Check browser extensions"));
    QTest::mouseClick(screen.checkBanner(), Qt::LeftButton);
    QVERIFY(screen.checkBanner()->running());
    QTRY_VERIFY(!screen.checking());
    QCOMPARE(screen.message(), QString("No supported browsers detected."));
    // With nothing installed the message is all there is; the dialog must not be opened.
    QVERIFY(shown.empty());

    found.front().browserInstalled = true;
    QTest::mouseClick(screen.checkBanner(), Qt::LeftButton);
    QTRY_VERIFY(!screen.checking());
    // One call in all after two checks: the first showed nothing and the second showed the list.
    QCOMPARE(shown.size(), std::size_t{1});
    QCOMPARE(shown.front().front().name, std::string("Chromium"));

    fail = true;
    // An exception from the detection has to become the message on the screen, and the check has
    // to come to its end.
    screen.checkBrowsers();
    QTRY_VERIFY(!screen.checking());
    QCOMPARE(screen.message(), QString("The browser profiles could not be read."));
    // The banner must stop after a failure too, or it would seem to be checking for ever.
    QVERIFY(!screen.checkBanner()->running());
}

void SettingsScreenTest::choosingALanguageRedrawsEveryScreen() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    ui::TavrelApp window(*f.state, true);
    window.show();
    auto *shell = window.shell();
    // `qobject_cast` gives null for another type, and the check below then ends the case before
    // the pointer is used.
    auto *settings = qobject_cast<ui::SettingsScreen *>(shell->screenAt(static_cast<int>(app::Screen::settings)));
    QVERIFY(settings);
    QVERIFY(shell->screenAt(static_cast<int>(app::Screen::logs)));
    QTranslator turkish;
    // This translator is loaded but never installed, so it only supplies the expected texts and
    // leaves the language of the window to the click.
    QVERIFY(ui::Translations::loadTable(turkish, "tr"));
    // The title each screen shows, by its key.
    const std::vector<std::pair<app::Screen, const char *>> titles{{app::Screen::home, "welcome"},
                                                                   {app::Screen::tokens, "tokensTitle"},
                                                                   {app::Screen::certificates, "navCertificates"},
                                                                   {app::Screen::sign, "signTitle"},
                                                                   {app::Screen::verify, "verifyTitle"},
                                                                   {app::Screen::settings, "navSettings"},
                                                                   {app::Screen::logs, "logsTitle"}};
    // Finds the title by its object name, so each screen in the table needs a label called
    // "pageTitle"; without one this would read through a null pointer.
    auto titleOf = [&](app::Screen screen) {
        return shell->screenAt(static_cast<int>(screen))->findChild<QLabel *>("pageTitle")->text();
    };
    // Makes sure the window is in English first, or the comparison after the click would prove
    // nothing.
    QCOMPARE(titleOf(app::Screen::settings), QString("Settings"));

    QTest::mouseClick(settings->languageOption("tr"), Qt::LeftButton);
    QCOMPARE(f.container->settings().state().languageCode, std::string("tr"));
    for (const auto &[screen, key] : titles) {
        // Retried, as the screens are redrawn after the setting has changed. The context is null
        // because the texts are found by key alone.
        QTRY_COMPARE(titleOf(screen), turkish.translate(nullptr, key));
    }
    // Compared with words written out here, and not with the table, so the check does not rest on
    // the translator loaded above.
    QCOMPARE(shell->railButton(static_cast<int>(app::Screen::logs))->text(), QString("Günlükler"));
    QCOMPARE(settings->saveButton()->text().mid(3), QString("Kaydet"));
    QVERIFY(settings->languageOption("tr")->isChecked());
}

// A typed folder has to exist before it is stored, one picked with the button is stored at once,
// and an emptied field removes the setting.
void SettingsScreenTest::theFolderForSignedFilesMustExist() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    test::TempDir chosen;
    auto tools = quietTools();
    tools.pickFolder = [&](QWidget *) { return QString::fromStdString(chosen.path().string()); };
    {
        ui::SettingsScreen screen(*f.state, tools);
        screen.show();
        QVERIFY(screen.outputFolderField()->text().isEmpty());
        type(screen.outputFolderField(), "/no/such/folder");
        // Return is what submits the typed path, and so what brings the refusal.
        QTest::keyClick(screen.outputFolderField(), Qt::Key_Return);
        QCOMPARE(screen.message(),
                 QString("The folder /no/such/folder does not exist; signed files stay beside their originals."));
        // The refused path must not be stored, even though it was typed into the field.
        QVERIFY(!f.container->settings().state().outputDirectory);
        // Nothing is saved after this click, yet the restarted fixture must find the folder, so
        // the button has to store the choice itself.
        QTest::mouseClick(screen.outputFolderBrowse(), Qt::LeftButton);
        QCOMPARE(screen.outputFolderField()->text(), QString::fromStdString(chosen.path().string()));
    }
    test::UiFixture restarted(false, std::chrono::milliseconds(0), f.folder.path());
    QCOMPARE(restarted.container->settings().state().outputDirectory.value_or(""), chosen.path().string());
    {
        // Emptied and saved: beside the originals again.
        ui::SettingsScreen screen(*restarted.state, tools);
        screen.show();
        QCOMPARE(screen.outputFolderField()->text(), QString::fromStdString(chosen.path().string()));
        screen.outputFolderField()->clear();
        screen.save();
        // The setting has to be absent and not an empty text, which would still count as a value
        // here.
        QTRY_VERIFY(!restarted.container->settings().state().outputDirectory);
    }
}

// Supplies `main`, which creates the application and runs the slots. The include after it brings
// in the code moc generates, needed because the class is declared in this source file and not in a
// header.
QTEST_MAIN(SettingsScreenTest)
#include "settings_screen_test.moc"
