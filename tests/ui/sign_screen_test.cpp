// The sign screen as a person uses it: choosing files, the format that follows, the button's
// rules, the PIN prompt and what it warns about, PIN pads, progress and the outcome cards. The
// simulated provider signs where the token does not matter; the fault-injecting module plays
// tokens with unusual PIN states.
#include <p11-kit/pkcs11.h>
#include <QtTest>
#include <fstream>

#include "fault_module.hpp"
#include "support/demo_token.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"
#include "ui/screens/sign_screen.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;
using core::SignatureType;

namespace fault = test::fault;

// Qt Test finds the private slots through the meta-object and runs them in declaration order,
// except that a slot ending in _data only supplies rows for the slot it is named after. Each check
// builds its own fixture and screen, so no choice made in one carries over to the next.
class SignScreenTest : public QObject {
    Q_OBJECT
private slots:
    void fileChoiceSetsTheTypeAndTheButtonNeedsFileAndCertificate();
    void cancelledPinStartsNothingAndOutcomesReplaceEachOther();
    void pinPromptFollowsTheTokensPinState_data();
    void pinPromptFollowsTheTokensPinState();
    void severalFilesAreSignedWithOnePinIntoTheOutputFolder();
    void tickingTheStampBoxSignsAPdfWithTheStampWhereItWasPlaced();
};

namespace {

// The stream is a temporary that is destroyed at the end of its statement, so the content is
// flushed and closed before the path is returned and the signer can read it at once. Binary mode
// keeps the bytes exactly as given.
std::string writeFile(const test::TempDir &dir, const std::string &name, const std::string &content) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// Goes through the certificates holder, not the screen's widgets, so the screen has to follow the
// state by itself. The list may arrive from a worker thread, hence the wait before at(0). A
// timeout normally leaves just this helper: the test is marked failed, but its caller carries on.
void selectFirstCertificate(app::AppState &state, const std::string &tokenId) {
    state.certificates.loadCertificates(tokenId);
    QTRY_VERIFY(!state.certificates.state().certificates.empty());
    state.certificates.selectCertificate(state.certificates.state().certificates.at(0));
}

}  // namespace

// Walks the button through its conditions: neither file nor certificate, a file alone, both, and
// after a reset. The inline fixture is enough because no signing takes place here.
void SignScreenTest::fileChoiceSetsTheTypeAndTheButtonNeedsFileAndCertificate() {
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    ui::SignScreen screen(*f.state);
    // isVisible() is false for any child of a window that is not shown, so the visibility checks
    // below mean something only after this call.
    screen.show();
    QVERIFY(!screen.signButton()->isEnabled());
    QVERIFY(screen.certificateWarning()->isVisible());

    // The upper-case PDF shows that the ending is matched without regard to case, and
    // "noextension" that a name without an ending falls back to CAdES. The test creates none of
    // these files, so the type has to follow from the name.
    const struct {
        const char *file;
        SignatureType type;
    } cases[] = {{"report.PDF", SignatureType::pades},
                 {"data.json", SignatureType::cades},
                 {"invoice.xml", SignatureType::xades},
                 {"noextension", SignatureType::cades}};
    for (const auto &c : cases) {
        screen.chooseFile(QString("/tmp/") + c.file);
        QTRY_VERIFY2(screen.typeChip(c.type)->isChecked(), c.file);
        QCOMPARE(screen.fileName(), QString(c.file));
    }
    // A type chosen by hand stays until the next file.
    QTest::mouseClick(screen.typeChip(SignatureType::pades), Qt::LeftButton);
    // The last case left CAdES chosen, so PAdES is a real change here. The chips must also act as
    // one choice: checking one unchecks the other.
    QTRY_VERIFY(f.state->signing.state().signatureType == SignatureType::pades);
    QVERIFY(screen.typeChip(SignatureType::pades)->isChecked());
    QVERIFY(!screen.typeChip(SignatureType::cades)->isChecked());
    QVERIFY(!screen.signButton()->isEnabled());  // a file but no certificate

    selectFirstCertificate(*f.state, "mock-token-001");
    QTRY_VERIFY(screen.signButton()->isEnabled());
    QVERIFY(!screen.certificateWarning()->isVisible());
    QVERIFY(screen.resetButton()->isVisible());
    QTest::mouseClick(screen.resetButton(), Qt::LeftButton);
    QTRY_VERIFY(!screen.signButton()->isEnabled());
    QVERIFY(!screen.resetButton()->isVisible());
}

// Runs one screen through a cancelled prompt, a success, a failure, a change of language and a new
// file, in that order, because each step checks that it replaces what the step before left behind.
void SignScreenTest::cancelledPinStartsNothingAndOutcomesReplaceEachOther() {
    // Worker threads and the 600 ms pause keep the signing going long enough to see the 30% text
    // and the disabled button. Run inline, the click would return only when everything was over.
    test::UiFixture f(true, std::chrono::milliseconds(600));
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    test::TempDir files;
    ui::SignScreen screen(*f.state);
    screen.show();
    selectFirstCertificate(*f.state, "mock-token-001");
    const auto doc = writeFile(files, "contract.dat", "terms");
    screen.chooseFile(QString::fromStdString(doc));
    QTRY_VERIFY(screen.signButton()->isEnabled());

    // The counter tells "asked once" from "asked again", and the title is copied out because the
    // prompt is only lent for the length of the call.
    int asked = 0;
    QString title;
    screen.askPin = [&](const ui::PinPrompt &prompt) -> std::optional<core::SecureString> {
        ++asked;
        title = prompt.title;
        return std::nullopt;
    };
    const auto logsBefore = f.container->logState().state().entries.size();
    QTest::mouseClick(screen.signButton(), Qt::LeftButton);
    // Compared without waiting: the prompt has to be raised inside the click itself.
    QCOMPARE(asked, 1);
    QCOMPARE(title, QStringLiteral("Enter Smart Card PIN"));
    // Gives a signing started by mistake the time to show up. With the provider pausing 600 ms it
    // would still be loading after 50 ms, so the next check would catch it.
    QTest::qWait(50);
    QVERIFY(!f.state->signing.state().isLoading);
    QCOMPARE(f.container->logState().state().entries.size(), logsBefore);

    screen.askPin = [](const ui::PinPrompt &) { return std::optional(core::SecureString("1234")); };
    QTest::mouseClick(screen.signButton(), Qt::LeftButton);
    QTRY_COMPARE(screen.progressText(), QStringLiteral("Signing in progress… 30%"));
    QVERIFY(!screen.signButton()->isEnabled());
    QTRY_COMPARE(screen.outcomeCard()->title(), QStringLiteral("Document Signed Successfully"));
    // Only the start is compared: no output folder was set, so the output has to lie beside the
    // chosen file.
    QVERIFY(screen.outcomeCard()->subtitle().startsWith("Output: " + QString::fromStdString(files.path().string())));

    // A failure after a success shows the error, not the old success.
    screen.askPin = [](const ui::PinPrompt &) { return std::optional(core::SecureString("9999")); };
    QTest::mouseClick(screen.signButton(), Qt::LeftButton);
    // The old success title is still on the card right after the click, so this waits for the
    // replacement. Once the title has changed, the subtitle is compared without waiting.
    QTRY_COMPARE(screen.outcomeCard()->title(), QStringLiteral("Error"));
    QCOMPARE(screen.outcomeCard()->subtitle(), QStringLiteral("Invalid PIN"));
    // The engine's sentence follows the window's language.
    auto turkish = f.container->settings().state();
    turkish.languageCode = "tr";
    f.container->settings().update(turkish);
    // No new signing is started, so the card has to translate the error it already shows. The wait
    // lets the change of settings reach the window through the event loop.
    QTRY_COMPARE(screen.outcomeCard()->subtitle(), QStringLiteral("Geçersiz PIN"));
    QCOMPARE(screen.outcomeCard()->title(), QStringLiteral("Hata"));
    // The settings are read afresh instead of reusing the earlier copy, and switching back shows
    // that the sentence is translated from the error each time and not stuck in Turkish.
    auto english = f.container->settings().state();
    english.languageCode = "en";
    f.container->settings().update(english);
    QTRY_COMPARE(screen.outcomeCard()->subtitle(), QStringLiteral("Invalid PIN"));
    // A new file clears the outcome.
    screen.chooseFile(QString::fromStdString(writeFile(files, "other.pdf", "%PDF-1.4")));
    QTRY_VERIFY(!screen.outcomeCard()->isVisible());
}

// Qt Test calls this first and then runs the check below once per row. Values are streamed in
// column order, and each column's name and type must match its QFETCH.
void SignScreenTest::pinPromptFollowsTheTokensPinState_data() {
    QTest::addColumn<unsigned long>("flags");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("confirmTwice");
    // An initialised token that requires login and has its user PIN set. Each row adds only the
    // bits for its own PIN state.
    const unsigned long base = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
    QTest::newRow("ordinary") << base << true << "" << false;
    QTest::newRow("a wrong PIN before") << (base | CKF_USER_PIN_COUNT_LOW) << true << "A wrong PIN was entered before."
                                        << false;
    // Both warning bits are set here, and the text for the last try must win over the one for an
    // earlier wrong PIN. It is also the one row that expects confirmTwice.
    QTest::newRow("last try") << (base | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY) << true
                              << "Last try: a wrong PIN now locks the token." << true;
    QTest::newRow("locked") << (base | CKF_USER_PIN_LOCKED) << false << "" << false;
    // The PIN is typed on the reader, so the program must not ask for one. The locked row is not
    // asked either, but there the signing must stop.
    QTest::newRow("PIN pad") << (base | CKF_PROTECTED_AUTHENTICATION_PATH) << false << "" << false;
}

// Plays one row against the fault-injecting module: builds a token with the given flags, clicks
// the button, then compares the prompt. The locked and PIN pad rows have further checks of their
// own at the end.
void SignScreenTest::pinPromptFollowsTheTokensPinState() {
    QFETCH(unsigned long, flags);
    QFETCH(bool, asked);
    QFETCH(QString, warning);
    QFETCH(bool, confirmTwice);

    // The rows run in one process, so the module is reset before flags, objects and delay are set,
    // and the call counts read below belong to this row.
    fault::reset();
    fault::setTokenFlags(1, flags);
    const auto &signer = test::TestPki::shared().get("p256");
    // The certificate and the private key share the id {7}, the PKCS#11 convention for telling
    // which key belongs to which certificate.
    fault::addObject(CKO_CERTIFICATE, {7}, signer.der, "signing");
    fault::addObject(CKO_PRIVATE_KEY, {7}, {}, "signing");
    // A PIN pad keeps the module waiting while the person types on the reader.
    fault::setDelay("C_Login", 700);

    // Threaded, so that the 700 ms login does not block the test's own thread and the keypad
    // message can be seen meanwhile.
    test::UiFixture f(true);
    f.configure(core::ProviderType::native, fault::modulePath(), "en");
    test::TempDir files;
    ui::SignScreen screen(*f.state);
    screen.show();
    f.state->tokens.loadTokens();
    QTRY_VERIFY(!f.state->tokens.state().tokens.empty());
    selectFirstCertificate(*f.state, "slot-1");
    screen.chooseFile(QString::fromStdString(writeFile(files, "contract.dat", "terms")));
    QTRY_VERIFY(screen.signButton()->isEnabled());

    // Stays without a value when no prompt appears, which is how the locked and PIN pad rows are
    // told apart from the others. Answering nullopt cancels, so the rows that do ask end at the
    // prompt.
    std::optional<ui::PinPrompt> seen;
    screen.askPin = [&](const ui::PinPrompt &prompt) -> std::optional<core::SecureString> {
        seen = prompt;
        return std::nullopt;
    };
    QTest::mouseClick(screen.signButton(), Qt::LeftButton);
    QCOMPARE(seen.has_value(), asked);
    // In the two rows without a prompt there is nothing to compare, so their last two columns go
    // unchecked.
    if (seen) {
        QCOMPARE(seen->warning, warning);
        QCOMPARE(seen->confirmTwice, confirmTwice);
    }
    if (flags & CKF_USER_PIN_LOCKED) {
        QCOMPARE(screen.outcomeCard()->subtitle(),
                 QStringLiteral("The token's PIN is locked. Unlock it with the PUK, or ask the card's issuer."));
        // The count covers the whole row: reading the tokens and certificates must not have tried
        // a login either, and the click must be refused before the module is asked.
        QCOMPARE(fault::callCount("C_Login"), 0ul);
    }
    if (flags & CKF_PROTECTED_AUTHENTICATION_PATH) {
        // Seeing this text first proves that the signing has begun. Otherwise the wait for
        // isLoading to end could pass before anything had started.
        QTRY_COMPARE(screen.progressText(), QStringLiteral("Enter the PIN on the card reader's keypad."));
        QTRY_VERIFY(!f.state->signing.state().isLoading);
        QVERIFY(fault::callCount("C_Login") >= 1);
        // With a protected authentication path PKCS#11 wants C_Login called with a null PIN, which
        // tells the module to collect it on the reader.
        QVERIFY(fault::lastPinWasNull());
    }
}

// Signs a batch with the real demo token and checks it four ways: the lines on the screen, the
// files on disk, openssl's verdict and the log. One file fails on purpose, to show that the others
// are still signed.
void SignScreenTest::severalFilesAreSignedWithOnePinIntoTheOutputFolder() {
    test::UiFixture f(true);
    f.configure(core::ProviderType::native, test::demoToken().module, "en");
    test::TempDir files;
    const auto out = files.path() / "signed";
    std::filesystem::create_directory(out);
    auto settings = f.container->settings().state();
    settings.outputDirectory = out.string();
    f.container->settings().update(settings);

    ui::SignScreen screen(*f.state);
    screen.show();
    f.state->tokens.loadTokens();
    QTRY_VERIFY(!f.state->tokens.state().tokens.empty());
    // The token is found by its label, because its id comes from the module and is not known here.
    std::string demo;
    for (const auto &t : f.state->tokens.state().tokens) {
        if (t.label == "Tavrel Demo") demo = t.id;
    }
    selectFirstCertificate(*f.state, demo);

    // A PDF and two other files: a mix is signed detached. The middle one disappears before the
    // signing and fails alone.
    const QStringList chosen{QString::fromStdString(writeFile(files, "a.pdf", "%PDF-1.4 not really")),
                             QString::fromStdString(writeFile(files, "gone.txt", "soon gone")),
                             QString::fromStdString(writeFile(files, "c.dat", "third"))};
    // Stands in for the file dialog, which would otherwise wait for a person.
    screen.pickFiles = [&] { return chosen; };
    QTest::mouseClick(screen.findChild<QPushButton *>("filePicker"), Qt::LeftButton);
    QTRY_COMPARE(screen.fileName(), QStringLiteral("3 files"));
    QVERIFY(screen.typeChip(SignatureType::cades)->isChecked());
    QCOMPARE(screen.batchLines().size(), std::size_t{3});
    // Removed after the choice and before the signing, so the file is already in the batch and
    // fails only when its turn comes.
    std::filesystem::remove(files.path() / "gone.txt");

    int asked = 0;
    screen.askPin = [&](const ui::PinPrompt &) {
        ++asked;
        return std::optional(core::SecureString("1234"));
    };
    QTest::mouseClick(screen.signButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(screen.batchSummary()->isVisible(), 20000);
    QCOMPARE(asked, 1);
    QCOMPARE(screen.batchSummary()->title(), QStringLiteral("2 of 3 files signed."));
    const auto &lines = screen.batchLines();
    // Lines keep the order of choosing, and .p7s is added to the full name: a.pdf becomes
    // a.pdf.p7s.
    QCOMPARE(lines[0]->detail(), "Output: " + QString::fromStdString((out / "a.pdf.p7s").string()));
    QVERIFY2(lines[1]->detail().startsWith("Signing failed: "), qPrintable(lines[1]->detail()));
    QCOMPARE(lines[2]->detail(), "Output: " + QString::fromStdString((out / "c.dat.p7s").string()));
    QVERIFY(!screen.outcomeCard()->isVisible());
    for (const char *name : {"a.pdf", "c.dat"}) {
        // The signatures are detached, so -content supplies the original bytes, and -binary keeps
        // openssl from converting line endings. -noverify skips only the check of the signer's
        // certificate; a wrong signature still gives a non-zero exit code.
        const auto v = test::runProcess({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                         (out / (std::string(name) + ".p7s")).string(), "-content",
                                         (files.path() / name).string(), "-noverify", "-out", "/dev/null"});
        QVERIFY2(v.exitCode == 0, v.err.c_str());
    }
    // Exactly two entries: the failed file must leave nothing in the output folder.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator{}), 2);
    // The log tells each file's outcome.
    int failed = 0, signedOk = 0;
    for (const auto &e : f.container->logState().state().entries) {
        // A comparison adds 1 when true and 0 when false, so the sums count the matching log
        // entries.
        failed += e.message == "Signing failed: gone.txt";
        signedOk += e.message.starts_with("Document signed successfully: ");
    }
    QCOMPARE(failed, 1);
    QCOMPARE(signedOk, 2);

    // One file chosen again: the single-file flow, without the batch lines.
    screen.chooseFile(chosen.back());
    QTRY_VERIFY(!screen.batchSummary()->isVisible());
    QCOMPARE(screen.fileName(), QStringLiteral("c.dat"));
}

// Follows the stamp from the tick box through the signing state into the request that the
// simulated provider writes out, then unticks it and signs again.
void SignScreenTest::tickingTheStampBoxSignsAPdfWithTheStampWhereItWasPlaced() {
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    test::TempDir files;
    ui::SignScreen screen(*f.state);
    screen.show();
    selectFirstCertificate(*f.state, "mock-token-001");

    // Only a PDF can show a signature.
    screen.chooseFile(QString::fromStdString(writeFile(files, "notes.txt", "text")));
    QTRY_VERIFY(screen.typeChip(SignatureType::cades)->isChecked());
    QVERIFY(!screen.stampCheckBox()->isVisible());
    const auto pdf = files.path() / "contract.pdf";
    // Working on a copy in the temporary folder keeps the output, which is written beside the
    // document, out of the test data.
    std::filesystem::copy_file(std::filesystem::path(TAVREL_TEST_DATA) / "pdf" / "classic-dynapdf.pdf", pdf);
    screen.chooseFile(QString::fromStdString(pdf.string()));
    QTRY_VERIFY(screen.stampCheckBox()->isVisible());
    QVERIFY(!screen.stampCheckBox()->isChecked());
    QVERIFY(!screen.stampPageField()->isVisible());

    screen.stampCheckBox()->click();
    QTRY_VERIFY(screen.stampPageField()->isVisible());
    QCOMPARE(screen.stampPageField()->value(), 1);
    QCOMPARE(screen.stampPositionField()->currentText(), QStringLiteral("Bottom right"));
    // Index 3 is the top-left corner, as the check of the state below confirms.
    screen.stampPositionField()->setCurrentIndex(3);
    // Only the path is passed along; this test never creates the picture.
    const auto picture = files.path() / "seal.png";
    screen.pickImage = [&] { return QString::fromStdString(picture.string()); };
    screen.stampPictureButton()->click();
    QTRY_COMPARE(screen.stampPictureName(), QStringLiteral("seal.png"));
    const auto stamp = f.state->signing.state().stamp;
    QVERIFY(stamp.shown);
    QCOMPARE(stamp.page, 1);
    QVERIFY(stamp.corner == app::StampCorner::topLeft);
    QCOMPARE(QString::fromStdString(stamp.imagePath.value_or("")), QString::fromStdString(picture.string()));

    // The simulated signer writes down the request: the stamp in the page's top-left corner.
    screen.askPin = [](const ui::PinPrompt &) { return std::optional(core::SecureString("1234")); };
    QTest::mouseClick(screen.signButton(), Qt::LeftButton);
    QTRY_COMPARE(screen.outcomeCard()->title(), QStringLiteral("Document Signed Successfully"));
    const auto made = test::readFile(files.path() / "contract.p7s");
    // The raw string allows the JSON quotes without escapes. On failure the whole request is
    // printed.
    QVERIFY2(made.find(R"("visibleSignature":{"page":1,"x":36.0,"y":216.01)") != std::string::npos, made.c_str());
    QVERIFY2(made.find("seal.png") != std::string::npos, made.c_str());

    // Unticked, the signature is invisible again.
    screen.stampCheckBox()->click();
    QTRY_VERIFY(!screen.stampPageField()->isVisible());
    QTest::mouseClick(screen.signButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.state->signing.state().isLoading);
    // The second signing writes to the same contract.p7s, so the file has to be read again: its
    // earlier content still held the stamp.
    QTRY_VERIFY(test::readFile(files.path() / "contract.p7s").find("visibleSignature") == std::string::npos);
}

// Supplies main() with the application object that widgets need. The .moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(SignScreenTest)

#include "sign_screen_test.moc"
