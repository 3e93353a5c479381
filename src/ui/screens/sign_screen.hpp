// The sign screen: a file, its format and level, the certificate chosen on the certificates
// screen, an optional reason, then the PIN and the signing. Its state lives in the signing holder,
// so leaving and coming back shows the last choices and outcome.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/app_state.hpp"
#include "ui/dialogs/pin_input_dialog.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

class SignScreen : public QWidget {
    Q_OBJECT
public:
    explicit SignScreen(app::AppState &state, QWidget *parent = nullptr);

    // What the file dialog and a drop do with the chosen files: one file is signed as it is,
    // several together with one PIN.
    void chooseFiles(const QStringList &paths);
    void chooseFile(const QString &path) { chooseFiles({path}); }
    // What the Sign Document button does.
    void startSigning();

    // The PIN prompt (the PIN dialog); a test puts a scripted person here.
    std::function<std::optional<core::SecureString>(const PinPrompt &)> askPin;
    // The open dialog (one file or several); a test puts a scripted choice here.
    std::function<QStringList()> pickFiles;
    // The open dialog for the visible signature's picture; empty when none was chosen.
    std::function<QString()> pickImage;

    QPushButton *signButton() const { return sign_; }
    QPushButton *resetButton() const { return reset_; }
    ChoiceChip *typeChip(core::SignatureType type) const { return typeChips_->chip(type); }
    ChoiceChip *levelChip(core::SignatureLevel level) const { return levelChips_.at(level); }
    QLineEdit *reasonField() const { return reason_; }
    // The visible signature: shown for PDFs only.
    QCheckBox *stampCheckBox() const { return stampShown_; }
    QSpinBox *stampPageField() const { return stampPage_; }
    QComboBox *stampPositionField() const { return stampPosition_; }  // in the order of app::StampCorner
    QPushButton *stampPictureButton() const { return stampPicture_; }
    QString stampPictureName() const { return stampPictureName_->text(); }
    StatusCard *outcomeCard() const { return outcome_; }  // success or error; hidden otherwise
    StatusCard *certificateWarning() const { return noCertificate_; }
    QString progressText() const { return progressText_->isHidden() ? QString() : progressText_->text(); }
    QString fileName() const { return fileCard_->title(); }
    // The batch's lines, one per file (name, then the output or the reason it failed), and the
    // line that sums the batch up once it ended.
    const std::vector<LineCard *> &batchLines() const { return batchLines_; }
    StatusCard *batchSummary() const { return batchSummary_; }

protected:
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void render();
    void openFile();
    std::optional<core::TokenInfo> tokenOf(const core::CertificateInfo &certificate) const;
    void renderBatch(const app::SigningState &signing);
    void renderStamp(const app::SigningState &signing);
    // The stamp as the controls show it, into the state.
    void storeStamp(std::optional<std::optional<std::string>> picture = std::nullopt);

    app::AppState &state_;
    StickyPageScaffold *page_;
    QPushButton *reset_;
    SectionHeader *steps_[5];
    QPushButton *picker_;
    QLabel *pickerTitle_;
    QLabel *pickerHint_;
    LineCard *fileCard_;
    QPushButton *changeFile_;
    QButtonGroup levelGroup_;
    SignatureTypeChips *typeChips_;
    std::map<core::SignatureLevel, ChoiceChip *> levelChips_;
    StatusCard *noCertificate_;
    LineCard *certificateLine_;
    QLabel *reasonLabel_;
    QLineEdit *reason_;
    QCheckBox *stampShown_;
    QWidget *stampBox_;
    QLabel *stampPageLabel_;
    QSpinBox *stampPage_;
    QLabel *stampPositionLabel_;
    QComboBox *stampPosition_;
    QLabel *stampPictureLabel_;
    QLabel *stampPictureName_;
    QPushButton *stampPicture_;
    QPushButton *stampNoPicture_;
    QPushButton *sign_;
    QProgressBar *progress_;
    QLabel *progressText_;
    StatusCard *outcome_;
    QWidget *batchBox_;
    std::vector<LineCard *> batchLines_;
    std::vector<QLabel *> batchMarks_;
    StatusCard *batchSummary_;
    bool pinPadWaiting_ = false;
};

}  // namespace tavrel::ui
