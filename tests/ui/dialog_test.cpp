// The PIN prompt and the bridge's consent question, driven as a person would: typing, Enter,
// clicks. Dialogs are opened without blocking so the test can act on them.
#include <QApplication>
#include <QPushButton>
#include <QtTest>

#include "ui/dialogs/bridge_consent_dialog.hpp"
#include "ui/dialogs/pin_input_dialog.hpp"
#include "ui/translations.hpp"

using namespace tavrel;
using ui::BridgeConsentDialog;
using ui::PinInputDialog;

class DialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pinNeedsFourCharactersAndTakesAtMostEight();
    void pinEyeShowsAndHidesAndCancelGivesNothing();
    void consentAsksForThePinBeforeAllowing();
    void consentWithoutPinRefusesOnEnterAndShowsTheOriginAsText();
};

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

    QTest::keyClicks(dialog.field(), "123");
    QTest::mouseClick(confirm, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    QVERIFY(dialog.isVisible());

    // Letters are kept as typed, and the ninth character does not get in.
    QTest::keyClicks(dialog.field(), "4ab56789");
    QCOMPARE(dialog.field()->text(), QStringLiteral("1234ab56"));
    QTest::keyClick(dialog.field(), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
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
    BridgeConsentDialog dialog("https://portal.example", "contract.pdf", true);
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.message(), QStringLiteral("https://portal.example wants to use your signature token"));
    QVERIFY(dialog.pinField());
    QTest::mouseClick(dialog.allowOnceButton(), Qt::LeftButton);
    QVERIFY(dialog.isVisible());  // no PIN yet
    QTest::keyClicks(dialog.pinField(), "654321");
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
    auto *message = dialog.findChild<QLabel *>("consentMessage");
    QCOMPARE(message->textFormat(), Qt::PlainText);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.choice(), BridgeConsentDialog::Choice::refuse);
}

QTEST_MAIN(DialogTest)

#include "dialog_test.moc"
