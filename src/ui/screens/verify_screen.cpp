/*
 * Turns the verification state into a page where the person picks or drops files, sets a type and
 * a moment, starts the check and reads the outcome. Control runs in a circle: widget handlers pass
 * choices to state_.verification, its changes call render(), and render() sets the widgets from
 * one snapshot of that state. The widgets therefore hold no truth of their own, and a new control
 * needs both a handler that writes the state and a line in render() that reads it back. ResultCard
 * builds the display of one report from scratch, using the small row helpers at the top.
 */
#include "ui/screens/verify_screen.hpp"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QMimeData>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/qt_bridge.hpp"
#include "ui/theme.hpp"

namespace tavrel::ui {

namespace {

using core::SignatureType;
using core::StatusType;
using core::VerificationStatus;

// Picks the colour group of a verdict. The switch has no default, so a compiler that checks enum
// switches can point out a new status; until it is handled here, it shows as a warning.
StatusType statusType(VerificationStatus status) {
    switch (status) {
        case VerificationStatus::valid: return StatusType::success;
        case VerificationStatus::invalid:
        case VerificationStatus::error: return StatusType::error;
        case VerificationStatus::indeterminate: break;
    }
    return StatusType::warning;
}

// Invalid and error share a colour in statusType(), so the glyph is what tells them apart at a
// glance.
QString statusGlyph(VerificationStatus status) {
    switch (status) {
        case VerificationStatus::valid: return QStringLiteral("\u2714");
        case VerificationStatus::invalid: return QStringLiteral("\u2716");
        case VerificationStatus::error: return QStringLiteral("!");
        case VerificationStatus::indeterminate: break;
    }
    return QStringLiteral("?");
}

// The verdict in the person's words.
QString verdictTitle(VerificationStatus status) {
    // The fallback here is the error title, unlike the two helpers above, where indeterminate is
    // the fallback.
    switch (status) {
        case VerificationStatus::valid: return qtTrId("verdictValid");
        case VerificationStatus::invalid: return qtTrId("verdictInvalid");
        case VerificationStatus::indeterminate: return qtTrId("verdictIndeterminate");
        case VerificationStatus::error: break;
    }
    return qtTrId("verifyError");
}

// "INDETERMINATE · NO_CERTIFICATE_CHAIN_FOUND": the standard's names, for those who know them.
QString indicationNames(const core::SignatureReport &report) {
    // Both names are shown untranslated. Without a sub-indication the separator is left out too,
    // so the text never ends in a dangling dot.
    QString text = qs(std::string(core::name(report.indication)));
    if (report.subIndication) text += QStringLiteral(" · ") + qs(std::string(core::name(*report.subIndication)));
    return text;
}

// Milliseconds since the epoch name the same instant in each time zone, so the local time typed in
// the field needs no conversion of its own.
core::DateTime fromQt(const QDateTime &time) {
    return core::DateTime(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// The result is in local time, which is what the as-of field shows; anything finer than a
// millisecond is cut off.
QDateTime toQt(core::DateTime time) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

QLabel *label(const QString &text, const char *objectName, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(objectName);
    // Subjects, paths and engine messages pass through here. With Qt's automatic format, a name
    // holding something like <b> could be drawn as markup; plain text shows it character by
    // character.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// A check line: a mark and the outcome on the right. A missing timestamp is no failure, so it is
// grey rather than red.
QWidget *checkRow(const QString &name, bool ok, bool optional, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto *mark = label(ok ? QStringLiteral("\u2714") : QStringLiteral("\u2716"), "checkRowMark", row);
    // A passed check gives "ok" whether optional or not; a failed one gives "no" if optional and
    // "fail" otherwise. Set the property before the label is first shown, because a style sheet
    // reads it when the widget is polished.
    mark->setProperty("outcome", ok ? "ok" : optional ? "no" : "fail");
    layout->addWidget(mark);
    layout->addWidget(label(name, "checkRowName", row), 1);
    auto *value = label(ok         ? qtTrId("okShort")
                        : optional ? qtTrId("noShort")
                                   : qtTrId("failShort"),
                        "checkRowValue", row);
    // Copied from the mark, so that the two ends of the row can't disagree.
    value->setProperty("outcome", mark->property("outcome"));
    layout->addWidget(value);
    return row;
}

QWidget *messageRow(const QString &text, bool error, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 1, 0, 1);
    auto *mark = label(error ? QStringLiteral("\u2716") : QStringLiteral("\u26A0"), "messageMark", row);
    mark->setProperty("outcome", error ? "fail" : "warn");
    layout->addWidget(mark, 0, Qt::AlignTop);
    layout->addWidget(label(text, "messageText", row), 1);
    return row;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setObjectName("divider");
    line->setFixedHeight(1);
    return line;
}

// Expects a button made by chooser(): the two labels are found by object name and used without a
// null check, so the names must stay the same in both functions.
void setChooser(QPushButton *chooser, bool chosen, const QString &text) {
    auto *icon = chooser->findChild<QLabel *>("chooserIcon");
    auto *caption = chooser->findChild<QLabel *>("chooserText");
    icon->setText(chosen ? QStringLiteral("\u2714") : QStringLiteral("+"));
    icon->setProperty("chosen", chosen);
    caption->setProperty("chosen", chosen);
    // A long path loses its middle, so the folder's start and the file's name both stay readable.
    const int room = std::max(80, chooser->width() - 80);
    // The 80 pixels taken off cover the margins and spacing from chooser() (16 + 16 + 12 = 44) and
    // leave 36 for the icon. A 500 pixel button gives the text 420; a 100 pixel one would give 20,
    // so the lower limit of 80 applies.
    caption->setText(caption->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    caption->setToolTip(chosen ? text : QString());
    // The button has no text of its own, so a screen reader gets the full, unshortened text from
    // here.
    chooser->setAccessibleName(text);
    // Qt doesn't evaluate style sheet selectors again when a dynamic property changes. Without
    // this the labels would keep the look of the earlier "chosen" value.
    for (QWidget *w : {static_cast<QWidget *>(icon), static_cast<QWidget *>(caption)}) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
}

// Builds the button empty; setChooser() fills in the icon and text. Two labels are used so that
// each can be styled, and the caption shortened, separately.
QPushButton *chooser(QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setObjectName("fileChooser");
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(52);
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto *icon = new QLabel(button);
    icon->setObjectName("chooserIcon");
    auto *text = new QLabel(button);
    text->setObjectName("chooserText");
    // The labels cover much of the button; this lets clicks and hovering reach the button beneath
    // them.
    for (QLabel *l : {icon, text}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    row->addWidget(text, 1);
    return button;
}

}  // namespace

ResultCard::ResultCard(QWidget *parent) : QFrame(parent) {
    setObjectName("resultCard");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 18, 20, 18);
    column_->setSpacing(6);
}

// Replaces whatever the card showed before, so it may be called again on the same card. Parts of
// the report that are absent are skipped together with their header, which is what hasSection()
// relies on.
void ResultCard::setReport(const core::SignatureReport &report, const QString &message) {
    clearLayout(column_);
    const auto tint = theme::statusColor(statusType(report.status));
    // The shared sheet is written for an object named statusCard. Renaming the selector makes it
    // match this frame; the replaced name must equal the one set in the constructor.
    setStyleSheet(theme::statusCardSheet(tint).replace(QLatin1String("#statusCard"), QLatin1String("#resultCard")));

    auto *head = new QHBoxLayout;
    head->setSpacing(14);
    auto *icon = label(statusGlyph(report.status), "statusIcon", this);
    icon->setFixedSize(52, 52);
    icon->setAlignment(Qt::AlignCenter);
    icon->setWordWrap(false);
    head->addWidget(icon, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(verdictTitle(report.status), "statusTitle", this));
    titles->addWidget(label(indicationNames(report), "indicationNames", this));
    // Why, before anything else: the reason the standard names, in the person's language.
    if (report.subIndication) {
        // NO_CERTIFICATE_CHAIN_FOUND, for example, looks up "reason_NO_CERTIFICATE_CHAIN_FOUND".
        // The id is put together at run time, so lupdate can't collect it from the source: a new
        // sub-indication needs its text added by hand, or the bare id is shown.
        const std::string key = "reason_" + std::string(core::name(*report.subIndication));
        titles->addWidget(label(qtTrId(key.c_str()), "verdictReason", this));
    }
    if (!message.isEmpty()) titles->addWidget(label(message, "statusCardSubtitle", this));
    // scopeSaid runs parallel to scope by index but may be shorter or hold entries with an empty
    // id. In both cases engineText() gets no structured message, just the plain scope text.
    for (std::size_t i = 0; i < report.scope.size(); ++i) {
        const auto said = i < report.scopeSaid.size() && !report.scopeSaid[i].id.empty()
                              ? std::optional(report.scopeSaid[i])
                              : std::nullopt;
        titles->addWidget(
            label(qtTrId("verifyCovers").arg(engineText(said, report.scope[i])), "statusCardSubtitle", this));
    }
    head->addLayout(titles, 1);
    column_->addLayout(head);
    column_->addSpacing(6);

    column_->addWidget(checkRow(qtTrId("checkSignatureIntegrity"), report.signatureValid, false, this));
    column_->addWidget(checkRow(qtTrId("checkCertificateTrusted"), report.certificateValid, false, this));
    // The one check marked optional: without a timestamp the row reads "no" instead of "failed".
    column_->addWidget(checkRow(qtTrId("checkTimestamped"), report.hasTimestamp, true, this));

    if (report.signer) {
        const auto &c = *report.signer;
        column_->addSpacing(8);
        column_->addWidget(new SectionHeader(qtTrId("signerCertificateHeader"), this));
        column_->addWidget(new InfoRow(qtTrId("certSubject"), qs(c.subject), false, this));
        column_->addWidget(new InfoRow(qtTrId("certIssuer"), qs(c.issuer), false, this));
        column_->addWidget(new InfoRow(qtTrId("verifySerial"), qs(c.serialNumber), true, this));
        column_->addWidget(new InfoRow(qtTrId("certValidFrom"),
                                       localTimeText(c.notBefore, QStringLiteral("dd MMM yyyy")) +
                                           QStringLiteral(" \u2192 ") +
                                           localTimeText(c.notAfter, QStringLiteral("dd MMM yyyy")),
                                       false, this));
        // A key size of 0 means none is known, and the name stands alone; "RSA" with 2048 reads
        // "RSA 2048".
        column_->addWidget(new InfoRow(
            qtTrId("certAlgorithm"),
            c.keySize > 0 ? qs(c.keyAlgorithm) + ' ' + QString::number(c.keySize) : qs(c.keyAlgorithm), false, this));
        if (!c.keyUsages.empty()) {
            QStringList usages;
            for (const auto &u : c.keyUsages) usages << qs(u);
            column_->addWidget(new InfoRow(qtTrId("certKeyUsage"), usages.join(QStringLiteral(", ")), false, this));
        }
        column_->addWidget(new InfoRow(qtTrId("certThumbprint"), qs(c.thumbprint), true, this));
    }
    if (report.level) {
        column_->addWidget(
            new InfoRow(qtTrId("signatureLevelLabel"), qs(std::string(core::label(*report.level))), false, this));
    }
    if (report.signingTime) {
        column_->addWidget(new InfoRow(qtTrId("signingTimeLabel"),
                                       localTimeText(*report.signingTime, QStringLiteral("dd MMM yyyy HH:mm:ss")),
                                       false, this));
    }
    if (report.chain) {
        const auto &chain = *report.chain;
        column_->addSpacing(4);
        column_->addWidget(divider(this));
        auto *chainHead = new QHBoxLayout;
        chainHead->addWidget(new SectionHeader(qtTrId("certificateChainHeader"), this));
        chainHead->addStretch(1);
        // A trusted chain may come without a named anchor; a general wording then takes the place
        // of the name.
        auto *badge =
            label(chain.isTrusted
                      ? qtTrId("anchoredTo").arg(chain.trustAnchor ? qs(*chain.trustAnchor) : qtTrId("trustedAnchor"))
                      : qtTrId("untrustedLabel"),
                  "chainBadge", this);
        badge->setWordWrap(false);
        badge->setProperty("trusted", chain.isTrusted);
        chainHead->addWidget(badge);
        column_->addLayout(chainHead);
        // Completeness is reported apart from trust, so this line can appear under either badge.
        if (!chain.isComplete) column_->addWidget(label(qtTrId("chainIncomplete"), "chainIncomplete", this));
        // Numbers start at 1 and follow the order of the report's list; nothing is sorted here.
        int position = 1;
        for (const auto &c : chain.certificates) {
            auto *entry = new QHBoxLayout;
            entry->setSpacing(10);
            auto *number = label(QString::number(position++), "chainNumber", this);
            number->setFixedSize(24, 24);
            number->setAlignment(Qt::AlignCenter);
            number->setWordWrap(false);
            entry->addWidget(number, 0, Qt::AlignTop);
            auto *names = new QVBoxLayout;
            names->setSpacing(0);
            names->addWidget(label(qs(c.subjectCN()), "chainSubject", this));
            names->addWidget(label(qtTrId("issuedBy").arg(qs(c.issuerCN())), "chainIssuer", this));
            entry->addLayout(names, 1);
            column_->addLayout(entry);
        }
    }
    if (!report.errors.empty()) {
        column_->addSpacing(4);
        column_->addWidget(divider(this));
        column_->addWidget(new SectionHeader(qtTrId("errorsHeader"), this));
        for (const auto &e : report.errors) column_->addWidget(messageRow(qs(e), true, this));
    }
    if (!report.warnings.empty()) {
        column_->addWidget(new SectionHeader(qtTrId("warningsHeader"), this));
        for (const auto &w : report.warnings) column_->addWidget(messageRow(qs(w), false, this));
    }
}

QStringList ResultCard::texts() const {
    QStringList all;
    // Searches all levels below the card, so marks, glyphs and numbers are included. The order is
    // that of the child widgets, hence of their creation: setReport() has to create its rows from
    // top to bottom for this list to match the screen.
    for (auto *l : findChildren<QLabel *>()) all << l->text();
    return all;
}

// Compares with the text on display, so the caller passes the translated header, not its id.
bool ResultCard::hasSection(const QString &header) const {
    for (auto *h : findChildren<SectionHeader *>()) {
        if (h->text() == header) return true;
    }
    return false;
}

// Creates the widgets without their texts, connects them, and leaves the wording and visibility to
// render(). The state is kept by reference and must outlive the screen.
VerifyScreen::VerifyScreen(app::AppState &state, QWidget *parent) : QWidget(parent), state_(state) {
    setObjectName("verifyScreen");
    setAcceptDrops(true);
    // The click handlers look up these members at the moment of the click, so a replacement made
    // after construction takes effect.
    pickOriginal = [this] { return QFileDialog::getOpenFileName(this, qtTrId("verifyOriginalFileHeader")); };
    pickSaveTarget = [this](const QString &suggested) {
        return QFileDialog::getSaveFileName(this, qtTrId("verifySaveSignedDocument"), suggested);
    };
    pickSignature = [this] {
        return QFileDialog::getOpenFileName(this, qtTrId("verifyDetachedHeader"), QString(),
                                            QStringLiteral("*.p7s *.sig *.xml *.cer *.der"));
    };

    page_ = StickyPageScaffold::fill(this);
    QWidget *body = page_->body();
    auto *column = page_->column();
    reset_ = page_->addHeaderButton();

    typeHeader_ = new SectionHeader(body);
    column->addWidget(typeHeader_);
    // The first callback fixes a type by hand, the second hands the choice back to detection.
    typeChips_ =
        new SignatureTypeChips([this](core::SignatureType type) { state_.verification.setSignatureType(type); }, body,
                               [this] { state_.verification.chooseAutomaticType(); });
    column->addWidget(typeChips_);
    column->addSpacing(8);
    originalHeader_ = new SectionHeader(body);
    original_ = chooser(body);
    signatureHeader_ = new SectionHeader(body);
    signature_ = chooser(body);
    column->addWidget(originalHeader_);
    column->addWidget(original_);
    column->addSpacing(8);
    column->addWidget(signatureHeader_);
    column->addWidget(signature_);
    // Lets eventFilter() see the resizes of both choosers, which shorten their paths to the width
    // they have.
    original_->installEventFilter(this);
    signature_->installEventFilter(this);
    column->addSpacing(8);
    // An old document whose certificate has expired since is judged as of a moment of the past.
    auto *asOfRow = new QHBoxLayout;
    asOfRow->setSpacing(12);
    asOf_ = new QCheckBox(body);
    asOf_->setObjectName("settingSwitch");
    asOfTime_ = new QDateTimeEdit(body);
    asOfTime_->setObjectName("asOfTime");
    asOfTime_->setCalendarPopup(true);
    asOfTime_->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
    // Starting from the present gives the switch a usable moment the first time it is turned on.
    asOfTime_->setDateTime(QDateTime::currentDateTime());
    asOfRow->addWidget(asOf_);
    asOfRow->addWidget(asOfTime_);
    asOfRow->addStretch(1);
    column->addLayout(asOfRow);
    asOfHint_ = new QLabel(body);
    asOfHint_->setObjectName("infoLabel");
    asOfHint_->setWordWrap(true);
    column->addWidget(asOfHint_);
    column->addSpacing(12);
    verify_ = new QPushButton(body);
    verify_->setObjectName("primaryAction");
    verify_->setCursor(Qt::PointingHandCursor);
    column->addWidget(verify_);
    busy_ = new QProgressBar(body);
    // An empty range makes Qt draw a moving bar without a percentage, as the length of the work
    // isn't known.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busyText_ = new QLabel(body);
    busyText_->setObjectName("progressText");
    column->addWidget(busy_);
    column->addWidget(busyText_);
    error_ = new StatusCard(body);
    column->addWidget(error_);
    // The cards get a container and layout of their own, so that render() can clear them without
    // touching the rest of the page.
    results_ = new QWidget(body);
    resultsColumn_ = new QVBoxLayout(results_);
    resultsColumn_->setContentsMargins(0, 4, 0, 0);
    resultsColumn_->setSpacing(12);
    column->addWidget(results_);
    // An enveloping signature carries its document: it can be saved as a file of its own.
    saveDocument_ = new QPushButton(body);
    saveDocument_->setObjectName("headerAction");
    saveDocument_->setCursor(Qt::PointingHandCursor);
    column->addWidget(saveDocument_, 0, Qt::AlignLeft);
    saved_ = new QLabel(body);
    saved_->setObjectName("filePath");
    saved_->setWordWrap(true);
    column->addWidget(saved_);
    column->addStretch(1);

    connect(reset_, &QPushButton::clicked, this, [this] { state_.verification.reset(); });
    connect(original_, &QPushButton::clicked, this, [this] {
        const QString path = pickOriginal();
        // An empty path means the dialog was cancelled; the earlier choice then stays.
        if (!path.isEmpty()) chooseOriginal(path);
    });
    connect(signature_, &QPushButton::clicked, this, [this] {
        const QString path = pickSignature();
        if (!path.isEmpty()) chooseSignature(path);
    });
    connect(verify_, &QPushButton::clicked, this, [this] { state_.verification.verify(); });
    // Turning the switch on takes the moment from the field as it stands; turning it off clears
    // the moment in the state.
    connect(asOf_, &QCheckBox::toggled, this, [this](bool on) {
        state_.verification.setValidationTime(on ? std::optional(fromQt(asOfTime_->dateTime())) : std::nullopt);
    });
    connect(asOfTime_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime &time) {
        // With the switch off, an edit stays in the field and reaches the state when the switch is
        // turned on.
        if (asOf_->isChecked()) state_.verification.setValidationTime(fromQt(time));
    });
    connect(saveDocument_, &QPushButton::clicked, this, [this] {
        const auto suggested = state_.verification.suggestedDocumentPath();
        // Without a suggested path no dialog is opened.
        if (!suggested) return;
        const QString target = pickSaveTarget(qs(*suggested));
        if (!target.isEmpty()) state_.verification.saveSignedDocument(target.toStdString());
    });

    // Belongs after the creation of the widgets, because render() uses all of them. The changed
    // value is ignored; render() fetches a fresh snapshot itself.
    auto rerender = [this](const auto &) { render(); };
    watchState(state_.verification, this, rerender);
    render();
}

void VerifyScreen::chooseOriginal(const QString &path) {
    // Made absolute, so that the stored path doesn't depend on the working directory later.
    state_.verification.setOriginalFile(QFileInfo(path).absoluteFilePath().toStdString());
}

void VerifyScreen::chooseSignature(const QString &path) {
    state_.verification.setSignatureFile(QFileInfo(path).absoluteFilePath().toStdString());
}

QList<ResultCard *> VerifyScreen::resultCards() const {
    QList<ResultCard *> cards;
    for (int i = 0; i < resultsColumn_->count(); ++i) {
        // Items without a widget, such as spacers, give null here, and the cast then fails
        // harmlessly.
        if (auto *card = dynamic_cast<ResultCard *>(resultsColumn_->itemAt(i)->widget())) cards << card;
    }
    return cards;
}

void VerifyScreen::changeEvent(QEvent *event) {
    // Texts are looked up when they are set, so a new language needs a full render, which also
    // rebuilds the result cards.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

bool VerifyScreen::eventFilter(QObject *watched, QEvent *event) {
    // Qt has already applied the new size when it delivers this event, so setChooser() reads the
    // current width. The event is passed on, and the button still handles its own resize.
    if (event->type() == QEvent::Resize && (watched == original_ || watched == signature_)) renderChoosers();
    return QWidget::eventFilter(watched, event);
}

void VerifyScreen::renderChoosers() {
    const auto s = state_.verification.state();
    setChooser(original_, s.originalFilePath.has_value(),
               s.originalFilePath ? qs(*s.originalFilePath) : qtTrId("verifySelectOriginalLabel"));
    setChooser(signature_, s.signatureFilePath.has_value(),
               s.signatureFilePath ? qs(*s.signatureFilePath) : qtTrId("verifySelectDetachedLabel"));
}

void VerifyScreen::dragEnterEvent(QDragEnterEvent *event) {
    const auto urls = event->mimeData()->urls();
    // Refuses drags while a verification runs. Whether the files are local is checked later, on
    // the drop.
    if (!urls.isEmpty() && urls.size() <= 2 && !state_.verification.state().isLoading) event->acceptProposedAction();
}

// One file is the signed document; two are a document and its detached signature, told apart by
// which one has a signature's ending.
void VerifyScreen::dropEvent(QDropEvent *event) {
    const auto urls = event->mimeData()->urls();
    if (urls.isEmpty() || urls.size() > 2) return;
    // One entry that isn't a local file rejects the whole drop. The check comes before any choice
    // is stored, so a refused pair leaves neither half behind.
    for (const auto &url : urls) {
        if (!url.isLocalFile()) return;
    }
    if (urls.size() == 1) {
        chooseOriginal(urls.front().toLocalFile());
    } else {
        const auto isSignature = [](const QString &path) {
            const QString suffix = QFileInfo(path).suffix().toLower();
            return suffix == QLatin1String("p7s") || suffix == QLatin1String("sig");
        };
        QString first = urls.at(0).toLocalFile();
        QString second = urls.at(1).toLocalFile();
        // Dropping "a.p7s" and "a.pdf" in that order swaps them, making the PDF the original. If
        // both or neither have a signature's ending, the order of the drop decides.
        if (isSignature(first) && !isSignature(second)) std::swap(first, second);
        chooseOriginal(first);
        chooseSignature(second);
    }
    event->acceptProposedAction();
}

// Brings all widgets in line with one copy of the state, so that they can't show two different
// moments of it. It may run at any time and any number of times.
void VerifyScreen::render() {
    const auto s = state_.verification.state();
    page_->header()->setTexts(qtTrId("verifyTitle"), qtTrId("verifySubtitle"));
    reset_->setText(QStringLiteral("\u21BB  ") + qtTrId("commonReset"));
    reset_->setVisible(s.originalFilePath || s.signatureFilePath);
    typeHeader_->setText(qtTrId("verifySignatureTypeHeader"));
    originalHeader_->setText(qtTrId("verifyOriginalFileHeader"));
    signatureHeader_->setText(qtTrId("verifyDetachedHeader"));
    typeChips_->show(s.signatureType, !s.typeChosen);
    renderChoosers();
    {
        // Without the blockers, setChecked() would fire the toggled handler, which would write the
        // field's old time into the state before the next lines set the right one, and the change
        // would call render() again. The braces end the silence, so the person's own edits are
        // heard afterwards.
        const QSignalBlocker quietSwitch(asOf_);
        const QSignalBlocker quietTime(asOfTime_);
        asOf_->setText(qtTrId("verifyAsOf"));
        asOf_->setChecked(s.validationTime.has_value());
        // With no moment in the state the field keeps its last value, which is then offered again
        // when the switch is turned back on.
        if (s.validationTime) asOfTime_->setDateTime(toQt(*s.validationTime));
        asOfTime_->setEnabled(s.validationTime.has_value() && !s.isLoading);
        asOfTime_->setAccessibleName(qtTrId("verifyAsOf"));
        asOf_->setEnabled(!s.isLoading);
    }
    asOfHint_->setText(qtTrId("verifyAsOfHint"));
    verify_->setText(QStringLiteral("\u2713  ") + (s.isLoading ? qtTrId("verifyVerifying") : qtTrId("navVerify")));
    // The visible text carries a symbol and changes during the work; the accessible name stays
    // constant.
    verify_->setAccessibleName(qtTrId("navVerify"));
    // One file of either kind is enough to start, and a second start is blocked while one is
    // running.
    verify_->setEnabled((s.originalFilePath || s.signatureFilePath) && !s.isLoading);
    busy_->setVisible(s.isLoading);
    busyText_->setVisible(s.isLoading);
    busyText_->setText(qtTrId("verifyParsingMessage"));

    // Cards are rebuilt on each render, so pointers from an earlier resultCards() call must not be
    // kept.
    clearLayout(resultsColumn_);
    error_->setVisible(false);
    if (s.result) {
        const auto &r = *s.result;
        // Several signatures get a card each, headed by its label. With one or none, a single card
        // shows the result as a whole, so a document without signatures still gets a verdict.
        if (r.signatures.size() > 1) {
            for (const auto &report : r.signatures) {
                auto *card = new ResultCard(results_);
                card->setReport(report, qs(report.label));
                resultsColumn_->addWidget(card);
            }
        } else {
            // The title says the verdict in the person's words: the engine's sentence would repeat it.
            auto *card = new ResultCard(results_);
            card->setReport(r.asReport(), QString());
            resultsColumn_->addWidget(card);
        }
    }
    // Independent of the result above: if the state holds both, the error card and the result
    // cards are shown together.
    if (s.error) {
        error_->setContent(qtTrId("verifyError"), qs(*s.error), QStringLiteral("!"), StatusType::error);
        error_->setVisible(true);
    }
    results_->setVisible(resultsColumn_->count() > 0);
    saveDocument_->setText(QStringLiteral("\u2193  ") + qtTrId("verifySaveSignedDocument"));
    // Offered when the result has an enclosing signature, and hidden while a new verification
    // runs.
    saveDocument_->setVisible(s.result && s.result->enclosingSignature && !s.isLoading);
    saved_->setText(s.savedDocument ? qtTrId("verifySavedTo").arg(qs(*s.savedDocument)) : QString());
    saved_->setVisible(s.savedDocument.has_value());
}

}  // namespace tavrel::ui
