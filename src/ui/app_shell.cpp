/*
 * Builds the main window's content: a navigation rail beside a stack of screens. The
 * selected-screen state decides what is shown: a click on the rail only changes that state, and
 * the watch on it calls showPosition, so selections made elsewhere take the same path. Each screen
 * and its button are registered together under one position by addScreen, which also indexes the
 * destination table. Work that should wait for a visible window, such as loading settings and
 * starting the token watcher, is queued by the first show event.
 */
#include "ui/app_shell.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <array>

#include "ui/qt_bridge.hpp"
#include "ui/screens/certificate_list_screen.hpp"
#include "ui/screens/home_screen.hpp"
#include "ui/screens/logs_screen.hpp"
#include "ui/screens/settings_screen.hpp"
#include "ui/screens/sign_screen.hpp"
#include "ui/screens/token_list_screen.hpp"
#include "ui/screens/verify_screen.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

namespace {

// labelKey is a translation id, not text to show; retranslate looks it up again at each language
// change.
struct Destination {
    const char *labelKey;
    const char *icon;
};

// Rail order; the positions are those of the selected-screen state and the tray commands.
constexpr std::array<Destination, app::kScreenCount> kDestinations{{
    {"navHome", "\u2302"},
    {"navTokens", "\u2301"},
    {"navCertificates", "\u2605"},
    {"navSign", "\u270E"},
    {"navVerify", "\u2714"},
    {"navSettings", "\u2699"},
    {"navLogs", "\u2630"},
}};

// A rail icon from a glyph of the bundled fonts, dimmed when not selected.
QIcon glyphIcon(const char *glyph) {
    QIcon icon;
    // Off and On are the icon states of an unchecked and a checked button, so the rail highlight
    // follows setChecked without further code.
    for (const auto &[mode, colour] :
         {std::pair{QIcon::Off, QColor(0xA6, 0xAD, 0xC8)}, std::pair{QIcon::On, QColor(Qt::white)}}) {
        // Drawn at 48 pixels though the buttons show icons at 24, which leaves detail for
        // high-density displays.
        QPixmap image(48, 48);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont font;
        font.setPixelSize(36);
        p.setFont(font);
        p.setPen(colour);
        p.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8(glyph));
        // Painting has to end before the pixmap is handed to the icon, since a pixmap should not
        // be copied while a painter is active on it.
        p.end();
        icon.addPixmap(image, QIcon::Normal, mode);
    }
    return icon;
}

}  // namespace

AppShell::AppShell(app::AppState &state, QWidget *parent) : QWidget(parent), state_(state) {
    setObjectName("appShell");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *rail = new QWidget(this);
    rail->setObjectName("navigationRail");
    rail->setAttribute(Qt::WA_StyledBackground);
    rail->setFixedWidth(104);
    auto *railColumn = new QVBoxLayout(rail);
    railColumn->setContentsMargins(8, 20, 8, 14);
    railColumn->setSpacing(6);
    railColumn->addWidget(new AppLogo(44, rail), 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Tavrel"), rail);
    title->setObjectName("railTitle");
    railColumn->addWidget(title, 0, Qt::AlignHCenter);
    railColumn->addSpacing(18);
    railButtons_ = new QVBoxLayout;
    railButtons_->setSpacing(4);
    railColumn->addLayout(railButtons_);
    railColumn->addStretch(1);
    const QString version = QCoreApplication::applicationVersion();
    version_ = new QLabel(version.isEmpty() ? QString() : QStringLiteral("v") + version, rail);
    version_->setObjectName("railVersion");
    version_->setVisible(!version.isEmpty());
    railColumn->addWidget(version_, 0, Qt::AlignHCenter);
    row->addWidget(rail);

    content_ = new QStackedWidget(this);
    content_->setObjectName("content");
    row->addWidget(content_, 1);

    group_.setExclusive(true);
    // idClicked comes from clicks and not from setChecked, so showPosition can check a button
    // without writing the state again.
    connect(&group_, &QButtonGroup::idClicked, this, [this](int position) { state_.selectedScreen.select(position); });
    // Registered before any screen exists; showPosition ignores positions that have no screen yet.
    watchState(state_.selectedScreen, this, [this](int position) { showPosition(position); });

    home_ = new HomeScreen(state_);
    addScreen(static_cast<int>(app::Screen::home), home_);
    addScreen(static_cast<int>(app::Screen::tokens), new TokenListScreen(state_));
    addScreen(static_cast<int>(app::Screen::certificates), new CertificateListScreen(state_));
    addScreen(static_cast<int>(app::Screen::sign), new SignScreen(state_));
    addScreen(static_cast<int>(app::Screen::verify), new VerifyScreen(state_));
    addScreen(static_cast<int>(app::Screen::settings), new SettingsScreen(state_));
    addScreen(static_cast<int>(app::Screen::logs), new LogsScreen(state_));
    showPosition(state_.selectedScreen.state());
}

AppShell::~AppShell() {
    // An exception leaving a destructor would end the program, so a failure to stop the watcher is
    // swallowed.
    try {
        state_.tokens.stopWatcher();
    } catch (...) {
    }
}

// A position outside the table or already taken is ignored, and the screen passed in is then not
// adopted. Otherwise the stack becomes its parent and owns it.
void AppShell::addScreen(int position, QWidget *screen) {
    if (position < 0 || position >= app::kScreenCount || screens_.count(position) != 0) return;
    screens_[position] = screen;
    content_->addWidget(screen);
    auto *button = new QToolButton(this);
    button->setObjectName("railButton");
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(88, 60);
    button->setIcon(glyphIcon(kDestinations[static_cast<std::size_t>(position)].icon));
    button->setIconSize(QSize(24, 24));
    buttons_[position] = button;
    group_.addButton(button, position);
    // Rail order follows positions, whichever screen was added first.
    int index = 0;
    // Counts the buttons that come before the new one, relying on buttons_ iterating by position.
    // With 0 and 2 present, adding 1 stops after one step and inserts at index 1, between them.
    for (const auto &[p, b] : buttons_) {
        if (p == position) break;
        ++index;
    }
    railButtons_->insertWidget(index, button, 0, Qt::AlignHCenter);
    retranslate();
    // Shows the new screen if its position had already been selected before it was added.
    showPosition(state_.selectedScreen.state());
}

QWidget *AppShell::screenAt(int position) const {
    const auto it = screens_.find(position);
    return it == screens_.end() ? nullptr : it->second;
}

QToolButton *AppShell::railButton(int position) const {
    const auto it = buttons_.find(position);
    return it == buttons_.end() ? nullptr : it->second;
}

void AppShell::showPosition(int position) {
    // A destination whose screen does not exist yet leaves the current one in place.
    if (auto *screen = screenAt(position)) {
        content_->setCurrentWidget(screen);
        // The lookup cannot fail for a position that has a screen, because addScreen fills
        // screens_ and buttons_ together. The exclusive group unchecks the previous button.
        buttons_.at(position)->setChecked(true);
    }
}

void AppShell::retranslate() {
    for (const auto &[position, button] : buttons_) {
        const auto &destination = kDestinations[static_cast<std::size_t>(position)];
        button->setText(qtTrId(destination.labelKey));
    }
}

void AppShell::changeEvent(QEvent *event) {
    // Qt sends this event when a translator is installed or removed; the texts were set from ids
    // and would otherwise stay in the old language.
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void AppShell::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, for example after being hidden, but
    // the start-up work must run once.
    if (started_) return;
    started_ = true;
    // A zero timer runs after control returns to the event loop, so this work does not delay the
    // show event. With this as its context, the call is dropped if the shell is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Settings that fail to load do not keep the watcher from starting. Loading comes first
        // because the extension check below reads them.
        try {
            state_.container.settings().loadIfNeeded();
        } catch (...) {
        }
        state_.tokens.startWatcher();
        // The callback is optional, so it is tested before the setting and called only when one
        // has been set.
        if (offerBrowserExtension && !state_.container.settings().state().skipBrowserExtensionCheck) {
            offerBrowserExtension();
        }
    });
}

}  // namespace tavrel::ui
