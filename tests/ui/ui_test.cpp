// The window on the offscreen platform: the shell's navigation from the rail and the tray, the
// home cards for each provider and token state (simulated and the SoftHSM2 demo token), the
// language switch, the tray's close and minimise rules, and the string tables.
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QToolButton>
#include <QtTest>

#include "support/demo_token.hpp"
#include "ui/app_shell.hpp"
#include "ui/screens/home_screen.hpp"
#include "ui/tavrel_app.hpp"
#include "ui/theme.hpp"
#include "ui/translations.hpp"
#include "ui/tray_service.hpp"
#include "ui/widgets/page_elements.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;
using core::ProviderType;
using core::StatusType;

// Each widget test builds real widgets on the state of its own UiFixture, acts at one end (a
// click, a tray command, a changed setting, a direct call on the state) and checks the other.
// Window, tray and screens are built on that one state, so the fixture is declared before them and
// destroyed after them. Effects that arrive through the event loop are awaited with the QTRY
// macros, and the plain checks after such a wait rely on it. The two declarations let the enums
// travel through QVariant as data columns of the home card test.
Q_DECLARE_METATYPE(ProviderType)
Q_DECLARE_METATYPE(StatusType)

class UiTest : public QObject {
    Q_OBJECT
private slots:
    void stringTablesHaveEveryKeyWithTheSamePlaceholders();
    void shellSwitchesScreensFromTheRailAndTheTray();
    // Qt Test finds this slot by its name, the test's name plus "_data", and runs the test once
    // for each row it adds. Renaming only one of the two breaks the pairing.
    void homeCardsFollowTheProvider_data();
    void homeCardsFollowTheProvider();
    void failedTokenLoadShowsTokenErrorAndRetryLoadsAgain();
    void languageSwitchRetranslatesTheOpenWindow();
    void closeAndMinimiseFollowTheTrayAndItsAbsence();
    void splashGivesWayToTheShellUnlessStartedMinimised();
    void pageElementsFadeAndFallBackToTheirDefaultLabels();
};

namespace {

// Collects the distinct markers of a percent sign and one digit. As a set it ignores order and
// repetition, so a translation may move its arguments: "%1 of %2" and "%2, %1" both give {%1, %2}.
QSet<QString> placeholders(const QString &text) {
    QSet<QString> found;
    auto it = QRegularExpression(QStringLiteral("%\\d")).globalMatch(text);
    while (it.hasNext()) found.insert(it.next().captured());
    return found;
}

}  // namespace

void UiTest::stringTablesHaveEveryKeyWithTheSamePlaceholders() {
    QTranslator english;
    QTranslator turkish;
    QVERIFY(ui::Translations::loadTable(english, "en"));
    QVERIFY(ui::Translations::loadTable(turkish, "tr"));
    // The product's 257 keys and our own: the free-slot badge, the bridge's consent dialog, the PIN
    // states and PIN pads, the verify screen's scope line, batch signing, the level descriptions, the
    // settings, logs and driver screens, the folder for signed files, the visible PDF signature, the
    // verify screen's automatic format and saving an enveloping signature's document, and the
    // verdicts in the validation standard's terms with their reasons and the moment judged at, the
    // consent question's kinds, the grants pages were given, and the tray menu.
    QCOMPARE(ui::Translations::keys().size(), std::size_t{355});
    int withArguments = 0;
    for (const char *key : ui::Translations::keys()) {
        const QString en = english.translate(nullptr, key);
        const QString tr = turkish.translate(nullptr, key);
        // QTranslator::translate returns a null string for a key it doesn't have, so this one
        // check catches a missing row as well as a blank one.
        QVERIFY2(!en.isEmpty(), key);
        QVERIFY2(!tr.isEmpty(), key);
        // The callers fill these texts with arg(), which needs its marker: a translation that lost
        // "%1" would drop the value from the sentence.
        QVERIFY2(placeholders(en) == placeholders(tr), key);
        if (!placeholders(en).isEmpty()) ++withArguments;
    }
    // An exact count also proves that placeholders() finds something. If its pattern matched
    // nothing, the comparison in the loop would pass for every key. A new key with an argument
    // raises this number as well as the total above.
    QCOMPARE(withArguments, 30);
    // The rows whose wording is fixed for both languages.
    QCOMPARE(turkish.translate(nullptr, "navHome"), QStringLiteral("Anasayfa"));
    QCOMPARE(english.translate(nullptr, "confirmExitYes"), QStringLiteral("Yes, Close"));
    QCOMPARE(turkish.translate(nullptr, "noResultsMatch").arg("abc"),
             QStringLiteral("\"abc\" ile eşleşen sertifika yok"));
    QCOMPARE(english.translate(nullptr, "driversFoundOnSystem").arg(1),
             QStringLiteral("1 PKCS#11 driver(s) found on this system:"));
}

void UiTest::shellSwitchesScreensFromTheRailAndTheTray() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    ui::TavrelApp window(*f.state, true);
    ui::TrayService tray(window, *f.state);
    tray.setTrayAvailable(true);
    // The handler passed here is the link from the menu to the shell: a navigation command goes
    // into the shared state, and the shell follows the state. With an empty handler the tray steps
    // below would not change the screen.
    tray.initialize(
        true, true, [] {}, [&f](const std::string &c) { app::handleTrayCommand(*f.state, c); }, true);
    auto *shell = window.shell();
    QVERIFY(shell);
    // Every destination is in the rail, and a screen added twice at one position is refused.
    for (int position = 0; position < app::kScreenCount; ++position) QVERIFY(shell->railButton(position));
    auto *settingsScreen = shell->screenAt(5);
    QCOMPARE(settingsScreen->objectName(), QStringLiteral("settingsScreen"));
    auto *intruder = new QLabel("settings");
    shell->addScreen(5, intruder);
    QCOMPARE(shell->screenAt(5), settingsScreen);
    // The shell refused the label, so it still belongs to the test, which has to delete it.
    delete intruder;
    QCOMPARE(shell->currentScreen(), static_cast<QWidget *>(shell->homeScreen()));

    QTest::mouseClick(shell->railButton(5), Qt::LeftButton);
    QTRY_COMPARE(shell->currentScreen(), settingsScreen);
    // The click must reach the shared state and not just the visible page, since the tray and the
    // rail work from the same selection.
    QCOMPARE(f.state->selectedScreen.state(), 5);
    QTest::mouseClick(shell->railButton(0), Qt::LeftButton);
    QTRY_COMPARE(shell->currentScreen(), static_cast<QWidget *>(shell->homeScreen()));

    // From the tray while the window is hidden: it comes back on the chosen screen.
    tray.hideWindow();
    QVERIFY(!window.isVisible());
    tray.triggerMenu("nav_settings");
    // Checked without waiting: the window has to be back when triggerMenu returns, while the
    // change of screen may take a turn of the event loop.
    QVERIFY(window.isVisible());
    QTRY_COMPARE(shell->currentScreen(), settingsScreen);
    QVERIFY(shell->railButton(5)->isChecked());
    tray.triggerMenu("nav_verify");
    QTRY_COMPARE(shell->currentScreen(), shell->screenAt(4));
    QCOMPARE(shell->currentScreen()->objectName(), QStringLiteral("verifyScreen"));
    // No widget is involved here, which shows that the shell follows the state itself, whoever
    // changes it.
    f.state->selectedScreen.select(6);
    QTRY_COMPARE(shell->currentScreen()->objectName(), QStringLiteral("logsScreen"));
}

void UiTest::homeCardsFollowTheProvider_data() {
    // The columns are filled by position, so each row below must stream its values in this order
    // and with these exact types; QFETCH in the test asks for them by the same names and types.
    QTest::addColumn<ProviderType>("provider");
    QTest::addColumn<bool>("demoModule");
    QTest::addColumn<QString>("providerSubtitle");
    QTest::addColumn<StatusType>("providerStatus");
    QTest::addColumn<bool>("libraryShown");
    QTest::addColumn<StatusType>("libraryStatus");
    QTest::addColumn<QString>("tokenLabel");  // empty: no token cards, an error or "No Tokens" card instead
    QTest::newRow("mock") << ProviderType::mock << false << "Mock Provider (Development)" << StatusType::warning
                          << false << StatusType::error << "Mock Smart Card";
    QTest::newRow("native, no library") << ProviderType::native << false << "Native Provider (USB Token)"
                                        << StatusType::info << true << StatusType::error << "";
    QTest::newRow("native, demo token") << ProviderType::native << true << "Native Provider (USB Token)"
                                        << StatusType::info << true << StatusType::success << "Tavrel Demo";
}

void UiTest::homeCardsFollowTheProvider() {
    QFETCH(ProviderType, provider);
    QFETCH(bool, demoModule);
    QFETCH(QString, providerSubtitle);
    QFETCH(StatusType, providerStatus);
    QFETCH(bool, libraryShown);
    QFETCH(StatusType, libraryStatus);
    QFETCH(QString, tokenLabel);

    test::UiFixture f;
    // The demo token is asked for only in the row that needs it. The optional is kept because the
    // library card's expected subtitle is its path.
    const auto module = demoModule ? std::optional(test::demoToken().module) : std::nullopt;
    f.configure(provider, module, "en");
    ui::HomeScreen home(*f.state);
    home.resize(900, 700);
    // A child's isVisible() is false until its top-level widget is shown, so the visibility checks
    // below mean nothing without this.
    home.show();
    // Tokens load in the background. Waiting for the outcome this row expects, an error or a first
    // card, lets the following checks run without waits of their own.
    if (tokenLabel.isEmpty()) {
        QTRY_COMPARE(home.tokenStatusCard()->title(), QStringLiteral("Token Error"));
    } else {
        QTRY_VERIFY(!home.tokenCards().isEmpty());
    }

    QCOMPARE(home.providerCard()->title(), QStringLiteral("Active Provider"));
    QCOMPARE(home.providerCard()->subtitle(), providerSubtitle);
    QCOMPARE(static_cast<int>(home.providerCard()->status()), static_cast<int>(providerStatus));
    QCOMPARE(home.libraryCard()->isVisible(), libraryShown);
    if (libraryShown) {
        QCOMPARE(static_cast<int>(home.libraryCard()->status()), static_cast<int>(libraryStatus));
        QCOMPARE(home.libraryCard()->subtitle(),
                 module ? QString::fromStdString(*module) : QStringLiteral("Not configured — Go to Settings"));
    }
    if (tokenLabel.isEmpty()) {
        QVERIFY(home.tokenCards().isEmpty());
        QCOMPARE(home.tokenStatusCard()->title(), QStringLiteral("Token Error"));
    } else {
        QVERIFY(!home.tokenStatusCard()->isVisible());
        // SoftHSM2 also lists its free slot, so the demo token is one card among others.
        QStringList texts;
        // The labels of all cards go into one flat list, so the checks below say that a text is on
        // some card, not on which one.
        for (auto *card : home.tokenCards()) {
            for (auto *label : card->findChildren<QLabel *>()) texts << label->text();
        }
        QVERIFY2(texts.contains(tokenLabel), qPrintable(texts.join('|')));
        QVERIFY(texts.contains("Connected"));
        // SoftHSM2's free slot has no token yet: it must not read as a connected card.
        QCOMPARE(texts.contains("Not initialised"), demoModule);
    }
    QCOMPARE(home.certificateCard()->title(), QStringLiteral("No certificates loaded"));
    QCOMPARE(home.certificateCard()->subtitle(), QStringLiteral("Go to Certificates tab"));

    // Certificates loaded elsewhere (the certificates screen) show up here.
    if (provider == ProviderType::mock) {
        f.state->certificates.loadCertificates("mock-token-001");
        // The list is read right after loadCertificates returns, so the mock provider has to have
        // filled it by then; only the card's refresh is awaited. The selected certificate's common
        // name is what the subtitle must show.
        f.state->certificates.selectCertificate(f.state->certificates.state().certificates.at(0));
        QTRY_COMPARE(home.certificateCard()->title(), QStringLiteral("3 certificate(s) loaded"));
        QCOMPARE(static_cast<int>(home.certificateCard()->status()), static_cast<int>(StatusType::success));
        QCOMPARE(home.certificateCard()->subtitle(),
                 QString::fromStdString(f.state->certificates.state().certificates.at(0).subjectCN()));
    }
}

void UiTest::failedTokenLoadShowsTokenErrorAndRetryLoadsAgain() {
    test::UiFixture f;
    // Unlike the row without a library, a path is configured here, but no file can be loaded from
    // it.
    f.configure(ProviderType::native, std::string("/nonexistent/libmissing-pkcs11.so"), "en");
    ui::HomeScreen home(*f.state);
    home.show();
    QTRY_COMPARE(home.tokenStatusCard()->title(), QStringLiteral("Token Error"));
    QVERIFY(home.tokenStatusCard()->isVisible());
    QCOMPARE(static_cast<int>(home.tokenStatusCard()->status()), static_cast<int>(StatusType::error));
    QCOMPARE(home.tokenStatusCard()->actionLabel(), QStringLiteral("Retry"));
    QVERIFY(!home.tokenStatusCard()->subtitle().isEmpty());

    // The configuration changes under the open screen, so the Retry click must load through the
    // new module and not through the path in force when the screen was built.
    f.configure(ProviderType::native, test::demoToken().module, "en");
    QTest::mouseClick(home.tokenStatusCard()->actionButton(), Qt::LeftButton);
    QTRY_VERIFY(!home.tokenCards().isEmpty());
    QVERIFY(!home.tokenStatusCard()->isVisible());
}

void UiTest::languageSwitchRetranslatesTheOpenWindow() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "tr");
    ui::TavrelApp window(*f.state, true);
    window.show();
    auto *home = window.shell()->homeScreen();
    // The pointer is taken once and read again after the switch, so the text has to change in the
    // same label. A screen that was rebuilt instead would leave this pointer dangling.
    auto *header = home->findChild<QLabel *>("pageTitle");
    QTRY_COMPARE(header->text(), QStringLiteral("Hoş Geldiniz"));
    QCOMPARE(window.shell()->railButton(0)->text(), QStringLiteral("Anasayfa"));
    QCOMPARE(home->providerCard()->subtitle(), QStringLiteral("Sahte Sağlayıcı (Geliştirme)"));
    // Qt's own dialogs speak Turkish too.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("Dosya a&dı:"));

    f.container->settings().setLanguageCode("en");
    QTRY_COMPARE(header->text(), QStringLiteral("Welcome"));
    // The source text itself comes back, so Qt's Turkish table must no longer answer once the
    // header has changed.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("File &name:"));
    QTRY_COMPARE(window.shell()->railButton(0)->text(), QStringLiteral("Home"));
    QCOMPARE(home->providerCard()->subtitle(), QStringLiteral("Mock Provider (Development)"));
}

void UiTest::closeAndMinimiseFollowTheTrayAndItsAbsence() {
    // The first three flags are what the case sets up, the last three what it expects. The rows
    // are filled by position and six neighbouring bools convert silently, so a new field must be
    // added to every row in the same place.
    struct Case {
        const char *name;
        bool trayAvailable;
        bool closeToTray;
        bool answer;  // what the user answers to "Confirm Exit"
        bool visibleAfterClose;
        bool asked;
        bool exited;
    };
    // The window stays visible even after "yes", because leaving is left to the exit callback,
    // which here only sets a flag. In the last row closeToTray is true but there is no tray to
    // return from, so the question is asked; the answer is no, and the window stays without an
    // exit.
    const Case cases[] = {
        {"close to tray", true, true, false, false, false, false},
        {"close asks, cancel", true, false, false, true, true, false},
        {"close asks, yes", true, false, true, true, true, true},
        {"no tray: close asks even with close to tray", false, true, false, true, true, false},
    };
    for (const auto &c : cases) {
        test::UiFixture f;
        f.configure(ProviderType::mock, std::nullopt, "en");
        ui::TavrelApp window(*f.state, true);
        ui::TrayService tray(window, *f.state);
        bool exited = false;
        bool asked = false;
        // Replaces the question with a canned answer, so that no dialog waits for a person, and
        // records that it was asked.
        tray.setExitQuestion([&] {
            asked = true;
            return c.answer;
        });
        tray.initialize(
            c.closeToTray, true, [&] { exited = true; }, {}, false);
        tray.setTrayAvailable(c.trayAvailable);
        // The test never calls show() itself. Without this check the "close to tray" row could
        // pass with a window that was never on screen.
        QVERIFY2(window.isVisible(), c.name);
        window.close();
        QVERIFY2(window.isVisible() == c.visibleAfterClose, c.name);
        QVERIFY2(asked == c.asked, c.name);
        QVERIFY2(exited == c.exited, c.name);
    }

    // Minimising: hidden with a tray and "Minimize to tray"; kept in the taskbar without a tray.
    for (bool trayAvailable : {true, false}) {
        test::UiFixture f;
        f.configure(ProviderType::mock, std::nullopt, "en");
        ui::TavrelApp window(*f.state, true);
        ui::TrayService tray(window, *f.state);
        tray.initialize(
            true, true, [] {}, {}, false);
        tray.setTrayAvailable(trayAvailable);
        window.showMinimized();
        if (trayAvailable) {
            QTRY_VERIFY(!window.isVisible());
        } else {
            // That something does not happen can't be awaited, so the event loop gets 100 ms in
            // which a wrong hide would show. A minimised window still counts as visible for
            // isVisible().
            QTest::qWait(100);
            QVERIFY(window.isVisible());
        }
    }

    // Unticking "Minimize to tray" in the menu changes the tick and tells the command handler.
    test::UiFixture f;
    ui::TavrelApp window(*f.state, true);
    ui::TrayService tray(window, *f.state);
    std::vector<std::string> commands;
    tray.initialize(
        true, true, [] {}, [&](const std::string &c) { commands.push_back(c); }, false);
    // The menu entry's id and the command it sends differ: "pref_minimize_to_tray" goes in, and
    // "toggle_minimize_to_tray" must reach the handler, exactly once.
    tray.triggerMenu("pref_minimize_to_tray");
    QVERIFY(!tray.minimizeToTray());
    QAction *tick = nullptr;
    for (auto *action : tray.menu()->actions()) {
        // The menu speaks the window's language (Turkish, the default).
        if (action->text() == QStringLiteral("Küçültünce tepsiye gönder")) tick = action;
    }
    QCOMPARE(tray.menu()->actions().last()->text(), QStringLiteral("Çıkış"));
    // The pointer stays null if no entry has the expected text, so it is tested before it is used.
    QVERIFY(tick && tick->isCheckable() && !tick->isChecked());
    QCOMPARE(commands, std::vector<std::string>{"toggle_minimize_to_tray"});
}

void UiTest::splashGivesWayToTheShellUnlessStartedMinimised() {
    test::UiFixture f;
    // Started minimised, the shell must exist as soon as the constructor returns, with no splash
    // in between.
    ui::TavrelApp minimised(*f.state, true);
    QVERIFY(minimised.shell());
    QVERIFY(!minimised.splash());

    ui::TavrelApp window(*f.state, false);
    QVERIFY(window.splash());
    QVERIFY(!window.shell());
    window.show();
    // The splash runs its course first, so the wait is longer than the five seconds QTRY_VERIFY
    // allows by default.
    QTRY_VERIFY_WITH_TIMEOUT(window.shell() != nullptr, 10000);
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavrel"));
    QCOMPARE(window.minimumSize(), QSize(960, 640));
}

void UiTest::pageElementsFadeAndFallBackToTheirDefaultLabels() {
    test::UiFixture f;
    f.configure(ProviderType::mock, std::nullopt, "en");
    ui::StatusCard card;
    card.setContent("Token Error", "", "!", StatusType::error, "Retry");
    QCOMPARE(card.tint(), ui::theme::statusColor(StatusType::error));  // the first look is not animated
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    card.setContent("Ready", "", "\u2713", StatusType::success);
    // Checked before the event loop runs again, so setContent must start the fade itself, and the
    // tint can't have reached its final colour yet.
    QVERIFY(card.fading());
    QVERIFY(card.tint() != ui::theme::statusColor(StatusType::success));
    QTRY_COMPARE(card.tint(), ui::theme::statusColor(StatusType::success));
    QVERIFY(!card.fading());
    // Content is replaced as a whole: leaving out the label clears the earlier "Retry" instead of
    // keeping it.
    QCOMPARE(card.actionLabel(), QString());

    ui::EmptyState empty;
    empty.setContent("\u2301", "No tokens", "Plug in a token.", true);
    QCOMPARE(empty.actionButton()->text(), QStringLiteral("Get Started"));
    empty.setContent("\u2301", "No tokens", "Plug in a token.", true, "Refresh");
    QCOMPARE(empty.actionButton()->text(), QStringLiteral("Refresh"));
    empty.setContent("\u2301", "No tokens", "Plug in a token.");
    // This widget is never shown, so isVisible() would be false for its button with any content.
    // isHidden() tells whether the button itself was hidden.
    QVERIFY(empty.actionButton()->isHidden());
}

QTEST_MAIN(UiTest)

#include "ui_test.moc"
