/*
 * Lets a person choose files, a format, a level and a PDF stamp, then asks for the PIN and shows
 * how the signing goes. Data runs in a circle: the controls write into state_.signing, a change
 * there calls render(), and render() draws the controls from the state again. Changes in the
 * certificates and tokens redraw the page too. The constructor makes the widgets without their
 * translated texts, and render() fills those in, so a change of language needs no more than
 * another render. The reason stays in its field until startSigning() reads it, and pinPadWaiting_
 * lives on the screen rather than in the state.
 */
#include "ui/screens/sign_screen.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMimeData>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialogs/pin_input_dialog.hpp"
#include "ui/qt_bridge.hpp"

namespace tavrel::ui {

namespace {

using core::SignatureLevel;
using core::SignatureType;
using core::StatusType;

// The order here is the order on the page, four chips to a row: extended_c has index 4, so it
// starts the second row (4 / 4 = 1, 4 % 4 = 0). The chips are made from this list alone, so a
// level left out cannot be chosen here, and levelChip() throws for it because it looks the level
// up with at().
constexpr SignatureLevel kLevels[] = {
    SignatureLevel::baseline_b,   SignatureLevel::baseline_t,       SignatureLevel::baseline_lt,
    SignatureLevel::baseline_lta, SignatureLevel::extended_c,       SignatureLevel::extended_x,
    SignatureLevel::extended_xl,  SignatureLevel::baseline_lta_tsa,
};

// Passes the size explicitly because a string_view need not end in a zero byte.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The format a file's name suggests: PDFs are signed inside, XML enveloped, anything else detached.
SignatureType typeFor(const QString &fileName) {
    // QFileInfo::suffix() is what follows the last dot, and lower case makes the test ignore case:
    // "contract.v2.PDF" gives "pdf". A name without a dot gives an empty suffix and falls through
    // to the detached format.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("pdf")) return SignatureType::pades;
    if (suffix == QLatin1String("xml")) return SignatureType::xades;
    return SignatureType::cades;
}

}  // namespace

// The order matters in three places: the scaffold comes first because it supplies the body and the
// column, the controls are filled before their signals are connected, and the first render() comes
// last because it touches nearly every widget made here.
SignScreen::SignScreen(app::AppState &state, QWidget *parent) : QWidget(parent), state_(state) {
    setObjectName("signScreen");
    setAcceptDrops(true);
    // The three dialogs sit behind function members, so the rest of the screen depends on their
    // results alone: no value or an empty string or list means the person cancelled.
    askPin = [this](const PinPrompt &prompt) { return PinInputDialog::ask(this, prompt); };
    pickFiles = [this] { return QFileDialog::getOpenFileNames(this, qtTrId("signSelectFile")); };
    pickImage = [this] {
        return QFileDialog::getOpenFileName(this, qtTrId("stampChoosePicture"), QString(),
                                            QStringLiteral("PNG (*.png *.PNG)"));
    };

    page_ = StickyPageScaffold::fill(this);
    auto *column = page_->column();
    QWidget *body = page_->body();

    reset_ = page_->addHeaderButton();
    for (auto *&step : steps_) step = new SectionHeader(body);

    // Step 1: the file.
    column->addWidget(steps_[0]);
    picker_ = new QPushButton(body);
    picker_->setObjectName("filePicker");
    picker_->setCursor(Qt::PointingHandCursor);
    picker_->setMinimumHeight(136);
    auto *pickerColumn = new QVBoxLayout(picker_);
    pickerColumn->setContentsMargins(16, 18, 16, 18);
    pickerColumn->setSpacing(4);
    auto *pickerIcon = new QLabel(QStringLiteral("\u21EA"), picker_);
    pickerIcon->setObjectName("pickerIcon");
    pickerTitle_ = new QLabel(picker_);
    pickerTitle_->setObjectName("fileName");
    pickerHint_ = new QLabel(picker_);
    pickerHint_->setObjectName("filePath");
    // The labels lie on top of the button. Letting the mouse pass through them makes a click on
    // the icon or the text reach picker_; otherwise the labels could stand in the way of the
    // click.
    for (QLabel *l : {pickerIcon, pickerTitle_, pickerHint_}) {
        l->setAlignment(Qt::AlignCenter);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        pickerColumn->addWidget(l);
    }
    column->addWidget(picker_);
    fileCard_ = new LineCard(body);
    changeFile_ = new QPushButton(QStringLiteral("\u21C4"));
    changeFile_->setObjectName("headerAction");
    fileCard_->addTrailing(changeFile_);
    column->addWidget(fileCard_);
    column->addSpacing(8);

    // Steps 2 and 3: the format and the level.
    column->addWidget(steps_[1]);
    // The callback changes the state and leaves the chips alone; the render that follows marks the
    // chosen one through typeChips_->show().
    typeChips_ =
        new SignatureTypeChips([this](core::SignatureType type) { state_.signing.setSignatureType(type); }, body);
    column->addWidget(typeChips_);
    column->addSpacing(8);
    column->addWidget(steps_[2]);
    auto *levelGrid = new QGridLayout;
    levelGrid->setSpacing(8);
    int index = 0;
    for (auto level : kLevels) {
        auto *chip = new ChoiceChip(body);
        levelChips_[level] = chip;
        // A QButtonGroup is exclusive by default, so checking one level unchecks the one before.
        levelGroup_.addButton(chip);
        levelGrid->addWidget(chip, index / 4, index % 4);
        ++index;
        // Captures the level by value, since the loop variable is gone when the click comes. It
        // listens to clicked, which setChecked() does not emit, so render() can check a chip
        // without writing back into the state.
        connect(chip, &QPushButton::clicked, this, [this, level] { state_.signing.setSignatureLevel(level); });
    }
    column->addLayout(levelGrid);
    column->addSpacing(8);

    // Step 4: the certificate chosen on the certificates screen.
    column->addWidget(steps_[3]);
    noCertificate_ = new StatusCard(body);
    column->addWidget(noCertificate_);
    certificateLine_ = new LineCard(body);
    auto *check = new QLabel(QStringLiteral("\u2713"));
    check->setObjectName("checkMark");
    certificateLine_->addTrailing(check);
    column->addWidget(certificateLine_);
    column->addSpacing(8);

    // Step 5: the reason.
    column->addWidget(steps_[4]);
    reasonLabel_ = new QLabel(body);
    reason_ = new QLineEdit(body);
    reasonLabel_->setBuddy(reason_);
    column->addWidget(reasonLabel_);
    column->addWidget(reason_);
    column->addSpacing(8);

    // The visible signature, for PDFs: a stamp in a corner of a page, with a picture if wanted.
    stampShown_ = new QCheckBox(body);
    stampShown_->setObjectName("stampShown");
    column->addWidget(stampShown_);
    stampBox_ = new QWidget(body);
    auto *stampGrid = new QGridLayout(stampBox_);
    stampGrid->setContentsMargins(24, 0, 0, 0);
    stampGrid->setHorizontalSpacing(8);
    stampGrid->setVerticalSpacing(6);
    stampPageLabel_ = new QLabel(stampBox_);
    stampPage_ = new QSpinBox(stampBox_);
    // Pages count from 1. The spin box clamps whatever it is given to this range, so storeStamp()
    // cannot read a page 0 from it.
    stampPage_->setRange(1, 99999);
    stampPageLabel_->setBuddy(stampPage_);
    stampPositionLabel_ = new QLabel(stampBox_);
    stampPosition_ = new QComboBox(stampBox_);
    // Four entries without text hold the places of the corners; renderStamp() names them in the
    // current language. The index of an entry is cast to app::StampCorner, so their number and
    // order must follow that enum.
    for (int i = 0; i < 4; ++i) stampPosition_->addItem(QString());
    stampPositionLabel_->setBuddy(stampPosition_);
    stampPictureLabel_ = new QLabel(stampBox_);
    stampPictureName_ = new QLabel(stampBox_);
    stampPictureName_->setObjectName("filePath");
    stampPictureName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stampPicture_ = new QPushButton(QStringLiteral("\u2026"), stampBox_);
    stampPicture_->setObjectName("headerAction");
    stampNoPicture_ = new QPushButton(QStringLiteral("\u2715"), stampBox_);
    stampNoPicture_->setObjectName("headerAction");
    stampGrid->addWidget(stampPageLabel_, 0, 0);
    stampGrid->addWidget(stampPage_, 0, 1);
    stampGrid->addWidget(stampPositionLabel_, 0, 2);
    stampGrid->addWidget(stampPosition_, 0, 3);
    stampGrid->addWidget(stampPictureLabel_, 1, 0);
    stampGrid->addWidget(stampPictureName_, 1, 1, 1, 2);
    auto *pictureButtons = new QHBoxLayout;
    pictureButtons->setSpacing(6);
    pictureButtons->addWidget(stampPicture_);
    pictureButtons->addWidget(stampNoPicture_);
    pictureButtons->addStretch(1);
    stampGrid->addLayout(pictureButtons, 1, 3);
    stampGrid->setColumnStretch(3, 1);
    column->addWidget(stampBox_);
    column->addSpacing(12);

    sign_ = new QPushButton(body);
    sign_->setObjectName("primaryAction");
    sign_->setCursor(Qt::PointingHandCursor);
    column->addWidget(sign_);
    progress_ = new QProgressBar(body);
    progress_->setTextVisible(false);
    progressText_ = new QLabel(body);
    progressText_->setObjectName("progressText");
    column->addWidget(progress_);
    column->addWidget(progressText_);
    outcome_ = new StatusCard(body);
    column->addWidget(outcome_);
    batchSummary_ = new StatusCard(body);
    column->addWidget(batchSummary_);
    batchBox_ = new QWidget(body);
    auto *batchColumn = new QVBoxLayout(batchBox_);
    batchColumn->setContentsMargins(0, 0, 0, 0);
    batchColumn->setSpacing(6);
    column->addWidget(batchBox_);
    column->addStretch(1);

    connect(picker_, &QPushButton::clicked, this, &SignScreen::openFile);
    connect(changeFile_, &QPushButton::clicked, this, &SignScreen::openFile);
    connect(reset_, &QPushButton::clicked, this, [this] { state_.signing.reset(); });
    connect(sign_, &QPushButton::clicked, this, &SignScreen::startSigning);
    // These connections come after the controls are filled. Adding the first entry to the combo
    // box moves its index from -1 to 0, and with the connection already made that would store a
    // stamp before the saved one had been shown.
    connect(stampShown_, &QCheckBox::toggled, this, [this] { storeStamp(); });
    connect(stampPage_, &QSpinBox::valueChanged, this, [this] { storeStamp(); });
    connect(stampPosition_, &QComboBox::currentIndexChanged, this, [this] { storeStamp(); });
    connect(stampPicture_, &QPushButton::clicked, this, [this] {
        const QString picture = pickImage();
        // A cancelled dialog gives an empty string and keeps the picture that was there.
        if (!picture.isEmpty()) storeStamp(std::optional<std::string>(picture.toStdString()));
    });
    // Passes a filled outer optional with an empty inner one, which storeStamp() takes as "remove
    // the picture". A bare std::nullopt would mean "leave the picture as it is".
    connect(stampNoPicture_, &QPushButton::clicked, this,
            [this] { storeStamp(std::optional<std::string>(std::nullopt)); });

    // A generic lambda, because the three holders hand over states of different types. The
    // argument is ignored: render() reads the states itself, so it does not matter which of them
    // changed.
    auto rerender = [this](const auto &) { render(); };
    watchState(state_.signing, this, rerender);
    watchState(state_.certificates, this, rerender);
    watchState(state_.tokens, this, rerender);
    render();
}

// A cancelled dialog returns an empty list, and the files chosen before stay.
void SignScreen::openFile() {
    const QStringList paths = pickFiles();
    if (!paths.isEmpty()) chooseFiles(paths);
}

// Takes the paths from the dialog or a drop and replaces the chosen files. It does nothing for an
// empty list, which also keeps *type below valid, and nothing during a signing, so the files
// cannot change under a running batch.
void SignScreen::chooseFiles(const QStringList &paths) {
    if (paths.isEmpty() || state_.signing.state().isLoading) return;
    std::vector<std::pair<std::string, std::string>> files;
    // Files of one kind keep the format their names suggest; a mix is signed detached, which
    // suits any file.
    std::optional<SignatureType> type;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        files.emplace_back(info.absoluteFilePath().toStdString(), info.fileName().toStdString());
        const auto suggested = typeFor(info.fileName());
        // Folds the suggestions into one format. The first file sets it, an equal suggestion keeps
        // it, and a different one turns it into cades: two PDFs give pades, a PDF and an XML give
        // cades. Once mixed it stays cades, because a further PDF differs from cades and a further
        // text file suggests cades itself.
        type = !type || *type == suggested ? suggested : SignatureType::cades;
    }
    state_.signing.setFiles(files);
    // The suggestion replaces a format picked on the chips earlier; the person can still change it
    // after choosing the files.
    state_.signing.setSignatureType(*type);
}

// Finds the token a certificate came from by its id and returns a copy. There is no value when the
// current list lacks that token, for example while none are listed; startSigning() then asks for
// the PIN without any warning.
std::optional<core::TokenInfo> SignScreen::tokenOf(const core::CertificateInfo &certificate) const {
    for (const auto &token : state_.tokens.state().tokens) {
        if (token.id == certificate.tokenId) return token;
    }
    return std::nullopt;
}

// Checks what can be known beforehand, gets the PIN and hands over to signDocument(). The order of
// the checks counts: a missing certificate first, then a locked PIN, then a reader with its own
// keypad, and the PIN dialog last. The early messages go straight to outcome_ and not into the
// state, so the next render() hides them or puts the state's own outcome in their place.
void SignScreen::startSigning() {
    // A change of language redraws the page but stores nothing, so the language kept in the stamp
    // may be an older one until this call.
    storeStamp();  // the stamp speaks the window's language of this moment
    const auto certificate = state_.certificates.state().selectedCertificate;
    // The Sign button is disabled without a certificate, but this method is public and can be
    // called without the button.
    if (!certificate) {
        outcome_->setContent(qtTrId("commonError"), qtTrId("signSelectCertFirst"), QStringLiteral("!"),
                             StatusType::warning);
        outcome_->show();
        return;
    }
    const auto token = tokenOf(*certificate);
    if (token && token->userPinLocked) {
        // Another try cannot help and the module might count it: say so instead of asking.
        outcome_->setContent(qtTrId("commonError"), qtTrId("pinLockedMessage"), QStringLiteral("!"), StatusType::error);
        outcome_->show();
        return;
    }
    // An empty field becomes no reason at all rather than an empty one.
    const std::optional<std::string> reason =
        reason_->text().isEmpty() ? std::nullopt : std::optional(reason_->text().toStdString());
    if (token && token->protectedAuthenticationPath) {
        // The reader's keypad takes the PIN; the module waits for it during the signing.
        pinPadWaiting_ = true;
        // The PIN handed over is empty, as it is typed on the reader and does not pass through
        // this screen.
        state_.signing.signDocument(*certificate, core::SecureString(), reason);
        return;
    }
    PinPrompt prompt{qtTrId("enterCardPinTitle"), qtTrId("enterCardPinSubtitle"), {}, false};
    // The final try is tested first, so when both flags are set the stronger warning wins and the
    // dialog is asked to confirm twice.
    if (token && token->userPinFinalTry) {
        prompt.warning = qtTrId("pinWarningFinalTry");
        prompt.confirmTwice = true;
    } else if (token && token->userPinCountLow) {
        prompt.warning = qtTrId("pinWarningCountLow");
    }
    auto pin = askPin(prompt);
    // No value means the person cancelled, and nothing is started.
    if (!pin) return;
    pinPadWaiting_ = false;
    // Moves the PIN out, so no second copy of it stays behind in this method.
    state_.signing.signDocument(*certificate, std::move(*pin), reason);
}

// Reads the controls into a copy of the stored stamp. The picture has no control to read from, so
// it comes as a nested optional with three meanings: no outer value keeps the picture, an outer
// value holding a path sets it, and an outer value holding nothing removes it.
void SignScreen::storeStamp(std::optional<std::optional<std::string>> picture) {
    auto stamp = state_.signing.state().stamp;
    stamp.shown = stampShown_->isChecked();
    stamp.page = stampPage_->value();
    // A combo box without a selection has index -1, which is no corner; max() turns it into 0, the
    // first entry.
    stamp.corner = static_cast<app::StampCorner>(std::max(0, stampPosition_->currentIndex()));
    if (picture) stamp.imagePath = *picture;
    stamp.language = windowLanguage();
    // Stores only a real difference, which saves a needless change of state and the redraw of the
    // whole page after it.
    if (stamp != state_.signing.state().stamp) state_.signing.setStamp(stamp);
}

// Shows the stored stamp in its controls. The controls are filled for other formats too and merely
// hidden, so they are up to date when the format becomes pades again.
void SignScreen::renderStamp(const app::SigningState &signing) {
    const bool pdf = signing.signatureType == SignatureType::pades;
    const auto &stamp = signing.stamp;
    stampShown_->setVisible(pdf);
    stampBox_->setVisible(pdf && stamp.shown);
    {
        // Setting a control here would otherwise call storeStamp() halfway through. With a stored
        // stamp of shown and page 3 and a fresh page field at 1, setChecked(true) would store page
        // 1 over the 3. The inner block ends the blocking as soon as the three values are in.
        const QSignalBlocker blockShown(stampShown_);
        const QSignalBlocker blockPage(stampPage_);
        const QSignalBlocker blockPosition(stampPosition_);
        stampShown_->setChecked(stamp.shown);
        stampPage_->setValue(stamp.page);
        stampPosition_->setCurrentIndex(static_cast<int>(stamp.corner));
    }
    stampShown_->setText(qtTrId("stampShow"));
    stampPageLabel_->setText(qtTrId("stampPage"));
    stampPage_->setAccessibleName(qtTrId("stampPage"));
    stampPositionLabel_->setText(qtTrId("stampPosition"));
    stampPosition_->setAccessibleName(qtTrId("stampPosition"));
    // The position in this list is the combo index and the value of app::StampCorner at once;
    // another order would put the stamp in a different corner from the one named.
    const char *corners[] = {"stampBottomRight", "stampBottomLeft", "stampTopRight", "stampTopLeft"};
    for (int i = 0; i < 4; ++i) stampPosition_->setItemText(i, qtTrId(corners[i]));
    stampPictureLabel_->setText(qtTrId("stampPicture"));
    // The line has room for the file name only; the tooltip below carries the full path.
    stampPictureName_->setText(stamp.imagePath ? QFileInfo(QString::fromStdString(*stamp.imagePath)).fileName()
                                               : qtTrId("stampNoPicture"));
    stampPictureName_->setToolTip(stamp.imagePath ? QString::fromStdString(*stamp.imagePath) : QString());
    stampPicture_->setToolTip(qtTrId("stampChoosePicture"));
    stampPicture_->setAccessibleName(qtTrId("stampChoosePicture"));
    stampNoPicture_->setToolTip(qtTrId("stampRemovePicture"));
    stampNoPicture_->setAccessibleName(qtTrId("stampRemovePicture"));
    stampNoPicture_->setVisible(stamp.imagePath.has_value());
    // The stamp cannot be edited while a signing runs. The button for removing the picture is
    // disabled here as well, though it is visible only when there is one.
    for (QWidget *w :
         std::initializer_list<QWidget *>{stampShown_, stampPage_, stampPosition_, stampPicture_, stampNoPicture_}) {
        w->setEnabled(!signing.isLoading);
    }
}

void SignScreen::changeEvent(QEvent *event) {
    // Qt sends this event when a translator is installed or removed. Texts already set on widgets
    // do not follow by themselves, so they are all looked up again.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

// Decides whether a drop is possible at all: Qt delivers the drop only if the drag was accepted.
// Folders and web links turn the whole drag away, even when proper files are among them.
void SignScreen::dragEnterEvent(QDragEnterEvent *event) {
    const auto urls = event->mimeData()->urls();
    // all_of() is true for an empty list, so a drag without any URL, such as plain text, has to be
    // excluded first.
    const bool files = !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl &url) {
        return url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile();
    });
    if (files && !state_.signing.state().isLoading) event->acceptProposedAction();
}

void SignScreen::dropEvent(QDropEvent *event) {
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        // One item that is not a local file drops the whole set, so a batch is not started with a
        // part of what was dragged.
        if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) return;
        paths << url.toLocalFile();
    }
    chooseFiles(paths);
    event->acceptProposedAction();
}

// Draws the whole page from the current states; the constructor, the three state watchers and a
// change of language call it. It must not store anything in those states, as that would call it
// again from within. The text of the reason field is left alone, so what the person typed survives
// each redraw.
void SignScreen::render() {
    // A copy, so the page and the two helpers called below draw from one and the same moment.
    const auto signing = state_.signing.state();
    const auto certificate = state_.certificates.state().selectedCertificate;
    page_->header()->setTexts(qtTrId("signTitle"), qtTrId("signSubtitle"));
    reset_->setText(QStringLiteral("\u21BB  ") + qtTrId("commonReset"));
    reset_->setVisible(signing.selectedFilePath.has_value());
    const char *stepKeys[] = {"signStep1", "signStep2", "signStep3", "signStep4", "signStep5"};
    for (int i = 0; i < 5; ++i) steps_[i]->setText(qtTrId(stepKeys[i]));

    pickerTitle_->setText(qtTrId("signSelectFile"));
    pickerHint_->setText(qtTrId("signFileTypeHint"));
    picker_->setAccessibleName(qtTrId("signSelectFile"));
    // The large picker and the file card share one place: exactly one of them is visible,
    // depending on whether a path is selected.
    picker_->setVisible(!signing.selectedFilePath);
    fileCard_->setVisible(signing.selectedFilePath.has_value());
    if (signing.isBatch()) {
        // A batch shows the number of files and the folder of the selected path, as one card has
        // no room for all the names. The names follow in the lines of renderBatch().
        fileCard_->setTexts(qtTrId("signFilesChosen").arg(signing.batch.size()),
                            QFileInfo(QString::fromStdString(*signing.selectedFilePath)).absolutePath());
    } else if (signing.selectedFilePath) {
        fileCard_->setTexts(
            signing.selectedFileName ? QString::fromStdString(*signing.selectedFileName) : qtTrId("fileLabel"),
            QString::fromStdString(*signing.selectedFilePath));
    }
    changeFile_->setToolTip(qtTrId("signChangeFile"));
    changeFile_->setAccessibleName(qtTrId("signChangeFile"));

    typeChips_->show(signing.signatureType);
    for (auto &[level, chip] : levelChips_) {
        // The id of the description is put together at run time. The string needs a name of its
        // own because qtTrId() takes a plain pointer.
        const std::string key = "level_" + std::string(core::name(level));
        chip->setTexts(text(core::label(level)), qtTrId(key.c_str()));
        // The order of the map does not matter here: in an exclusive group the old chip stays
        // checked until the new one is, and the group then unchecks it.
        chip->setChecked(level == signing.signatureLevel);
    }

    noCertificate_->setVisible(!certificate);
    certificateLine_->setVisible(certificate.has_value());
    if (certificate) {
        certificateLine_->setTexts(QString::fromStdString(certificate->subjectCN()),
                                   QString::fromStdString(certificate->issuerCN()));
    } else {
        noCertificate_->setContent(qtTrId("signNoCertSelected"), qtTrId("signGoSelectCert"), QStringLiteral("\u26A0"),
                                   StatusType::warning);
    }

    reasonLabel_->setText(qtTrId("signReasonLabel"));
    reason_->setPlaceholderText(qtTrId("signReasonHint"));
    reason_->setAccessibleName(qtTrId("signReasonLabel"));
    renderStamp(signing);
    sign_->setText(QStringLiteral("\u270E  ") + qtTrId("signTitle"));
    sign_->setAccessibleName(qtTrId("signTitle"));
    // Needs a file, a certificate and no signing under way. The last condition keeps a second
    // click from starting another signing on top of the first.
    sign_->setEnabled(signing.selectedFilePath && certificate && !signing.isLoading);

    progress_->setVisible(signing.isLoading);
    progressText_->setVisible(signing.isLoading);
    if (signing.isLoading) {
        // Adding 0.5 before the cut rounds to the nearest percent: 0.256 gives 26.1 and so 26,
        // while 0.004 gives 0.9 and so 0.
        const int percent = static_cast<int>(signing.progress * 100 + 0.5);
        if (percent > 0) {
            progress_->setRange(0, 100);
            progress_->setValue(percent);
        } else {
            // A range from 0 to 0 turns the bar into a moving busy indicator, so the wait before
            // the first percent does not look like a standstill. The branch above sets the range
            // back once there is something to show.
            progress_->setRange(0, 0);
        }
        QString text = qtTrId("signingInProgress") + QStringLiteral(" %1%").arg(percent);
        if (signing.isBatch()) {
            const auto current = std::find_if(signing.batch.begin(), signing.batch.end(), [](const app::BatchFile &f) {
                return f.status == app::BatchFile::Status::signing;
            });
            // Counts from 1 for the reader: the third of five files has index 2 and shows 3. When
            // no file is being signed at this moment, find_if() returns the end and the sum would
            // be 6, so min() holds it at 5.
            const auto number = std::min<std::ptrdiff_t>(current - signing.batch.begin() + 1,
                                                         static_cast<std::ptrdiff_t>(signing.batch.size()));
            text = qtTrId("signBatchProgress").arg(number).arg(signing.batch.size()).arg(percent);
        }
        // With a keypad the prompt stands in place of the percentage for the whole signing; the
        // bar above still moves.
        progressText_->setText(pinPadWaiting_ ? qtTrId("pinPadPrompt") : text);
    } else {
        // The flag belongs to one signing. Clearing it as soon as nothing runs keeps the keypad
        // prompt out of the next one.
        pinPadWaiting_ = false;
    }

    if (signing.result) {
        outcome_->setContent(qtTrId("signSuccess"),
                             qtTrId("signOutput").arg(QString::fromStdString(signing.result->outputPath)),
                             QStringLiteral("\u2713"), StatusType::success);
        outcome_->show();
    } else if (signing.error) {
        outcome_->setContent(qtTrId("commonError"), engineText(signing.errorSaid, *signing.error), QStringLiteral("!"),
                             StatusType::error);
        outcome_->show();
    } else {
        // Also takes away a warning that startSigning() had put on the card, once any state
        // changes.
        outcome_->hide();
    }
    renderBatch(signing);
}

// Keeps batchLines_ and batchMarks_ parallel to signing.batch: index i means the same file in all
// three. The lines are rebuilt or reused first, and only then filled by index.
void SignScreen::renderBatch(const app::SigningState &signing) {
    using Status = app::BatchFile::Status;
    const auto &files = signing.batch;
    batchBox_->setVisible(signing.isBatch());
    // The lines are made once per choice of files and updated in place: a batch of hundreds of
    // files redraws on every percent of progress.
    bool sameFiles = batchLines_.size() == files.size();
    for (std::size_t i = 0; sameFiles && i < files.size(); ++i) {
        sameFiles = batchLines_[i]->property("path").toString() == QString::fromStdString(files[i].path);
    }
    if (!sameFiles) {
        // Layout and both lists are emptied together, so that the lists hold no pointer to a line
        // taken out of the layout.
        clearLayout(batchBox_->layout());
        batchLines_.clear();
        batchMarks_.clear();
        for (const auto &file : files) {
            auto *line = new LineCard(batchBox_);
            // The path is kept on the widget as the key for the comparison above, because the
            // visible texts change with the status.
            line->setProperty("path", QString::fromStdString(file.path));
            auto *mark = new QLabel(line);
            mark->setObjectName("checkRowMark");
            line->addTrailing(mark);
            batchBox_->layout()->addWidget(line);
            batchLines_.push_back(line);
            batchMarks_.push_back(mark);
        }
    }
    std::size_t signedCount = 0;
    // Files that were chosen but not yet signed are still waiting, and each of those clears this
    // flag below. A fresh choice therefore shows no summary, although nothing is running.
    bool ended = !files.empty() && !signing.isLoading;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto &file = files[i];
        QString detail = QString::fromStdString(file.path);
        QString mark = QStringLiteral("•");
        // One word serves twice: as the property that a style sheet can select on, and as the key
        // for the spoken name of the mark.
        const char *outcome = "no";
        switch (file.status) {
            case Status::waiting: ended = false; break;
            case Status::signing: mark = QStringLiteral("…"); break;
            case Status::signed_:
                ++signedCount;
                detail = qtTrId("signOutput").arg(QString::fromStdString(file.outputPath.value_or("")));
                mark = QStringLiteral("✓");
                outcome = "ok";
                break;
            case Status::failed:
                detail = engineText(file.errorSaid, file.error.value_or(""));
                mark = QStringLiteral("✕");
                outcome = "fail";
                break;
        }
        batchLines_[i]->setTexts(QString::fromStdString(file.name), detail);
        auto *label = batchMarks_[i];
        label->setText(mark);
        // A screen reader would make little of a bare tick or cross, so the mark gets a word. The
        // comparison goes through string_view to compare the characters and not the pointers.
        label->setAccessibleName(outcome == std::string_view("ok")     ? qtTrId("okShort")
                                 : outcome == std::string_view("fail") ? qtTrId("failShort")
                                                                       : QString());
        // Qt does not restyle a widget when one of its properties changes; unpolish and polish
        // force it. That costs time, so it happens only when the outcome differs. A new mark has
        // no property yet, reads as empty and so gets its first style here.
        if (label->property("outcome").toString() != QLatin1String(outcome)) {
            label->setProperty("outcome", outcome);
            label->style()->unpolish(label);
            label->style()->polish(label);
        }
    }
    batchSummary_->setVisible(ended);
    if (ended) {
        // Of three files, three signed is a success, none an error, and one or two a warning. The
        // first test cannot match on 0 of 0, because an empty batch never counts as ended.
        const auto status = signedCount == files.size() ? StatusType::success
                            : signedCount == 0          ? StatusType::error
                                                        : StatusType::warning;
        batchSummary_->setContent(qtTrId("signBatchDone").arg(signedCount).arg(files.size()), QString(),
                                  status == StatusType::success ? QStringLiteral("✓") : QStringLiteral("!"), status);
    }
}

}  // namespace tavrel::ui
