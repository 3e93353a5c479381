// The tokens and certificates screens over the SoftHSM2 demo token: the scan, login with a wrong
// and a right PIN, the card that takes the certificate's name, logout; the certificate list with
// its search, and choosing the certificate the sign screen will use.
#include <QtTest>

#include "support/demo_token.hpp"
#include "ui/screens/certificate_list_screen.hpp"
#include "ui/screens/token_list_screen.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;

// Each private slot is run as a check of its own, with its own fixture and screen, so a login in
// one does not reach the others.
class TokenScreensTest : public QObject {
    Q_OBJECT
private slots:
    void withoutALibraryOnlyTheBannerTheWarningAndTheGuide();
    void loginLogoutAndTheCertificateList();
    void driversOfTheWrongArchitectureAreNamedInAWarning();
};

namespace {

// Returns a copy of the token as the state holds it now, or nullopt until the scan has delivered
// it, so it can be polled in a QTRY. Unlike test::demoToken(), which gives the module, it looks in
// the application's state.
std::optional<core::TokenInfo> demoToken(const app::AppState &state) {
    for (const auto &t : state.tokens.state().tokens) {
        if (t.label == "Tavrel Demo") return t;
    }
    return std::nullopt;
}

}  // namespace

// With no library set and the fixture's findDriver giving none, nothing can fill the gap, so the
// screen must show the card and neither tokens nor a count.
void TokenScreensTest::withoutALibraryOnlyTheBannerTheWarningAndTheGuide() {
    test::UiFixture f;
    f.configure(core::ProviderType::native, std::nullopt, "en");
    ui::TokenListScreen tokens(*f.state);
    tokens.resize(1000, 900);
    tokens.show();
    QTRY_VERIFY(tokens.notConfiguredCard()->isVisible());
    QCOMPARE(tokens.notConfiguredCard()->title(), QStringLiteral("PKCS#11 Library Not Configured"));
    QVERIFY(tokens.tokenCards().isEmpty());
    QVERIFY(!tokens.findChild<QWidget *>("countChip")->isVisible());
}

// Follows one session in order, since each step rests on the last: wrong PIN, right PIN,
// certificate list, search, choice, logout. The tokens screen stays alive throughout because its
// logout button is used at the end.
void TokenScreensTest::loginLogoutAndTheCertificateList() {
    test::UiFixture f(true);
    f.configure(core::ProviderType::native, test::demoToken().module, "en");
    ui::TokenListScreen tokens(*f.state);
    tokens.resize(1000, 900);
    tokens.show();
    // The test itself never asks for a scan; it only waits for one to deliver the demo token.
    QTRY_VERIFY(demoToken(*f.state).has_value());
    const auto id = demoToken(*f.state)->id;
    // The card is built after the state changes, so its button may come later than the token.
    QTRY_VERIFY(tokens.loginButton(id));
    QVERIFY(tokens.loginButton(id)->isEnabled());
    QVERIFY(!tokens.logoutButton(id)->isEnabled());
    QVERIFY(tokens.cardTexts(id).contains("Tavrel Demo"));
    QVERIFY(tokens.cardTexts(id).contains("Token Present"));

    // The lambda holds this string by reference, so assigning "1234" later changes the answer
    // without a new askPin.
    QString pin = "9999";
    QString promptTitle;
    tokens.askPin = [&](const ui::PinPrompt &prompt) {
        promptTitle = prompt.title;
        return std::optional(core::SecureString(pin.toStdString()));
    };
    tokens.login(*demoToken(*f.state));
    QCOMPARE(promptTitle, QStringLiteral("Login to Tavrel Demo"));
    QTRY_VERIFY(!tokens.message().isEmpty());
    QVERIFY2(tokens.message().contains("PIN"), qPrintable(tokens.message()));
    // A refused PIN must leave the card as it was before the login.
    QVERIFY(tokens.cardTexts(id).contains("Token Present"));

    pin = "1234";
    QTest::mouseClick(tokens.loginButton(id), Qt::LeftButton);
    QTRY_VERIFY(tokens.message().contains("Logged in to Tavrel Demo"));
    QTRY_VERIFY(tokens.cardTexts(id).contains("Ready"));
    QVERIFY(!tokens.loginButton(id)->isEnabled());
    QVERIFY(tokens.logoutButton(id)->isEnabled());
    // Once the certificates are read, the card is named after the first one.
    QTRY_VERIFY2(tokens.cardTexts(id).contains("Demo Signer"), qPrintable(tokens.cardTexts(id)));

    // The certificates screen lists them for the selected, logged-in token.
    f.state->tokens.selectToken(*demoToken(*f.state));
    ui::CertificateListScreen certificates(*f.state);
    certificates.resize(1000, 900);
    certificates.show();
    QTRY_COMPARE(certificates.tokenCards().size(), 2);
    // The fixture supplies an empty list of trusted certificates, so this notice does not depend
    // on the machine.
    QTRY_VERIFY(certificates.trustedTabNotice().startsWith("No Trusted Certificates"));
    const auto serial = QString::fromStdString(f.state->certificates.state().certificates.at(1).serialNumber);
    // The demo CA numbers its certificates in sequence: their serials differ at the end.
    for (const QString &part : {serial.right(6).toLower(), serial.right(6).toUpper()}) {
        certificates.searchField()->setText(part);
        QTRY_COMPARE(certificates.tokenCards().size(), 1);
    }
    certificates.searchField()->setText("no such certificate");
    QTRY_VERIFY(certificates.tokenCards().isEmpty());
    // The notice is read as its title and its text joined by a bar.
    QCOMPARE(certificates.tokenTabNotice(),
             QStringLiteral("No Token Certificates|Login to your token first, then refresh to load certificates."));
    certificates.searchField()->clear();
    QTRY_COMPARE(certificates.tokenCards().size(), 2);
    // Fetched only after the cleared search has brought both cards back, so that the pointer is to
    // a card now on the screen.
    auto *card = certificates.tokenCards().at(0);
    QVERIFY(!card->expanded());
    QTest::mouseClick(card->expandButton(), Qt::LeftButton);
    QVERIFY(card->expanded());
    QVERIFY(card->texts().contains("Thumbprint"));
    // Opening the details and choosing are separate clicks: the button expands, while a click on
    // the card itself makes its certificate the selected one.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    QTRY_VERIFY(f.state->certificates.state().selectedCertificate.has_value());

    QTest::mouseClick(tokens.logoutButton(id), Qt::LeftButton);
    QTRY_VERIFY(tokens.message().contains("Logged out from Tavrel Demo"));
    QTRY_VERIFY(tokens.cardTexts(id).contains("Token Present"));
}

// The configured library works, yet the warning must still appear, because it comes from the scan
// for drivers and not from the library in use.
void TokenScreensTest::driversOfTheWrongArchitectureAreNamedInAWarning() {
    test::UiFixture f(true);
    f.configure(core::ProviderType::native, test::demoToken().module, "en");
    ui::TokenListScreen tokens(*f.state);
    int scans = 0;
    // Replaced before the screen is shown, so the result does not depend on the drivers installed
    // on the machine.
    tokens.scanForDrivers = [&scans] {
        ++scans;
        return core::Result<std::vector<pkcs11::DetectedDriver>>(std::vector<pkcs11::DetectedDriver>{
            {"SoftHSM2 \u2014 libsofthsm2.so", "/usr/lib/softhsm/libsofthsm2.so", true, "", ""},
            {"KamuSM (AK\u0130S) (incompatible: x86 (32-bit))", "/opt/akis/akisp11.dll", false, "x86 (32-bit)",
             "x86_64"},
            {"E-\u0130MZATR \u2014 akisp11.dll (incompatible: x86 (32-bit))", "/opt/akis/akisp11.dll", false,
             "x86 (32-bit)", "x86_64"},
            {"KamuSM (AK\u0130S) (incompatible: x86 (32-bit))", "/other/akisp11.dll", false, "x86 (32-bit)",
             "x86_64"}});
    };
    tokens.resize(1000, 900);
    tokens.show();
    QTRY_VERIFY(tokens.incompatibleDriverCard()->isVisible());
    QCOMPARE(tokens.incompatibleDriverCard()->title(), QStringLiteral("32-bit Driver Detected"));
    // Three of the four entries are incompatible, but two names appear. The second and fourth have
    // the same name at different paths and are named once; the second and third share a path but
    // differ in name, so both are listed. The file name and the "(incompatible: ...)" part are cut
    // off.
    QCOMPARE(tokens.incompatibleDriverCard()->subtitle(),
             QStringLiteral("A 32-bit PKCS#11 driver was found on your system (KamuSM (AK\u0130S), E-\u0130MZATR), but "
                            "this app runs as 64-bit and cannot load it. Please install the 64-bit version from the "
                            "vendor's website."));
    QCOMPARE(scans, 1);
    // Simulated tokens need no driver: no warning.
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    // The card has to go away on the change of settings alone, without the screen being shown
    // again.
    QTRY_VERIFY(!tokens.incompatibleDriverCard()->isVisible());
}

QTEST_MAIN(TokenScreensTest)

#include "token_screens_test.moc"
