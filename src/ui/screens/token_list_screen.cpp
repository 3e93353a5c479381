/*
 * Lists the card readers' tokens, logs in to and out of them and warns about drivers that cannot
 * be loaded. The first time the page is shown it starts scan(), which loads the tokens and looks
 * for drivers; the results reach render() through the watched states or through
 * incompatibleDrivers_. Token cards are built anew at each render and have their own copy of the
 * token, so their buttons do not depend on the list that was drawn. A login asks for the PIN here,
 * runs away from the window's thread, and on success marks the token and loads its certificates.
 * Short messages appear in a toast below the page.
 */
#include "ui/screens/token_list_screen.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>

#include "ui/dialogs/pin_input_dialog.hpp"
#include "ui/qt_bridge.hpp"

namespace tavrel::ui {

namespace {

using core::StatusType;
using core::TokenSlotState;

// PKCS#11 pads labels with blanks to a fixed width. Without the trim, a label made of blanks alone
// would pass for a real title.
QString trimmed(const std::string &s) {
    return qs(s).trimmed();
}

// There is no default, so compilers that check switches can point out a new state. The error
// state, and any value outside the enum, end at the last line.
QString stateText(TokenSlotState state) {
    switch (state) {
        case TokenSlotState::empty: return qtTrId("stateEmpty");
        case TokenSlotState::tokenPresent: return qtTrId("stateTokenPresent");
        case TokenSlotState::tokenReady: return qtTrId("stateTokenReady");
        case TokenSlotState::error: break;
    }
    return qtTrId("commonError");
}

// A card the person can click to choose its token.
class ClickableCard : public QFrame {
public:
    // The callback is called without a check, so it must not be empty; an empty std::function
    // throws when called.
    explicit ClickableCard(std::function<void()> onClick) : onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on the release of the left button. Clicks on the Login and Logout buttons are taken by
    // those buttons and do not arrive here, while plain labels pass theirs on to the card.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton) onClick_();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

// Builds the fixed frame of the page; the cards and the guide are put into cards_ and guide_ by
// render(). The scaffold has to come first, as the body, the column and the layout used for the
// toast depend on it.
TokenListScreen::TokenListScreen(app::AppState &state, QWidget *parent) : QWidget(parent), state_(state) {
    setObjectName("tokensScreen");
    askPin = [this](const PinPrompt &prompt) { return PinInputDialog::ask(this, prompt); };
    // Kept as a replaceable function beside askPin; scan() copies it for its worker at each run,
    // so a replacement takes effect from the next scan.
    scanForDrivers = [] { return pkcs11::Pkcs11AutoDetector().scanForDrivers(); };
    page_ = StickyPageScaffold::fill(this);
    QWidget *body = page_->body();
    auto *column = page_->column();
    scan_ = page_->addHeaderButton();

    banner_ = new StatusCard(body);
    column->addWidget(banner_);
    incompatible_ = new StatusCard(body);
    column->addWidget(incompatible_);
    notConfigured_ = new StatusCard(body);
    column->addWidget(notConfigured_);
    column->addSpacing(10);

    tokenSection_ = new QWidget(body);
    auto *section = new QVBoxLayout(tokenSection_);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(10);
    auto *headerRow = new QHBoxLayout;
    tokensHeader_ = new SectionHeader(tokenSection_);
    countChip_ = new QLabel(tokenSection_);
    countChip_->setObjectName("countChip");
    headerRow->addWidget(tokensHeader_);
    headerRow->addStretch(1);
    headerRow->addWidget(countChip_);
    section->addLayout(headerRow);
    spinner_ = new QProgressBar(tokenSection_);
    // The range from 0 to 0 makes a busy indicator: a scan has no known length.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinnerText_ = new QLabel(tokenSection_);
    spinnerText_->setObjectName("progressText");
    error_ = new StatusCard(tokenSection_);
    empty_ = new EmptyState(tokenSection_);
    section->addWidget(spinner_);
    section->addWidget(spinnerText_);
    section->addWidget(error_);
    section->addWidget(empty_);
    cards_ = new QVBoxLayout;
    cards_->setSpacing(10);
    section->addLayout(cards_);
    column->addWidget(tokenSection_);
    column->addSpacing(14);

    guideHeader_ = new SectionHeader(body);
    column->addWidget(guideHeader_);
    guide_ = new QVBoxLayout;
    guide_->setSpacing(8);
    column->addLayout(guide_);
    column->addStretch(1);

    toast_ = new QLabel(this);
    toast_->setObjectName("toast");
    toast_->setWordWrap(true);
    toast_->hide();
    // The toast goes into the layout of the screen itself and not into the body, so it does not
    // take part in the column of cards.
    layout()->addWidget(toast_);
    // One shot per message; the timer hides the toast and then rests until say() starts it again.
    toastTimer_.setSingleShot(true);
    connect(&toastTimer_, &QTimer::timeout, toast_, &QWidget::hide);

    connect(scan_, &QPushButton::clicked, this, &TokenListScreen::scan);
    // Retry on the error card and on the empty state runs the same scan as the button in the
    // header.
    connect(error_, &StatusCard::actionTriggered, this, &TokenListScreen::scan);
    connect(empty_, &EmptyState::actionTriggered, this, &TokenListScreen::scan);

    auto rerender = [this](const auto &) { render(); };
    watchState(state_.tokens, this, rerender);
    watchState(state_.certificates, this, rerender);
    // The settings are watched because the provider and the library path decide which cards and
    // warnings the page shows at all.
    watchState(state_.container.settings(), this, rerender);
    render();
}

// Qt sends a show event each time the page comes back into view; the flag limits the automatic
// scan to the first. Later scans are left to the buttons.
void TokenListScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (loadedOnce_) return;
    loadedOnce_ = true;
    // A delay of zero runs the scan once control is back in the event loop, so the showing is not
    // held up by it. With this as the context, the call is dropped if the screen is destroyed
    // before.
    QTimer::singleShot(0, this, &TokenListScreen::scan);
}

// Starts two independent searches, one for tokens and one for drivers. Either may end first, and
// each leads to a render of its own. The settings are read beforehand, so the token search does
// not start from values that have yet to be loaded.
void TokenListScreen::scan() {
    try {
        state_.container.settings().loadIfNeeded();
    } catch (...) {
        // The scan reports what it finds; the settings keep their defaults.
    }
    state_.tokens.loadTokens(true);
    // The drivers are looked for at the same time; what cannot be loaded here gets a warning.
    offThread<std::vector<pkcs11::DetectedDriver>>(
        this,
        [scan = scanForDrivers] {
            // This part works on its own copy of the scan function and on a local list, and
            // touches no member of the screen. The finished list is handed to the second function,
            // which may change the members and draw.
            std::vector<pkcs11::DetectedDriver> foreign;
            try {
                auto found = scan();
                if (found) {
                    for (auto &driver : found.value()) {
                        // Only drivers marked as not compatible are kept; usable ones need no
                        // warning on this page.
                        if (!driver.compatible) foreign.push_back(std::move(driver));
                    }
                }
            } catch (...) {
                // A scan that fails warns about nothing.
            }
            return foreign;
        },
        [this](std::vector<pkcs11::DetectedDriver> foreign) {
            incompatibleDrivers_ = std::move(foreign);
            // incompatibleDrivers_ is a plain member that no watcher follows, so the page has to
            // be redrawn by hand.
            render();
        });
}

namespace {

// "KamuSM (AKİS) (incompatible: x86 (32-bit))" and "E-İMZATR — akisp11.dll (incompatible: …)" name
// their vendor before " (incompatible" or " — ": a vendor's own parenthesis stays. Each vendor once.
QString driverVendors(const std::vector<pkcs11::DetectedDriver> &drivers) {
    QStringList names;
    for (const auto &driver : drivers) {
        QString name = QString::fromStdString(driver.name);
        // Both cuts are applied in turn: "Vendor — file.dll (incompatible: x86)" becomes "Vendor —
        // file.dll" and then "Vendor". A name holding neither mark stays whole.
        for (const QString &cut : {QStringLiteral(" (incompatible"), QStringLiteral(" \u2014 ")}) {
            const auto at = name.indexOf(cut);
            if (at >= 0) name.truncate(at);
        }
        name = name.trimmed();
        // Drops names that are empty after the cuts and repeats of a vendor already listed; the
        // order of first appearance is kept.
        if (!name.isEmpty() && !names.contains(name)) names << name;
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace

// Shows a message for four seconds. The mark in front tells success from failure without relying
// on colour.
void TokenListScreen::say(const QString &text, bool error) {
    toast_->setText((error ? QStringLiteral("\u2716  ") : QStringLiteral("\u2714  ")) + text);
    toast_->setProperty("outcome", error ? "fail" : "ok");
    // The style has to be applied again by hand, because Qt does not look at a changed property by
    // itself.
    toast_->style()->unpolish(toast_);
    toast_->style()->polish(toast_);
    toast_->show();
    // Starting a running timer begins it anew, so a second message gets its full four seconds
    // instead of the rest of the first one's.
    toastTimer_.start(4000);
}

// Runs in three steps: ask for the PIN on the window's thread, log in on a worker, and report back
// with an optional error text, where no value means success.
void TokenListScreen::login(const core::TokenInfo &token) {
    const QString label = trimmed(token.label);
    auto pin = askPin({qtTrId("loginToToken").arg(label),
                       qtTrId("enterPinFor").arg(qs(token.manufacturer), qs(token.model)),
                       {},
                       false});
    // A cancelled dialog and an empty PIN both end here, before the module is asked, so neither of
    // them counts as a try on the card.
    if (!pin || pin->empty()) return;
    auto &log = state_.container.logState();
    log.addLog(core::LogLevel::info, "tokens", "Login attempt: " + token.label, token.manufacturer + " " + token.model);
    auto provider = state_.container.tokenProvider();
    // The pointer is shared so that the worker, and any copy made of its lambda, refers to one
    // single PIN; clearing it there clears it for all of them.
    auto secret = std::make_shared<core::SecureString>(std::move(*pin));
    offThread<std::optional<std::string>>(
        this,
        [provider, secret, token, &log]() -> std::optional<std::string> {
            auto result = provider->login(token.id, *secret);
            // Cleared before the result is looked at, so the PIN is gone after a refused login
            // just as after a good one.
            secret->clear();
            if (!result) {
                log.addLog(core::LogLevel::error, "tokens", "Login failed: " + token.label,
                           result.exception().message());
                // The log keeps the engine's own message, while the person gets the text that
                // engineText() makes of it.
                return engineText(result.exception().said(), result.exception().message()).toStdString();
            }
            log.addLog(core::LogLevel::info, "tokens", "Logged in: " + token.label);
            return std::nullopt;
        },
        [this, token](std::optional<std::string> failure) {
            if (failure) {
                say(qs(*failure), true);
                return;
            }
            // The token is marked first, so it already counts as logged in when its certificates
            // are asked for. Once they arrive, the card can take its title from one of them.
            state_.tokens.markTokenLoggedIn(token.id);
            say(qtTrId("loggedInTo").arg(trimmed(token.label)), false);
            state_.certificates.loadCertificates(token.id);
        });
}

// Works directly on the window's thread, without a worker, and marks the token after the module
// has been called.
void TokenListScreen::logout(const core::TokenInfo &token) {
    // Whatever the module answers, the card no longer counts as logged in.
    (void)state_.container.tokenProvider()->logout(token.id);
    state_.tokens.markTokenLoggedOut(token.id);
    state_.container.logState().addLog(core::LogLevel::info, "tokens", "Logged out: " + token.label);
    say(qtTrId("loggedOutFrom").arg(trimmed(token.label)), false);
}

// Follows the layout, so the cards come in the order shown. An entry that is not a widget gives
// null, which qobject_cast passes on as null, and is left out.
QList<QFrame *> TokenListScreen::tokenCards() const {
    QList<QFrame *> cards;
    for (int i = 0; i < cards_->count(); ++i) {
        if (auto *card = qobject_cast<QFrame *>(cards_->itemAt(i)->widget())) cards << card;
    }
    return cards;
}

// Finds the button by the object name that tokenCard() builds from the same prefix and id; both
// places must agree. It gives null for a token without a card, which includes the time of a scan.
QPushButton *TokenListScreen::loginButton(const std::string &tokenId) const {
    return findChild<QPushButton *>(QStringLiteral("login-") + qs(tokenId));
}

QPushButton *TokenListScreen::logoutButton(const std::string &tokenId) const {
    return findChild<QPushButton *>(QStringLiteral("logout-") + qs(tokenId));
}

// Joins the texts of all labels in the card, nested rows included, with a bar between them. The
// captions of the buttons are not labels and are missing from it. An unknown token gives an empty
// string.
QString TokenListScreen::cardTexts(const std::string &tokenId) const {
    for (auto *card : tokenCards()) {
        if (card->property("tokenId").toString() != qs(tokenId)) continue;
        QStringList texts;
        for (auto *l : card->findChildren<QLabel *>()) texts << l->text();
        return texts.join('|');
    }
    return {};
}

// Builds one card from a token. The lambdas capture the token by value, because the list passed in
// by render() is a local copy that is gone by the time someone clicks.
QFrame *TokenListScreen::tokenCard(const core::TokenInfo &token,
                                   const std::vector<core::CertificateInfo> &certificates) {
    const auto selected = state_.tokens.state().selectedToken;
    auto *card = new ClickableCard([this, token] { state_.tokens.selectToken(token); });
    card->setObjectName("tokenCard");
    card->setProperty("tokenId", qs(token.id));
    // Set before the card is shown for the first time, so its first styling already sees it and no
    // second polish is needed.
    card->setProperty("selected", selected && selected->id == token.id);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    auto *head = new QHBoxLayout;
    auto *icon = new QLabel(token.isHardware ? QStringLiteral("\u2301") : QStringLiteral("</>"));
    icon->setObjectName("statusIcon");
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    head->addWidget(icon, 0, Qt::AlignTop);
    // The certificate's name says more than a token label, once the certificates are read.
    QString title;
    // The title has three sources in turn: the first certificate of this token whose name is not
    // blank, then the token's label, then a translated "unknown". A blank certificate name is
    // passed over and the search goes on.
    for (const auto &c : certificates) {
        if (c.tokenId == token.id && !trimmed(c.subjectCN()).isEmpty()) {
            title = trimmed(c.subjectCN());
            break;
        }
    }
    if (title.isEmpty()) title = trimmed(token.label);
    if (title.isEmpty()) title = qtTrId("unknownToken");
    auto *texts = new QVBoxLayout;
    auto *name = new QLabel(title);
    name->setObjectName("tokenLabel");
    // The title comes from the card or its certificate. By default a QLabel guesses the format,
    // and a name with tags in it would be drawn as markup instead of being shown as it is.
    name->setTextFormat(Qt::PlainText);
    auto *maker = new QLabel(qs(token.manufacturer + " \u2022 " + token.model));
    maker->setObjectName("tokenDetail");
    texts->addWidget(name);
    texts->addWidget(maker);
    head->addLayout(texts, 1);
    const bool connected = token.state == TokenSlotState::tokenPresent || token.state == TokenSlotState::tokenReady;
    auto *badge = new QLabel(connected ? qtTrId("commonConnected") : qtTrId("commonDisconnected"));
    badge->setObjectName(connected ? "connectedBadge" : "notInitializedBadge");
    head->addWidget(badge, 0, Qt::AlignTop);
    column->addLayout(head);
    column->addWidget(new InfoRow(qtTrId("serialNumber"), qs(token.serialNumber), true));
    column->addWidget(new InfoRow(qtTrId("slotIndex"), QString::number(token.slotIndex)));
    column->addWidget(
        new InfoRow(qtTrId("tokenTypeLabel"), token.isHardware ? qtTrId("hardwareToken") : qtTrId("softwareToken")));
    column->addWidget(new InfoRow(qtTrId("stateLabelShort"), stateText(token.state)));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *loginButton = new QPushButton(qtTrId("tokenLogin"));
    loginButton->setObjectName(QStringLiteral("login-") + qs(token.id));
    // Several cards have buttons with the same caption; the title added here lets a screen reader
    // tell them apart.
    loginButton->setAccessibleName(qtTrId("tokenLogin") + ' ' + title);
    // Login is open at tokenPresent and Logout at tokenReady, so at most one of the two can be
    // pressed. An empty slot or an error disables both.
    loginButton->setEnabled(token.state == TokenSlotState::tokenPresent);
    auto *logoutButton = new QPushButton(qtTrId("tokenLogout"));
    logoutButton->setObjectName(QStringLiteral("logout-") + qs(token.id));
    logoutButton->setAccessibleName(qtTrId("tokenLogout") + ' ' + title);
    logoutButton->setEnabled(token.state == TokenSlotState::tokenReady);
    buttons->addWidget(loginButton);
    buttons->addWidget(logoutButton);
    column->addLayout(buttons);
    connect(loginButton, &QPushButton::clicked, this, [this, token] { login(token); });
    connect(logoutButton, &QPushButton::clicked, this, [this, token] { logout(token); });
    return card;
}

void TokenListScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

// Draws everything from the current states, and again in full each time. The fixed widgets are
// updated in place, whereas the token cards and the guide are thrown away and rebuilt.
void TokenListScreen::render() {
    const auto settings = state_.container.settings().state();
    const auto tokens = state_.tokens.state();
    const bool native = settings.providerType == core::ProviderType::native;
    page_->header()->setTexts(qtTrId("tokensTitle"), qtTrId("tokensSubtitle"));
    scan_->setText(QStringLiteral("\u21BB  ") + (tokens.isLoading ? qtTrId("scanningLabel") : qtTrId("scanForTokens")));
    if (native) {
        banner_->setContent(qtTrId("providerNative"), qtTrId("nativeProviderSubtitle"), QStringLiteral("\u2301"),
                            StatusType::info);
    } else {
        banner_->setContent(qtTrId("providerMock"), qtTrId("mockProviderSubtitle"), QStringLiteral("</>"),
                            StatusType::warning);
    }
    // The driver search runs whichever provider is set, but its findings matter only to the native
    // one, so the warning stays hidden for the other.
    incompatible_->setVisible(native && !incompatibleDrivers_.empty());
    incompatible_->setContent(qtTrId("incompatibleDriverWarningTitle"),
                              qtTrId("incompatibleDriverWarningSubtitle").arg(driverVendors(incompatibleDrivers_)),
                              QStringLiteral("\u26A0"), StatusType::warning);
    // The native provider needs a library path that is both set and not empty; any other provider
    // counts as configured. Without it the whole token section gives way to the notice.
    const bool configured = !native || (settings.pkcs11LibraryPath && !settings.pkcs11LibraryPath->empty());
    notConfigured_->setVisible(!configured);
    notConfigured_->setContent(qtTrId("pkcs11NotConfiguredTitle"), qtTrId("pkcs11NotConfiguredSubtitle"),
                               QStringLiteral("\u26A0"), StatusType::warning);
    tokenSection_->setVisible(configured);

    tokensHeader_->setText(qtTrId("detectedTokens"));
    countChip_->setText(tokens.isLoading ? qtTrId("scanningLabel")
                                         : qtTrId("foundCount").arg(static_cast<int>(tokens.tokens.size())));
    countChip_->setProperty("found", !tokens.tokens.empty());
    // The property alone does not change the look; the style must be applied again for the chip to
    // follow it.
    countChip_->style()->unpolish(countChip_);
    countChip_->style()->polish(countChip_);
    spinner_->setVisible(tokens.isLoading);
    spinnerText_->setVisible(tokens.isLoading);
    spinnerText_->setText(qtTrId("scanningForTokens"));
    // One thing shows at a time: the spinner during a scan, then the error if there is one, then
    // the empty state if nothing was found, and otherwise the cards. The conditions here and below
    // have to keep excluding each other.
    error_->setVisible(!tokens.isLoading && tokens.error.has_value());
    if (tokens.error) {
        error_->setContent(qtTrId("tokenDetectionFailed"), qs(*tokens.error), QStringLiteral("!"), StatusType::error,
                           qtTrId("commonRetry"));
    }
    empty_->setVisible(!tokens.isLoading && !tokens.error && tokens.tokens.empty());
    empty_->setContent(QStringLiteral("\u2301"), qtTrId("noTokensDetected"), qtTrId("insertSmartCardHint"), true,
                       qtTrId("scanAgain"));
    // The old cards go in every case, also when a scan begins, so no button of an outdated card
    // can be pressed meanwhile.
    clearLayout(cards_);
    if (!tokens.isLoading && !tokens.error) {
        const auto certificates = state_.certificates.state().certificates;
        for (const auto &token : tokens.tokens) cards_->addWidget(tokenCard(token, certificates));
    }

    guideHeader_->setText(qtTrId("quickGuide"));
    // The guide has the same four steps each time, but its texts depend on the language, so it is
    // made again with the rest.
    clearLayout(guide_);
    for (int step = 1; step <= 4; ++step) {
        auto *line = new QFrame;
        line->setObjectName("lineCard");
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(14, 10, 14, 10);
        auto *number = new QLabel(QString::number(step));
        number->setObjectName("chainNumber");
        number->setFixedSize(24, 24);
        number->setAlignment(Qt::AlignCenter);
        row->addWidget(number, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        // The id is built from the number, "guideStep1Title" for the first step. The temporary
        // byte array lives until the end of the full expression, so the pointer is valid for the
        // length of the call.
        auto *title = new QLabel(qtTrId(QStringLiteral("guideStep%1Title").arg(step).toLatin1().constData()));
        title->setObjectName("lineTitle");
        auto *text = new QLabel(qtTrId(QStringLiteral("guideStep%1Body").arg(step).toLatin1().constData()));
        text->setObjectName("lineDetail");
        text->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(text);
        row->addLayout(texts, 1);
        guide_->addWidget(line);
    }
}

}  // namespace tavrel::ui
