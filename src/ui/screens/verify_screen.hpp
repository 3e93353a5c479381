// The verify screen: a signed file (and, for CAdES, its detached signature), the detected format,
// and the outcome of the last verification: a result card per signature, with its checks, signer,
// chain, errors and warnings. Its state lives in the verification holder.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <map>

#include "app/app_state.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

// The outcome of one signature (or of the document, when it has one): the verdict in words with the
// validation standard's names in small type and its reason first, the three checks, the signer, the
// signing time, the chain, errors and warnings.
class ResultCard : public QFrame {
public:
    explicit ResultCard(QWidget *parent = nullptr);
    void setReport(const core::SignatureReport &report, const QString &message);
    // The texts on the card, top to bottom, for checks and screen readers.
    QStringList texts() const;
    bool hasSection(const QString &header) const;

private:
    QVBoxLayout *column_;
};

class VerifyScreen : public QWidget {
    Q_OBJECT
public:
    explicit VerifyScreen(app::AppState &state, QWidget *parent = nullptr);

    // What the open dialogs and a drop do with the chosen files.
    void chooseOriginal(const QString &path);
    void chooseSignature(const QString &path);

    // The open dialogs (original, detached signature); a test puts scripted choices here.
    std::function<QString()> pickOriginal;
    std::function<QString()> pickSignature;
    // Where to save the document an enveloping signature carries, from a save dialog that starts at
    // `suggested`; empty when the person cancels.
    std::function<QString(const QString &suggested)> pickSaveTarget;

    QPushButton *verifyButton() const { return verify_; }
    QPushButton *resetButton() const { return reset_; }
    ChoiceChip *typeChip(core::SignatureType type) const { return typeChips_->chip(type); }
    ChoiceChip *autoTypeChip() const { return typeChips_->autoChip(); }
    QList<ResultCard *> resultCards() const;
    StatusCard *errorCard() const { return error_; }
    QPushButton *saveDocumentButton() const { return saveDocument_; }
    // Judging as of a past moment: the switch, and the moment in local time.
    QCheckBox *asOfSwitch() const { return asOf_; }
    QDateTimeEdit *asOfTime() const { return asOfTime_; }
    QLabel *savedLabel() const { return saved_; }
    bool busyShown() const { return !busy_->isHidden(); }

protected:
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // The choosers' texts are elided to their own width, which their layout sets after the
    // screen's: each of their resizes elides again.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void render();
    void renderChoosers();

    app::AppState &state_;
    StickyPageScaffold *page_;
    QPushButton *reset_;
    SectionHeader *typeHeader_;
    SectionHeader *originalHeader_;
    SectionHeader *signatureHeader_;
    SignatureTypeChips *typeChips_;
    QPushButton *original_;
    QPushButton *signature_;
    QCheckBox *asOf_;
    QDateTimeEdit *asOfTime_;
    QLabel *asOfHint_;
    QPushButton *verify_;
    QProgressBar *busy_;
    QLabel *busyText_;
    StatusCard *error_;
    QWidget *results_;
    QVBoxLayout *resultsColumn_;
    QPushButton *saveDocument_;
    QLabel *saved_;
};

}  // namespace tavrel::ui
