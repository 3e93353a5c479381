/*
 * Shows token certificates and trusted CA certificates in two tabs, narrowed by one search text.
 * State changes, typing and language changes all lead to `render()`, which reads the current
 * states and rebuilds both columns from scratch. `loadAll()` starts the loading, on the first
 * show, on the refresh button or on a retry; the results come back through the watched state
 * holders. A click on a token card passes its certificate to the certificate state, whose next
 * publication redraws the selection. The `AppState` must outlive the screen, since the listeners
 * are removed from it when the screen is destroyed.
 */
#include "ui/screens/certificate_list_screen.hpp"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>

#include "ui/qt_bridge.hpp"

namespace tavrel::ui {

namespace {

using core::StatusType;

// Matches when the lower-cased search text occurs anywhere in one of the four fields, so "ab1"
// finds the serial number "00AB12". The text is not trimmed or split into words: "ann lee" needs
// exactly that sequence within a single field. An empty search keeps every certificate.
bool matches(const core::CertificateInfo &c, const QString &search) {
    if (search.isEmpty()) return true;
    const QString needle = search.toLower();
    for (const auto &field : {c.subjectCN(), c.issuerCN(), c.subject, c.serialNumber}) {
        if (qs(field).toLower().contains(needle)) return true;
    }
    return false;
}

// Builds the message that stands in for a list. An error becomes a `StatusCard`, with a retry
// button only when `retry` is set; any other status becomes an `EmptyState`, which ignores
// `retry`. Both carry their text in the "notice" property, which is how `noticeOf()` tells them
// from certificate cards and progress bars.
QWidget *notice(const QString &title, const QString &subtitle, StatusType status, QWidget *parent,
                std::function<void()> retry = {}) {
    if (status == StatusType::error) {
        auto *card = new StatusCard(parent);
        card->setContent(title, subtitle, QStringLiteral("!"), status, retry ? qtTrId("commonRetry") : QString());
        if (retry) QObject::connect(card, &StatusCard::actionTriggered, card, retry);
        card->setProperty("notice", title + '|' + subtitle);
        return card;
    }
    auto *empty = new EmptyState(parent);
    empty->setContent(QStringLiteral("\u2637"), title, subtitle);
    empty->setProperty("notice", title + '|' + subtitle);
    return empty;
}

// Gives the text of the first notice in the column, or an empty string when it holds cards or a
// progress bar. The stretch at the end of a column is an item without a widget, hence the null
// check.
QString noticeOf(QVBoxLayout *column) {
    for (int i = 0; i < column->count(); ++i) {
        if (auto *w = column->itemAt(i)->widget(); w && w->property("notice").isValid()) {
            return w->property("notice").toString();
        }
    }
    return {};
}

// The scroll area takes ownership of `content`. With a resizable widget the cards follow the width
// of the view instead of keeping their own size.
QWidget *scrolling(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace

// Builds the whole card, with its details present but hidden. An empty `onTap` makes a card that
// can be read and expanded but not chosen: it gets no hand cursor, no keyboard focus and no
// reaction to clicks.
CertificateCard::CertificateCard(const core::CertificateInfo &c, bool selected, bool trustedCa,
                                 std::function<void()> onTap, QWidget *parent)
    : QFrame(parent), onTap_(std::move(onTap)) {
    setObjectName("certificateCard");
    setProperty("selected", selected);
    if (onTap_) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(qs(c.subjectCN()));
        setAccessibleDescription(qs(c.issuerCN()));
    }
    const bool expired = c.isExpired();
    const bool notYet = c.isNotYetValid();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 12);
    auto *head = new QHBoxLayout;
    // The CA sign wins over the qualified one, so a qualified certificate in the trusted tab still
    // shows the CA glyph.
    auto *icon = new QLabel(trustedCa       ? QStringLiteral("\u25C8")
                            : c.isQualified ? QStringLiteral("\u2714")
                                            : QStringLiteral("\u2637"));
    icon->setObjectName("certificateIcon");
    icon->setProperty("validity", expired ? "expired" : notYet ? "notyet" : "valid");
    icon->setFixedSize(36, 36);
    icon->setAlignment(Qt::AlignCenter);
    head->addWidget(icon, 0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    auto *title = new QLabel(qs(c.subjectCN()));
    title->setObjectName("lineTitle");
    // `QLabel` guesses the format by default, and a name containing markup such as "<b>" would be
    // rendered as rich text. Plain text shows the name exactly as the certificate holds it.
    title->setTextFormat(Qt::PlainText);
    auto *issuer = new QLabel(qs(c.issuerCN()));
    issuer->setObjectName("lineDetail");
    issuer->setTextFormat(Qt::PlainText);
    names->addWidget(title);
    names->addWidget(issuer);
    head->addLayout(names, 1);
    if (trustedCa) {
        auto *ca = new QLabel(qtTrId("caBadge"));
        ca->setObjectName("countChip");
        head->addWidget(ca, 0, Qt::AlignTop);
    }
    auto *validity = new QLabel(expired  ? qtTrId("expiredLabel")
                                : notYet ? qtTrId("notYetValidLabel")
                                         : qtTrId("validLabel"));
    validity->setObjectName("chainBadge");
    validity->setProperty("trusted", !expired && !notYet);
    head->addWidget(validity, 0, Qt::AlignTop);
    expand_ = new QPushButton(QStringLiteral("\u25BE"));
    expand_->setObjectName("headerAction");
    expand_->setAccessibleName(qs(c.subjectCN()));
    head->addWidget(expand_, 0, Qt::AlignTop);
    column->addLayout(head);

    details_ = new QWidget(this);
    auto *rows = new QVBoxLayout(details_);
    rows->setContentsMargins(0, 8, 0, 0);
    rows->addWidget(new InfoRow(qtTrId("certSubject"), qs(c.subject)));
    rows->addWidget(new InfoRow(qtTrId("certIssuer"), qs(c.issuer)));
    rows->addWidget(new InfoRow(qtTrId("serialNumber"), qs(c.serialNumber), true));
    rows->addWidget(
        new InfoRow(qtTrId("certValidFrom"), localTimeText(c.notBefore, QStringLiteral("dd MMM yyyy HH:mm"))));
    rows->addWidget(new InfoRow(qtTrId("certValidTo"), localTimeText(c.notAfter, QStringLiteral("dd MMM yyyy HH:mm"))));
    // The size is added only when it is known: "RSA" with 2048 reads "RSA 2048", while a size of 0
    // is left out and not shown as a number.
    rows->addWidget(new InfoRow(qtTrId("certAlgorithm"), c.keySize >= 1
                                                             ? qs(c.keyAlgorithm) + ' ' + QString::number(c.keySize)
                                                             : qs(c.keyAlgorithm) + ' '));
    if (!c.keyUsages.empty()) {
        QStringList usages;
        for (const auto &u : c.keyUsages) usages << qs(u);
        rows->addWidget(new InfoRow(qtTrId("certKeyUsage"), usages.join(QStringLiteral(", "))));
    }
    rows->addWidget(new InfoRow(qtTrId("certThumbprint"), qs(c.thumbprint), true));
    if (c.isQualified) {
        auto *qualified = new StatusCard(details_);
        qualified->setContent(qtTrId("qualifiedCertificate"), {}, QStringLiteral("\u2714"), StatusType::success);
        rows->addWidget(qualified);
    }
    details_->hide();
    column->addWidget(details_);
    // Uses `isHidden()`, the card's own setting, because `isVisible()` is also false while a
    // parent is not shown. The arrow is chosen after the switch: down when closed, up when open.
    // The button consumes its own left click, so expanding a card does not choose it.
    connect(expand_, &QPushButton::clicked, this, [this] {
        details_->setVisible(details_->isHidden());
        expand_->setText(details_->isHidden() ? QStringLiteral("\u25BE") : QStringLiteral("\u25B4"));
    });
}

// The callback may lead to a `render()` that replaces this card. `watchState()` queues that call,
// so the card still exists when the base handler runs afterwards.
void CertificateCard::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && onTap_) onTap_();
    QFrame::mouseReleaseEvent(event);
}

// A key that chooses the card stops here; other keys go to the base class, so they can still reach
// the parent widgets.
void CertificateCard::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    if (onTap_ && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        onTap_();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Searches the children recursively and includes the hidden details, so the result is the same
// whether the card is open or closed. The arrow is a button and is not part of it.
QString CertificateCard::texts() const {
    QStringList all;
    for (auto *l : findChildren<QLabel *>()) all << l->text();
    return all.join('|');
}

CertificateListScreen::CertificateListScreen(app::AppState &state, QWidget *parent) : QWidget(parent), state_(state) {
    setObjectName("certificatesScreen");
    page_ = StickyPageScaffold::fill(this);
    auto *column = page_->column();
    refresh_ = page_->addHeaderButton(QStringLiteral("\u21BB"));
    search_ = new QLineEdit(page_->body());
    search_->setClearButtonEnabled(true);
    column->addWidget(search_);
    tabs_ = new QTabWidget(page_->body());
    tabs_->setObjectName("certificateTabs");
    tokenTab_ = new QWidget;
    tokenColumn_ = new QVBoxLayout(tokenTab_);
    tokenColumn_->setSpacing(8);
    trustedTab_ = new QWidget;
    trustedColumn_ = new QVBoxLayout(trustedTab_);
    trustedColumn_->setSpacing(8);
    // The captions stay empty here because `render()` sets them, with the translated name and the
    // count.
    tabs_->addTab(scrolling(tokenTab_, tabs_), QString());
    tabs_->addTab(scrolling(trustedTab_, tabs_), QString());
    tabs_->setMinimumHeight(420);
    column->addWidget(tabs_, 1);

    connect(refresh_, &QPushButton::clicked, this, &CertificateListScreen::loadAll);
    connect(search_, &QLineEdit::textChanged, this, [this] { render(); });
    // The published state is ignored on purpose: `render()` reads all the holders itself, so a
    // call that waited in the queue draws the newest state and not the one that caused it.
    auto rerender = [this](const auto &) { render(); };
    watchState(state_.tokens, this, rerender);
    watchState(state_.certificates, this, rerender);
    watchState(state_.trustedCerts, this, rerender);
    watchState(state_.container.settings(), this, rerender);
    render();
}

void CertificateListScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Loads once per screen; returning to it later keeps what is there. The timer lets the show
    // event finish first, and having the screen as its context cancels the call if the screen is
    // destroyed before then.
    if (loadedOnce_) return;
    loadedOnce_ = true;
    QTimer::singleShot(0, this, &CertificateListScreen::loadAll);
}

// Tokens are loaded only when none is known, so a refresh with a known token does not scan again.
// The selection is read after that call: if no ready token is selected by then, no certificates
// are requested in this pass.
void CertificateListScreen::loadAll() {
    state_.trustedCerts.load();
    if (state_.tokens.state().tokens.empty()) state_.tokens.loadTokens();
    const auto selected = state_.tokens.state().selectedToken;
    if (selected && selected->state == core::TokenSlotState::tokenReady) {
        state_.certificates.loadCertificates(selected->id);
    }
}

QList<CertificateCard *> CertificateListScreen::tokenCards() const {
    return tokenTab_->findChildren<CertificateCard *>();
}

QList<CertificateCard *> CertificateListScreen::trustedCards() const {
    return trustedTab_->findChildren<CertificateCard *>();
}

QString CertificateListScreen::tokenTabNotice() const {
    return noticeOf(tokenColumn_);
}

QString CertificateListScreen::trustedTabNotice() const {
    return noticeOf(trustedColumn_);
}

// Texts from `qtTrId()` are plain strings once set and do not follow a language change, so they
// have to be set again.
void CertificateListScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

// Works on copies of the states taken at the start, so both columns and the counts are drawn from
// the same data. The cards are made anew each time, which means an expanded card is closed after
// any redraw.
void CertificateListScreen::render() {
    const auto tokens = state_.tokens.state();
    const auto certificates = state_.certificates.state();
    const auto trusted = state_.trustedCerts.state();
    const bool native = state_.container.settings().state().providerType == core::ProviderType::native;
    const QString searchText = search_->text();
    page_->header()->setTexts(qtTrId("navCertificates"), qtTrId("certificatesSubtitle"));
    refresh_->setToolTip(qtTrId("commonRefresh"));
    refresh_->setAccessibleName(qtTrId("commonRefresh"));
    search_->setPlaceholderText(QStringLiteral("\u2315  ") + qtTrId("certSearchHint"));
    search_->setAccessibleName(qtTrId("certSearchHint"));
    // Adds nothing for 0 and "  (12)" for 12. The number is the total held, not how many pass the
    // search.
    const auto count = [](std::size_t n) { return n ? QStringLiteral("  (%1)").arg(n) : QString(); };
    tabs_->setTabText(0,
                      QStringLiteral("\u2301  ") + qtTrId("tokenCertsTab") + count(certificates.certificates.size()));
    tabs_->setTabText(1, QStringLiteral("\u2713  ") + qtTrId("trustedCertsTab") + count(trusted.certificates.size()));

    clearLayout(tokenColumn_);
    // The order of the cases matters: loading hides everything else, and a missing token is
    // reported before an error, so an error left from an earlier load does not show when no token
    // is selected.
    if (certificates.isLoading) {
        auto *bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        tokenColumn_->addWidget(bar);
    } else if (tokens.tokens.empty() || !tokens.selectedToken) {
        tokenColumn_->addWidget(
            native ? notice(qtTrId("noTokenConnected"), qtTrId("insertCardLoginFirst"), StatusType::info, tokenTab_)
                   : notice(qtTrId("noMockTokenLoaded"), qtTrId("goTokensTabMock"), StatusType::info, tokenTab_));
    } else if (certificates.error) {
        const QString error = qs(*certificates.error);
        // A module that refuses to list objects before a login says so in Cryptoki's words.
        const bool notReady = error.contains(QLatin1String("C_")) || error.contains(QLatin1String("0x"));
        // Such a text is replaced by the hint to log in first: an error containing "0x30" shows
        // the hint, while "Timeout" appears as it is. Either way the card offers a retry that runs
        // `loadAll()`.
        tokenColumn_->addWidget(notice(notReady ? qtTrId("tokenNotReady") : qtTrId("errorLoadingCerts"),
                                       notReady ? qtTrId("goTokensTabLoginFirst") : error, StatusType::error, tokenTab_,
                                       [this] { loadAll(); }));
    } else {
        int shown = 0;
        for (const auto &c : certificates.certificates) {
            if (!matches(c, searchText)) continue;
            const bool selected = certificates.selectedCertificate && certificates.selectedCertificate->id == c.id;
            // The certificate is captured by copy, since the state it comes from is a local of
            // `render()` and is gone by the time of a click.
            tokenColumn_->addWidget(
                new CertificateCard(c, selected, false, [this, c] { state_.certificates.selectCertificate(c); }));
            ++shown;
        }
        // Covers both an empty token and a search that matches nothing; the trusted tab below
        // tells the two apart.
        if (shown == 0) {
            tokenColumn_->addWidget(
                notice(qtTrId("noTokenCerts"), qtTrId("loginThenRefresh"), StatusType::info, tokenTab_));
        }
    }
    tokenColumn_->addStretch(1);

    clearLayout(trustedColumn_);
    // This tab does not depend on a token. Its error notice has no retry callback and so no
    // button; the refresh button in the header loads it again.
    if (trusted.isLoading) {
        auto *bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        trustedColumn_->addWidget(bar);
        trustedColumn_->addWidget(new QLabel(qtTrId("loadingTrustedCerts")));
    } else if (trusted.error) {
        trustedColumn_->addWidget(
            notice(qtTrId("errorLoadingCerts"), qs(*trusted.error), StatusType::error, trustedTab_));
    } else if (trusted.certificates.empty()) {
        trustedColumn_->addWidget(
            notice(qtTrId("noTrustedCerts"), qtTrId("addCertFilesHint"), StatusType::info, trustedTab_));
    } else {
        int shown = 0;
        for (const auto &c : trusted.certificates) {
            if (!matches(c, searchText)) continue;
            trustedColumn_->addWidget(new CertificateCard(c, false, true, {}));
            ++shown;
        }
        if (shown == 0) {
            trustedColumn_->addWidget(
                notice(qtTrId("noResults"), qtTrId("noResultsMatch").arg(searchText), StatusType::info, trustedTab_));
        }
    }
    trustedColumn_->addStretch(1);
}

}  // namespace tavrel::ui
