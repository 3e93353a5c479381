// Keyboard and screen-reader basics on every screen of the window, in both languages: each control
// a person can use is reached with Tab and tells assistive technology what it is.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QSet>
#include <QToolButton>
#include <QtTest>
#include <algorithm>

#include "ui/app_shell.hpp"
#include "ui/tavrel_app.hpp"
#include "ui_fixture.hpp"

using namespace tavrel;

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void everyControlIsReachedByTabAndNamed_data();
    void everyControlIsReachedByTabAndNamed();
};

namespace {

bool isControl(const QWidget *w) {
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QAbstractItemView *>(w) ||
           // chosen with a click, and with Space or Enter
           w->inherits("tavrel::ui::CertificateCard");
}

// What Tab reaches from the window, until it comes round again.
QSet<QWidget *> reachedByTab(QWidget *window) {
    QSet<QWidget *> reached;
    for (int i = 0; i < 400; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        if (!focused || reached.contains(focused)) break;
        reached.insert(focused);
    }
    return reached;
}

// A button of an exclusive group (the rail, the chips) is reached as radio buttons are: Tab reaches
// the group's checked button, and the arrow keys move from it to the others.
bool reachedInGroup(QWidget *w, const QSet<QWidget *> &reached) {
    auto *button = qobject_cast<QAbstractButton *>(w);
    if (!button || !button->group() || !button->group()->exclusive()) return false;
    const auto members = button->group()->buttons();
    QList<QAbstractButton *> queue;
    for (auto *b : members) {
        if (reached.contains(b)) queue << b;
    }
    QSet<QAbstractButton *> seen(queue.begin(), queue.end());
    while (!queue.isEmpty()) {
        QAbstractButton *from = queue.takeFirst();
        if (from == w) return true;
        for (const auto key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Right}) {
            from->setFocus();
            QTest::keyClick(from, key);
            auto *to = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
            if (to && members.contains(to) && !seen.contains(to)) {
                seen.insert(to);
                queue << to;
            }
        }
    }
    return false;
}

QString describe(const QWidget *w) {
    return QStringLiteral("%1 \"%2\" in %3")
        .arg(w->metaObject()->className(), w->objectName(),
             w->parentWidget() ? w->parentWidget()->metaObject()->className() : "");
}

}  // namespace

void AccessibilityTest::everyControlIsReachedByTabAndNamed_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("Turkish") << "tr";
}

void AccessibilityTest::everyControlIsReachedByTabAndNamed() {
    QFETCH(QString, language);
    test::UiFixture f;
    f.configure(core::ProviderType::mock, std::nullopt, language.toStdString());
    // Selected certificate and chosen file: the sign screen shows its full set of controls.
    f.state->certificates.loadCertificates("mock-token-001");
    f.state->certificates.selectCertificate(f.state->certificates.state().certificates.at(0));
    f.state->signing.setFile("/tmp/contract.pdf", "contract.pdf");

    ui::TavrelApp window(*f.state, true);
    window.resize(1100, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *shell = window.shell();
    int screens = 0;
    QStringList problems;
    for (int position = 0; position < 16; ++position) {
        QToolButton *rail = shell->railButton(position);
        if (!rail) continue;
        ++screens;
        rail->click();
        QTRY_VERIFY(shell->currentScreen()->isVisible());
        QCoreApplication::processEvents();
        const QSet<QWidget *> reached = reachedByTab(&window);
        const QString screen = shell->currentScreen()->objectName();
        for (QWidget *w : window.findChildren<QWidget *>()) {
            if (!isControl(w) || !w->isVisible() || !w->isEnabled()) continue;
            // The editor inside a spin box or combo box: the box itself is what Tab and a screen
            // reader meet.
            if (qobject_cast<QAbstractSpinBox *>(w->parentWidget()) || qobject_cast<QComboBox *>(w->parentWidget())) {
                continue;
            }
            if (!reached.contains(w) && !reachedInGroup(w, reached)) {
                problems << screen + ": Tab never reaches " + describe(w);
            }
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(w);
            // A glyph alone ("↻") tells a screen reader's user nothing: the name has words.
            const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
            if (std::none_of(name.begin(), name.end(), [](QChar c) { return c.isLetter(); })) {
                problems << screen + ": no accessible name for " + describe(w) + " (\"" + name + "\")";
            }
        }
    }
    problems.removeDuplicates();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QVERIFY(screens >= 5);
}

QTEST_MAIN(AccessibilityTest)

#include "accessibility_test.moc"
