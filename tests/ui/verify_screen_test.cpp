// The verify screen over the real verifier: the format that follows the chosen files, the button's
// rules, and the result cards for documents the SoftHSM2 demo token signed (a PDF signed twice, a
// detached signature whose document was changed afterwards).
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/demo_token.hpp"
#include "support/test_support.hpp"
#include "ui/screens/verify_screen.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;
using core::SignatureType;
namespace fs = std::filesystem;

class VerifyScreenTest : public QObject {
    Q_OBJECT
private slots:
    void filesSetTheTypeAndTheButtonNeedsOne();
    void twiceSignedPdfShowsOneCardPerSignature();
    void changedDocumentIsInvalidWithItsErrors();
    void envelopingSignatureSavesItsDocument();
    void judgedAsOfAPastMomentInTheWindowsLanguage();
};

void VerifyScreenTest::filesSetTheTypeAndTheButtonNeedsOne() {
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    ui::VerifyScreen screen(*f.state);
    screen.show();
    QVERIFY(!screen.verifyButton()->isEnabled());
    screen.chooseSignature("/tmp/contract.p7s");
    QTRY_VERIFY(screen.verifyButton()->isEnabled());  // the detached signature alone is enough to start
    // The files' bytes decide until the person chooses a format, and again after "automatic".
    QVERIFY(screen.autoTypeChip()->isChecked());
    QTest::mouseClick(screen.typeChip(SignatureType::pades), Qt::LeftButton);
    QTRY_VERIFY(screen.typeChip(SignatureType::pades)->isChecked());
    QVERIFY(!screen.autoTypeChip()->isChecked());
    QVERIFY(f.state->verification.state().typeChosen);
    QTest::mouseClick(screen.autoTypeChip(), Qt::LeftButton);
    QTRY_VERIFY(screen.autoTypeChip()->isChecked());
    QVERIFY(!f.state->verification.state().typeChosen);
    QVERIFY(screen.resetButton()->isVisible());
    QTest::mouseClick(screen.resetButton(), Qt::LeftButton);
    QTRY_VERIFY(!screen.verifyButton()->isEnabled());
}

void VerifyScreenTest::twiceSignedPdfShowsOneCardPerSignature() {
    test::UiFixture f;
    f.configure(core::ProviderType::native, test::demoToken().module, "en");
    test::TempDir files;
    const auto input = files.path() / "report.pdf";
    fs::copy_file(fs::path(TAVREL_TEST_DATA) / "pdf" / "classic-pdftex.pdf", input);
    const auto once = f.signWithDemoToken(input.string(), SignatureType::pades);
    const auto twice = f.signWithDemoToken(once, SignatureType::pades);

    ui::VerifyScreen screen(*f.state);
    screen.resize(1000, 800);
    screen.show();
    screen.chooseOriginal(QString::fromStdString(twice));
    QTRY_VERIFY(screen.verifyButton()->isEnabled());
    QTest::mouseClick(screen.verifyButton(), Qt::LeftButton);
    QTRY_COMPARE(screen.resultCards().size(), 2);
    QVERIFY(!screen.busyShown());
    // Newest first: the second signature covers the whole document, the first only the revision
    // it signed (the file came with one revision of its own).
    const auto newest = screen.resultCards().at(0)->texts();
    const auto oldest = screen.resultCards().at(1)->texts();
    QVERIFY2(newest.contains("Covers: the whole document"), qPrintable(newest.join('|')));
    QVERIFY2(oldest.contains("Covers: revision 2 of 3 of the document"), qPrintable(oldest.join('|')));
    for (const auto &texts : {newest, oldest}) {
        QVERIFY(texts.contains("Signature integrity"));
        QVERIFY(texts.contains("SIGNER CERTIFICATE"));
        QVERIFY(texts.contains("CERTIFICATE CHAIN"));
        // The level the signature's contents reach sits among the signature's facts.
        QVERIFY2(texts.contains("Signature Level"), qPrintable(texts.join('|')));
    }
    // In Turkish, what the signatures cover is said in Turkish too.
    auto turkish = f.container->settings().state();
    turkish.languageCode = "tr";
    f.container->settings().update(turkish);
    QTRY_VERIFY2(screen.resultCards().at(0)->texts().contains("Kapsam: belgenin tamamı"),
                 qPrintable(screen.resultCards().at(0)->texts().join('|')));
    QVERIFY2(screen.resultCards().at(1)->texts().contains("Kapsam: belgenin 3 sürümünden 2. sürüm"),
             qPrintable(screen.resultCards().at(1)->texts().join('|')));
}

void VerifyScreenTest::changedDocumentIsInvalidWithItsErrors() {
    test::UiFixture f;
    f.configure(core::ProviderType::native, test::demoToken().module, "en");
    test::TempDir files;
    const auto document = (files.path() / "terms.txt").string();
    std::ofstream(document) << "Payment within 30 days.\n";
    const auto signature = f.signWithDemoToken(document, SignatureType::cades);
    std::ofstream(document) << "Payment within 90 days.\n";

    ui::VerifyScreen screen(*f.state);
    screen.resize(1000, 800);
    screen.show();
    screen.chooseOriginal(QString::fromStdString(document));
    screen.chooseSignature(QString::fromStdString(signature));
    QTRY_VERIFY(screen.verifyButton()->isEnabled());
    QVERIFY(screen.autoTypeChip()->isChecked());
    QTest::mouseClick(screen.verifyButton(), Qt::LeftButton);
    QTRY_VERIFY2(screen.resultCards().size() == 1, qPrintable(screen.errorCard()->subtitle()));
    auto *card = screen.resultCards().front();
    const auto texts = card->texts();
    // The verdict in words, the standard's names in small type, and the reason right after.
    const auto title = texts.indexOf("Signature is invalid");
    QVERIFY2(title >= 0, qPrintable(texts.join('|')));
    QCOMPARE(texts.value(title + 1), QStringLiteral("TOTAL-FAILED \u00B7 HASH_FAILURE"));
    QCOMPARE(texts.value(title + 2), QStringLiteral("The document was changed after it was signed."));
    QVERIFY(card->hasSection("ERRORS"));
    // The integrity line fails in red words, not the "No" of a missing timestamp.
    QVERIFY(texts.contains("FAIL"));
    QVERIFY(texts.contains("No"));

    // A failure after a result replaces it with the error card.
    fs::remove(document);
    QTest::mouseClick(screen.verifyButton(), Qt::LeftButton);
    QTRY_VERIFY(screen.errorCard()->isVisible());
    QCOMPARE(screen.errorCard()->title(), QStringLiteral("Verification Error"));
    QVERIFY(screen.resultCards().isEmpty());
}

// An enveloping signature carries its document: verified alone, it offers to save it, under its
// own name by default.
void VerifyScreenTest::envelopingSignatureSavesItsDocument() {
    test::UiFixture f;
    f.configure(core::ProviderType::native, test::demoToken().module, "en");
    test::TempDir files;
    const auto document = files.path() / "terms.txt";
    std::ofstream(document) << "Payment within 30 days.\n";
    const auto key = files.path() / "signer.key";
    const auto certificate = files.path() / "signer.pem";
    const auto p7m = files.path() / "terms.txt.p7m";
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                   "-nodes", "-subj", "/CN=Signer", "-keyout", key.string(), "-out",
                                   certificate.string()},
          std::vector<std::string>{"openssl", "cms", "-sign", "-nodetach", "-binary", "-in", document.string(),
                                   "-signer", certificate.string(), "-inkey", key.string(), "-outform", "DER", "-out",
                                   p7m.string()}}) {
        const auto made = test::runProcess(command);
        QVERIFY2(made.exitCode == 0, made.err.c_str());
    }
    fs::remove(document);

    ui::VerifyScreen screen(*f.state);
    screen.resize(1000, 800);
    screen.show();
    screen.chooseOriginal(QString::fromStdString(p7m.string()));
    QTRY_VERIFY(screen.verifyButton()->isEnabled());
    QVERIFY(screen.saveDocumentButton()->isHidden());
    QTest::mouseClick(screen.verifyButton(), Qt::LeftButton);
    QTRY_VERIFY2(screen.resultCards().size() == 1, qPrintable(screen.errorCard()->subtitle()));
    QTRY_VERIFY(!screen.saveDocumentButton()->isHidden());
    QString suggested;
    screen.pickSaveTarget = [&](const QString &offered) {
        suggested = offered;
        return offered;
    };
    QTest::mouseClick(screen.saveDocumentButton(), Qt::LeftButton);
    QTRY_VERIFY(!screen.savedLabel()->isHidden());
    QCOMPARE(suggested, QString::fromStdString(document.string()));
    QVERIFY(screen.savedLabel()->text().contains(suggested));
    QCOMPARE(test::readFile(document), std::string("Payment within 30 days.\n"));
}

// A moment of the past chosen on the screen reaches the verifier, and the card says why the
// signature cannot be confirmed in the window's language.
void VerifyScreenTest::judgedAsOfAPastMomentInTheWindowsLanguage() {
    test::UiFixture f;
    f.configure(core::ProviderType::native, test::demoToken().module, "tr");
    test::TempDir files;
    const auto document = (files.path() / "terms.txt").string();
    std::ofstream(document) << "Payment within 30 days.\n";
    const auto signature = f.signWithDemoToken(document, SignatureType::cades);

    ui::VerifyScreen screen(*f.state);
    screen.resize(1000, 800);
    screen.show();
    screen.chooseOriginal(QString::fromStdString(document));
    screen.chooseSignature(QString::fromStdString(signature));
    QTRY_VERIFY(screen.verifyButton()->isEnabled());
    QVERIFY(!screen.asOfTime()->isEnabled());
    screen.asOfTime()->setDateTime(QDateTime(QDate(2001, 2, 3), QTime(12, 0)));
    QVERIFY(!f.state->verification.state().validationTime);  // only with the switch on
    screen.asOfSwitch()->click();
    QTRY_VERIFY(f.state->verification.state().validationTime.has_value());
    QTRY_VERIFY(screen.asOfTime()->isEnabled());
    QTest::mouseClick(screen.verifyButton(), Qt::LeftButton);
    QTRY_VERIFY2(screen.resultCards().size() == 1, qPrintable(screen.errorCard()->subtitle()));
    // Nobody's anchors here: the unknown path decides, in Turkish, and the moment shows among the
    // reasons (the demo certificate was issued long after 2001).
    const auto texts = screen.resultCards().front()->texts();
    const auto title = texts.indexOf(QStringLiteral("İmza doğrulanamadı"));
    QVERIFY2(title >= 0, qPrintable(texts.join('|')));
    QCOMPARE(texts.value(title + 1), QStringLiteral("INDETERMINATE \u00B7 NO_CERTIFICATE_CHAIN_FOUND"));
    QVERIFY2(texts.value(title + 2).startsWith(QStringLiteral("İmzalayanın sertifikası güvendiğiniz")),
             qPrintable(texts.value(title + 2)));
    const auto judgedThen = [&] {
        const auto shown = screen.resultCards().front()->texts();
        return std::any_of(shown.begin(), shown.end(), [](const QString &text) {
            return text.startsWith(QStringLiteral("The signer's certificate is valid only from"));
        });
    };
    QVERIFY(judgedThen());

    // Switched off, the same files are judged as of now again.
    screen.asOfSwitch()->click();
    QTRY_VERIFY(!f.state->verification.state().validationTime);
    QTest::mouseClick(screen.verifyButton(), Qt::LeftButton);
    QTRY_VERIFY(screen.resultCards().size() == 1 && !judgedThen());
}

QTEST_MAIN(VerifyScreenTest)

#include "verify_screen_test.moc"
