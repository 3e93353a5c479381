/*
 * Sums up the provider, the connected tokens and the loaded certificates on one page. The
 * constructor builds the fixed widgets once, and `render()` then fills, shows or hides them from
 * the current states; only the token cards are made anew. The first show, the refresh button and
 * the button on the token message lead to `reload()`, whose results return through the watched
 * states and cause another `render()`. The `AppState` must outlive the screen, because the
 * listeners are removed from it on destruction.
 */
#include "ui/screens/home_screen.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "ui/qt_bridge.hpp"

namespace tavrel::ui {

namespace {

using core::StatusType;

// Glyphs of the bundled DejaVu fonts, so the cards need no image files.
const QString kUsbIcon = QStringLiteral("\u2301");
const QString kDeveloperIcon = QStringLiteral("</>");
const QString kLibraryIcon = QStringLiteral("\u2699");
const QString kErrorIcon = QStringLiteral("!");
const QString kWarningIcon = QStringLiteral("\u26A0");
const QString kCertificateIcon = QStringLiteral("\u2713");
const QString kInfoIcon = QStringLiteral("i");

// Starts hidden; `render()` shows it while the matching state is loading.
QProgressBar *spinner(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);  // no value: runs until hidden
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    bar->hide();
    return bar;
}

// Builds one card from a token's data as it is now. The card does not follow later changes:
// `render()` replaces it when the token state is published again.
QWidget *tokenCard(const core::TokenInfo &token, QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName("tokenCard");
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(14);
    auto *icon = new QLabel(kUsbIcon, card);
    icon->setObjectName("statusIcon");
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setProperty("status", "info");
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    // A slot without a label (a reader's free slot) still reads as something.
    auto *label = new QLabel(token.label.empty() ? qtTrId("unknownToken") : QString::fromStdString(token.label), card);
    label->setObjectName("tokenLabel");
    auto *maker = new QLabel(QString::fromStdString(token.manufacturer + " \u2022 " + token.model), card);
    maker->setObjectName("tokenDetail");
    auto *serial =
        new QLabel(QStringLiteral("S/N: ") + (token.serialNumber.empty() ? QStringLiteral("\u2014")
                                                                         : QString::fromStdString(token.serialNumber)),
                   card);
    serial->setObjectName("tokenDetail");
    texts->addWidget(label);
    texts->addWidget(maker);
    texts->addWidget(serial);
    row->addLayout(texts, 1);
    // A reader's free slot is there but cannot sign until someone initialises a token in it.
    auto *badge = new QLabel(token.tokenInitialized ? qtTrId("commonConnected") : qtTrId("tokenNotInitialized"), card);
    // The name comes from the same flag as the caption, so the badge's identity and its text
    // cannot disagree.
    badge->setObjectName(token.tokenInitialized ? "connectedBadge" : "notInitializedBadge");
    row->addWidget(badge, 0, Qt::AlignVCenter);
    return card;
}

}  // namespace

HomeScreen::HomeScreen(app::AppState &state, QWidget *parent) : QWidget(parent), state_(state) {
    setObjectName("homeScreen");
    auto *page = StickyPageScaffold::fill(this);
    header_ = page->header();
    QWidget *body = page->body();
    QVBoxLayout *column = page->column();

    providerHeader_ = new SectionHeader(body);
    providerCard_ = new StatusCard(body);
    libraryCard_ = new StatusCard(body);
    column->addWidget(providerHeader_);
    column->addWidget(providerCard_);
    column->addWidget(libraryCard_);
    column->addSpacing(14);

    auto *tokenRow = new QHBoxLayout;
    tokenHeader_ = new SectionHeader(body);
    refresh_ = new QPushButton(QStringLiteral("\u21BB"), body);
    refresh_->setObjectName("refreshButton");
    refresh_->setCursor(Qt::PointingHandCursor);
    tokenRow->addWidget(tokenHeader_);
    tokenRow->addStretch(1);
    tokenRow->addWidget(refresh_);
    column->addLayout(tokenRow);
    tokenSpinner_ = spinner(body);
    column->addWidget(tokenSpinner_);
    tokenCard_ = new StatusCard(body);
    column->addWidget(tokenCard_);
    // The token cards have a container and layout of their own, so clearing them leaves the
    // headers and cards around them untouched.
    tokenList_ = new QWidget(body);
    tokenListLayout_ = new QVBoxLayout(tokenList_);
    tokenListLayout_->setContentsMargins(0, 0, 0, 0);
    tokenListLayout_->setSpacing(8);
    column->addWidget(tokenList_);
    column->addSpacing(14);

    certificateHeader_ = new SectionHeader(body);
    column->addWidget(certificateHeader_);
    certificateSpinner_ = spinner(body);
    column->addWidget(certificateSpinner_);
    certificateCard_ = new StatusCard(body);
    column->addWidget(certificateCard_);
    column->addStretch(1);

    connect(refresh_, &QPushButton::clicked, this, &HomeScreen::reload);
    // The same button serves two messages: it reads as a retry after an error and as a refresh
    // when no token was found. Both start a full `reload()`.
    connect(tokenCard_, &StatusCard::actionTriggered, this, &HomeScreen::reload);

    // `watchState()` queues these calls on the screen's thread, so a state published from a worker
    // thread never touches the widgets directly. The state passed in is ignored because `render()`
    // combines several holders.
    auto rerender = [this](const auto &) { render(); };
    watchState(state_.tokens, this, rerender);
    watchState(state_.certificates, this, rerender);
    watchState(state_.container.settings(), this, rerender);
    render();
}

void HomeScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only the first show starts a scan; coming back to the screen later shows the known state
    // until someone refreshes.
    if (loadedOnce_) return;
    loadedOnce_ = true;
    // After the first frame, so the window paints before the first token scan starts.
    QTimer::singleShot(0, this, &HomeScreen::reload);
}

// Settings come first, so the scan starts with the stored provider and library path where they
// could be read. The scan stands outside the `try` and runs after a failure as well. The exception
// has to stop here because Qt does not support exceptions leaving a slot.
void HomeScreen::reload() {
    try {
        state_.container.settings().loadIfNeeded();
    } catch (...) {
        // The settings holder keeps its defaults; the token scan below reports what it finds.
    }
    state_.tokens.loadTokens();
}

// Gives the cards in the order of the token list. The pointers are good only until the next
// `render()`, which rebuilds them.
QList<QWidget *> HomeScreen::tokenCards() const {
    QList<QWidget *> cards;
    for (int i = 0; i < tokenListLayout_->count(); ++i) {
        if (auto *w = tokenListLayout_->itemAt(i)->widget()) cards.append(w);
    }
    return cards;
}

// The labels hold finished strings, so a new language shows only after they are set again.
void HomeScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

// Can run at any time on the GUI thread and in any state, as it sets the visibility and content of
// each part and relies on nothing from the previous run.
void HomeScreen::render() {
    const auto settings = state_.container.settings().state();
    const auto tokens = state_.tokens.state();
    const auto certificates = state_.certificates.state();
    const bool native = settings.providerType == core::ProviderType::native;

    header_->setTexts(qtTrId("welcome"), QStringLiteral("Tavrel \u2014 ") + qtTrId("appTagline"));
    providerHeader_->setText(qtTrId("providerStatus"));
    tokenHeader_->setText(qtTrId("tokenStatusHeader"));
    certificateHeader_->setText(qtTrId("certificateStatusHeader"));
    refresh_->setToolTip(qtTrId("commonRefresh"));
    refresh_->setAccessibleName(qtTrId("commonRefresh"));

    if (native) {
        providerCard_->setContent(qtTrId("activeProvider"), qtTrId("nativeProviderTitle"), kUsbIcon, StatusType::info);
    } else {
        providerCard_->setContent(qtTrId("activeProvider"), qtTrId("mockProviderTitle"), kDeveloperIcon,
                                  StatusType::warning);
    }
    // A library matters to the native provider alone, so the card is hidden for the other one. Its
    // content is set in both cases, which keeps it correct when the provider changes.
    libraryCard_->setVisible(native);
    const auto &path = settings.pkcs11LibraryPath;
    // An empty path counts as not configured, the same as no path at all.
    if (path && !path->empty()) {
        libraryCard_->setContent(qtTrId("pkcs11LibraryHeader"), QString::fromStdString(*path), kLibraryIcon,
                                 StatusType::success);
    } else {
        libraryCard_->setContent(qtTrId("pkcs11LibraryHeader"), qtTrId("pkcs11NotConfigured"), kLibraryIcon,
                                 StatusType::error);
    }

    // The old cards go even while a scan is running, so a token that was removed is not shown as
    // connected beside the progress bar.
    clearLayout(tokenListLayout_);
    tokenSpinner_->setVisible(tokens.isLoading);
    // Hidden first, then shown again only by the error and empty cases below. With tokens present
    // it stays hidden and the list takes its place.
    tokenCard_->setVisible(false);
    if (!tokens.isLoading) {
        // The error is checked before the empty list: a failed scan that left no tokens must show
        // its error and not claim that none were found.
        if (tokens.error) {
            tokenCard_->setContent(qtTrId("tokenError"), QString::fromStdString(*tokens.error), kErrorIcon,
                                   StatusType::error, qtTrId("commonRetry"));
            tokenCard_->setVisible(true);
        } else if (tokens.tokens.empty()) {
            tokenCard_->setContent(qtTrId("noTokensTitle"),
                                   qtTrId(native ? "noTokensSubtitleNative" : "noTokensSubtitleMock"), kWarningIcon,
                                   StatusType::warning, qtTrId("commonRefresh"));
            tokenCard_->setVisible(true);
        } else {
            for (const auto &token : tokens.tokens) tokenListLayout_->addWidget(tokenCard(token, tokenList_));
        }
    }
    // An empty list would still take a gap in the column.
    tokenList_->setVisible(tokenListLayout_->count() > 0);

    certificateSpinner_->setVisible(certificates.isLoading);
    // The exact opposite of the line above, so either the progress bar or the card is on the page,
    // never both.
    certificateCard_->setVisible(!certificates.isLoading);
    const auto count = static_cast<int>(certificates.certificates.size());
    // Chosen independently of the count: with 3 certificates and none selected, the card gives the
    // number 3 and, below it, the hint to go to the certificates tab.
    const QString subtitle = certificates.selectedCertificate
                                 ? QString::fromStdString(certificates.selectedCertificate->subjectCN())
                                 : qtTrId("goToCertificatesTab");
    if (count > 0) {
        certificateCard_->setContent(qtTrId("certificatesLoaded").arg(count), subtitle, kCertificateIcon,
                                     StatusType::success);
    } else {
        certificateCard_->setContent(qtTrId("noCertificatesLoaded"), subtitle, kInfoIcon, StatusType::info);
    }
}

}  // namespace tavrel::ui
