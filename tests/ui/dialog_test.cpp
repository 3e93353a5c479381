// The PIN prompt and the bridge's consent question, driven as a person would: typing, Enter,
// clicks. Dialogs are opened without blocking so the test can act on them.
#include <QApplication>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <thread>

#include "ui/consent_prompter.hpp"
#include "ui/dialogs/bridge_consent_dialog.hpp"
#include "ui/dialogs/browser_extension_dialog.hpp"
#include "ui/dialogs/pin_input_dialog.hpp"
#include "ui/translations.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;
using ui::BridgeConsentDialog;
using ui::PinInputDialog;

// Plays the person at three dialogs with synthetic keys and clicks, then reads back what each one
// kept: whether it is still open, its result and, where it asks for one, the PIN. Labels and
// sentences are compared word for word, so initTestCase(), which Qt Test runs before the other
// slots, installs the English table for all of them. The prompter test adds a worker thread that
// waits inside ask() while the GUI thread keeps its event loop turning and a timer gives the
// answer. The extension dialog gets its browsers and its install action from the test, so what
// happens depends only on the values passed in.
class DialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pinNeedsFourCharactersAndTakesAtMostEight();
    void pinEyeShowsAndHidesAndCancelGivesNothing();
    void consentAsksForThePinBeforeAllowing();
    void consentWithoutPinRefusesOnEnterAndShowsTheOriginAsText();
    void consentPrompterAsksOnTheWindowsThreadAndRefusesWhenClosing();
    void extensionDialogListsInstallsAndRemembersDontAskAgain();
    void extensionDialogWithEverythingInstalledOffersClose();
};

// The translator is static because installTranslator() does not take ownership: a local one would
// be destroyed when this slot returns, and the later tests would lose their English texts.
void DialogTest::initTestCase() {
    static QTranslator english;
    QVERIFY(ui::Translations::loadTable(english, "en"));
    QCoreApplication::installTranslator(&english);
}

void DialogTest::pinNeedsFourCharactersAndTakesAtMostEight() {
    PinInputDialog dialog("Enter PIN", "Tavrel Demo");
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *confirm = dialog.findChild<QPushButton *>("pinConfirm");
    QVERIFY(confirm);
    QCOMPARE(confirm->text(), QStringLiteral("Confirm"));

    // Three characters are one short of the minimum, so neither way of confirming, the button or
    // Return, may close the dialog.
    QTest::keyClicks(dialog.field(), "123");
    QTest::mouseClick(confirm, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    QVERIFY(dialog.isVisible());

    // Letters are kept as typed, and the ninth character does not get in.
    QTest::keyClicks(dialog.field(), "4ab56789");
    // The refused "123" is still in the field, so the typing adds up to "1234ab56789"; the limit
    // of eight keeps "1234ab56" and drops "789".
    QCOMPARE(dialog.field()->text(), QStringLiteral("1234ab56"));
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The PIN has to outlive the closing of the dialog, because it is collected only afterwards.
    // take() also empties the field, which the last check holds it to, so a second call could not
    // hand out the same PIN. The view is read with its size and not as a terminated string.
    const auto pin = dialog.field()->take();
    QCOMPARE(QString::fromUtf8(pin.view().data(), int(pin.view().size())), QStringLiteral("1234ab56"));
    QVERIFY(dialog.field()->text().isEmpty());
}

void DialogTest::pinEyeShowsAndHidesAndCancelGivesNothing() {
    PinInputDialog dialog("Enter PIN", "Tavrel Demo");
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.field(), "1234");
    QVERIFY(dialog.field()->obscured());
    // displayText() is what the field paints, while text() gives the typed characters in either
    // state; only the first can show whether the PIN is hidden.
    QCOMPARE(dialog.field()->displayText() == QStringLiteral("1234"), false);
    dialog.field()->eyeAction()->trigger();
    QCOMPARE(dialog.field()->displayText(), QStringLiteral("1234"));
    dialog.field()->eyeAction()->trigger();
    QVERIFY(dialog.field()->obscured());

    QTest::mouseClick(dialog.findChild<QPushButton *>("pinCancel"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void DialogTest::consentAsksForThePinBeforeAllowing() {
    // The last argument asks for a PIN: with true the dialog has a PIN field, with false
    // pinField() is null, as the next test checks.
    BridgeConsentDialog dialog("https://portal.example", "contract.pdf", true);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The origin is the page's claim, and a signing says so.
    QCOMPARE(  // word joiners keep the origin on one line
        dialog.message().remove(QChar(0x2060)),
        QStringLiteral("A page that says it is from https://portal.example asks to sign a document with your token."));
    QVERIFY(dialog.pinField());
    QTest::mouseClick(dialog.allowOnceButton(), Qt::LeftButton);
    QVERIFY(dialog.isVisible());  // no PIN yet
    QTest::keyClicks(dialog.pinField(), "654321");
    // The first click, with an empty field, had to leave the dialog open; with six digits typed
    // the other allowing button closes it. The choice tells the two buttons apart, and the PIN
    // stays in the field for whoever opened the dialog.
    QTest::mouseClick(dialog.alwaysAllowButton(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.choice(), BridgeConsentDialog::Choice::alwaysAllow);
    QCOMPARE(dialog.pinField()->text(), QStringLiteral("654321"));
}

void DialogTest::consentWithoutPinRefusesOnEnterAndShowsTheOriginAsText() {
    BridgeConsentDialog dialog("<b>https://evil.example</b>", "", false);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!dialog.pinField());
    // The origin comes from outside and here carries markup. Plain text format makes the label
    // show the tags as characters, where Qt's automatic format could render them in bold.
    auto *message = dialog.findChild<QLabel *>("consentMessage");
    QCOMPARE(message->textFormat(), Qt::PlainText);
    // Return goes to the dialog itself and not to a chosen button, so this checks the default: a
    // stray Enter must refuse and never allow.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.choice(), BridgeConsentDialog::Choice::refuse);
}

// The bridge asks from a worker thread; the dialog opens on the GUI thread, where a person (here a
// timer that waits for the dialog) answers it.
void DialogTest::consentPrompterAsksOnTheWindowsThreadAndRefusesWhenClosing() {
    // The test does not show this window itself, so its being visible later on proves that the
    // prompter brought it up.
    QWidget window;
    ui::QtConsentPrompter prompter(&window);
    QTimer person;
    // The dialog exists only once the worker has asked, so the timer looks for it every 20 ms
    // instead of acting once.
    person.setInterval(20);
    QObject::connect(&person, &QTimer::timeout, [&] {
        // Both conditions matter: before the question there is no dialog, and one that is not yet
        // visible is not ready for keys and clicks. The timer stops before typing, so no later
        // tick can answer a second time.
        if (auto *dialog = prompter.openDialog(); dialog && dialog->isVisible()) {
            person.stop();
            QTest::keyClicks(dialog->pinField(), "4321");
            QTest::mouseClick(dialog->allowOnceButton(), Qt::LeftButton);
        }
    });
    person.start();
    // The flag is atomic because the GUI thread polls it while the worker sets it. The answer
    // itself is a plain object: it is written before the flag and read only after join().
    std::atomic<bool> done = false;
    bridge::ConsentAnswer answer;
    std::thread bridgeWorker([&] {
        answer = prompter.ask({"https://portal.example", "/sign", std::string("contract.pdf"), true});
        done = true;
    });
    // QTRY_VERIFY keeps processing events while it waits. Calling join() straight away would block
    // the GUI thread on which the dialog has to open, and neither thread would ever go on.
    QTRY_VERIFY(done.load());
    bridgeWorker.join();
    QCOMPARE(answer.decision, bridge::ConsentDecision::allowOnce);
    QCOMPARE(std::string(answer.pin.view()), std::string("4321"));
    QVERIFY(window.isVisible());  // the window comes forward with the question

    // Closing the program refuses the open question and every later one.
    QObject::disconnect(&person, nullptr, nullptr, nullptr);
    // The earlier slot was disconnected first, since it would have answered this question itself.
    // The new one gives no answer at all: it shuts the prompter down while the question is open,
    // and that must release the waiting worker.
    QObject::connect(&person, &QTimer::timeout, [&] {
        if (prompter.openDialog()) {
            person.stop();
            prompter.shutDown();
        }
    });
    person.start();
    // Reset before the second thread starts: with the old true still in place the wait would end
    // at once, and join() would block the GUI thread while the question is open.
    done = false;
    std::thread second([&] {
        answer = prompter.ask({"https://portal.example", "/terminals", std::nullopt, false});
        done = true;
    });
    QTRY_VERIFY(done.load());
    second.join();
    QCOMPARE(answer.decision, bridge::ConsentDecision::refuse);
    // Asked from the GUI thread with the timer stopped, so nobody could answer a dialog: after
    // shutDown() the refusal has to come back by itself.
    QCOMPARE(prompter.ask({"https://portal.example", "/terminals", std::nullopt, false}).decision,
             bridge::ConsentDecision::refuse);
}

namespace {

// Builds one row for the dialog. A version is filled in only together with an installed extension;
// without one the field keeps its default.
bridge::BrowserExtensionInfo browser(const std::string &id, const std::string &name, bool browserInstalled,
                                     bool extensionInstalled,
                                     core::BrowserFamily family = core::BrowserFamily::chromium) {
    bridge::BrowserExtensionInfo info;
    info.id = id;
    info.name = name;
    info.family = family;
    info.browserInstalled = browserInstalled;
    info.extensionInstalled = extensionInstalled;
    if (extensionInstalled) info.version = "1.0.0";
    return info;
}

}  // namespace

void DialogTest::extensionDialogListsInstallsAndRemembersDontAskAgain() {
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    std::vector<std::string> opened;
    // One browser is absent and the other lacks only its extension, so the list must shrink from
    // two entries to one. The install action notes the id it was given and returns the sentence
    // that the row is expected to show.
    ui::BrowserExtensionDialog dialog(
        {browser("google-chrome", "Google Chrome", false, false),
         browser("mozilla-firefox", "Mozilla Firefox", true, false, core::BrowserFamily::firefox)},
        [] { return std::vector<bridge::BrowserExtensionInfo>(); },
        [&opened](const bridge::BrowserExtensionInfo &info) {
            opened.push_back(info.id);
            return bridge::BrowserExtensionInstallResult{"Opened Firefox add-ons page."};
        },
        f.container->settings());
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A browser that is not there and has no extension is not listed.
    QCOMPARE(dialog.rowNames(), QStringList{"Mozilla Firefox"});
    QCOMPARE(dialog.mainButton()->text(), QStringLiteral("Skip"));
    QVERIFY(dialog.installButton("mozilla-firefox"));

    QTest::mouseClick(dialog.installButton("mozilla-firefox"), Qt::LeftButton);
    // The message is waited for because it need not be there when the click returns. The button
    // has to come back too, since opening the add-ons page does not yet mean that the extension is
    // installed.
    QTRY_COMPARE(dialog.rowMessage("mozilla-firefox"), QStringLiteral("Opened Firefox add-ons page."));
    QVERIFY(dialog.installButton("mozilla-firefox"));  // the button comes back
    QCOMPARE(opened, std::vector<std::string>{"mozilla-firefox"});

    // Checked as false first, so that the true at the end can only come from this dialog.
    QVERIFY(!f.container->settings().state().skipBrowserExtensionCheck);
    QTest::mouseClick(dialog.dontAskButton(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(f.container->settings().state().skipBrowserExtensionCheck);
}

void DialogTest::extensionDialogWithEverythingInstalledOffersClose() {
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, "en");
    ui::BrowserExtensionDialog dialog(
        {browser("google-chrome", "Google Chrome", true, true)},
        [] { return std::vector<bridge::BrowserExtensionInfo>(); },
        [](const bridge::BrowserExtensionInfo &) { return bridge::BrowserExtensionInstallResult{}; },
        f.container->settings());
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!dialog.anyMissing());
    // The main button reads "Close" when nothing is missing and "Skip" otherwise. Either way it is
    // not a request for silence: here it ends as Rejected and leaves the setting alone, whereas
    // the don't-ask button ends as Accepted and stores it.
    QCOMPARE(dialog.mainButton()->text(), QStringLiteral("Close"));
    QVERIFY(!dialog.installButton("google-chrome"));
    QTest::mouseClick(dialog.mainButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!f.container->settings().state().skipBrowserExtensionCheck);
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_MAIN(DialogTest)

#include "dialog_test.moc"
