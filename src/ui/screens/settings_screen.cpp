/*
 * Shows the stored settings as one long page of controls and writes the changes back. The build
 * method creates the widgets once, while render fills in translated texts and stored values
 * whenever the settings, the language or a running task change. Writes go through the shared
 * settings notifier, mostly by way of store and storeWith, which turn an exception into a toast;
 * the notifier's change notice leads back to render. Text fields are filled from the settings one
 * time and then belong to the person typing. Driver and browser scans run off the GUI thread, and
 * the trust store and updates screens are stacked over the page until they close.
 */
#include "ui/screens/settings_screen.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "settings/settings_fields.hpp"
#include "ui/dialogs/browser_extension_dialog.hpp"
#include "ui/dialogs/detected_drivers_dialog.hpp"
#include "ui/qt_bridge.hpp"
#include "ui/screens/trust_store_screen.hpp"
#include "ui/screens/updates_screen.hpp"

namespace tavrel::ui {

namespace {

using core::HashAlgorithm;
using core::ProviderType;
using core::SignatureLevel;

// Used for fields where surrounding blanks carry no meaning; a field with nothing but blanks gives
// an empty string.
std::string trimmedText(const QLineEdit *field) {
    return field->text().trimmed().toStdString();
}

// The password field's text in a wiping buffer; the UTF-8 copy made on the way is wiped too.
core::SharedSecret secretOf(const QLineEdit *field) {
    QByteArray bytes = field->text().toUtf8();
    core::SharedSecret secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Has to come after the secret is built, because the view handed to it points into these
    // bytes.
    core::secureWipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return secret;
}

// The spinner never flashes by: a save or scan shows it at least this long.
constexpr int kMinimumBusyMs = 800;

// Runs `done` once both the work and the minimum wait have finished.
struct BothDone {
    // One count for the work and one for the timer. The first finishOne takes it from 2 to 1 and
    // does nothing, the second reaches 0 and runs done, whichever of the two came first. There is
    // no lock, so both calls must come on the same thread.
    int left = 2;
    std::function<void()> done;
    void finishOne() {
        if (--left == 0 && done) done();
    }
};

QLabel *hintLabel(QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName("infoLabel");
    label->setWordWrap(true);
    return label;
}

// A switch with a title and a line of explanation under it.
QCheckBox *switchRow(QVBoxLayout *column, QWidget *parent, QLabel *&hint) {
    // Gives the checkbox as the result and the explanation label through the reference, so that
    // the caller can register the label for translation. Both texts are still empty here.
    auto *box = new QCheckBox(parent);
    box->setObjectName("settingSwitch");
    hint = hintLabel(parent);
    hint->setContentsMargins(28, 0, 0, 6);
    column->addWidget(box);
    column->addWidget(hint);
    return box;
}

QHBoxLayout *chipRow(QVBoxLayout *column) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    column->addLayout(row);
    return row;
}

// The language's flag, drawn rather than shipped as an image: Turkey's crescent and star, the
// United Kingdom's crosses.
QPixmap flag(const std::string &code) {
    // The pixmap is made in device pixels but drawn in logical ones: at a ratio of 2 it holds 60
    // by 40 pixels, while the code below still works on a 30 by 20 area.
    const qreal ratio = qApp->devicePixelRatio();
    const QSizeF size(30, 20);
    QPixmap image((size * ratio).toSize());
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    if (code == "tr") {
        const QColor red(0xE3, 0x0A, 0x17);
        p.fillRect(QRectF(0, 0, w, h), red);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The crescent is a white disc with a smaller red one laid over it. With w = 30 and h = 20
        // the white disc has radius 5 at x = 10.8 and the red one radius 4 at x = 12, so the white
        // that remains is thickest on the left, 2.2 wide, and vanishes on the right.
        p.drawEllipse(QPointF(w * 0.36, h / 2), h * 0.25, h * 0.25);
        p.setBrush(red);
        p.drawEllipse(QPointF(w * 0.40, h / 2), h * 0.2, h * 0.2);
        p.setBrush(Qt::white);
        QPolygonF star;
        // Ten corners in steps of 36 degrees, alternating between the outer radius 2.5 and the
        // inner radius 1, make a five-pointed star. The first corner is at angle 0, so one tip
        // points to the right.
        for (int i = 0; i < 10; ++i) {
            const qreal radius = (i % 2 == 0) ? h * 0.125 : h * 0.05;
            const qreal angle = std::numbers::pi * i / 5.0;
            star << QPointF(w * 0.53 + radius * std::cos(angle), h / 2 + radius * std::sin(angle));
        }
        p.drawPolygon(star);
    } else {
        // Any code other than "tr" gets this flag, just as render gives any other code the English
        // name. A third language needs a branch in both places.
        p.fillRect(QRectF(0, 0, w, h), QColor(0x01, 0x21, 0x69));
        // The order of drawing makes the borders: wide white strokes first, narrow red ones over
        // them, then the upright cross on top of the diagonals in the same way. For the upright
        // cross 6.8 of white under 4 of red leaves a 1.4 edge on either side.
        p.setPen(QPen(Qt::white, h * 0.2));
        p.drawLine(QPointF(0, 0), QPointF(w, h));
        p.drawLine(QPointF(w, 0), QPointF(0, h));
        p.setPen(QPen(QColor(0xC8, 0x10, 0x2E), h * 0.07));
        p.drawLine(QPointF(0, 0), QPointF(w, h));
        p.drawLine(QPointF(w, 0), QPointF(0, h));
        p.setPen(Qt::NoPen);
        p.fillRect(QRectF(w / 2 - h * 0.17, 0, h * 0.34, h), Qt::white);
        p.fillRect(QRectF(0, h / 2 - h * 0.17, w, h * 0.34), Qt::white);
        p.fillRect(QRectF(w / 2 - h * 0.1, 0, h * 0.2, h), QColor(0xC8, 0x10, 0x2E));
        p.fillRect(QRectF(0, h / 2 - h * 0.1, w, h * 0.2), QColor(0xC8, 0x10, 0x2E));
    }
    // The painter has to let go of the pixmap before it is returned.
    p.end();
    return image;
}

// Sets a button to its stored value without emitting its signals, so the toggled handlers that
// store a setting do not run when render updates the switches.
void setChecked(QAbstractButton *button, bool checked) {
    const QSignalBlocker block(button);
    button->setChecked(checked);
}

}  // namespace

const std::vector<TsaPreset> &tsaPresets() {
    // Built on first use and kept for the life of the program. The order matters while the screen
    // exists: render matches the timestamp chips to these entries by index.
    static const std::vector<TsaPreset> presets{
        {"e-Tu\u011Fra", "http://zd.e-tugra.com.tr"},
        {"KamuSM", "http://tzd.kamusm.gov.tr"},
        {"e-G\u00FCven", "http://zd.e-guven.com"},
        {"FreeTSA", "https://freetsa.org/tsr"},
    };
    return presets;
}

// The tools as they act on the real machine. The screen reaches drivers, dialogs, browsers and
// services through this set, so a caller of the other constructor can pass replacements. The
// extension dialog is left unset here, because it needs the screen's own settings; the constructor
// supplies it.
SettingsScreen::Tools SettingsScreen::machineTools() {
    Tools tools;
    tools.scanForDrivers = [] { return pkcs11::Pkcs11AutoDetector().scanForDrivers(); };
    tools.chooseDriver = &DetectedDriversDialog::choose;
    tools.pickLibrary = [](QWidget *parent) {
        return QFileDialog::getOpenFileName(parent, qtTrId("settingsBrowseTitle"), QString(),
                                            QStringLiteral("PKCS#11 (*.dll *.so *.dylib)"));
    };
    tools.pickFolder = [](QWidget *parent) {
        return QFileDialog::getExistingDirectory(parent, qtTrId("outputFolderBrowse"));
    };
    // A factory rather than a shared object: each install or uninstall gets a new installer with
    // the current defaults.
    tools.nmhInstaller = [] { return bridge::NmhInstaller(bridge::NmhInstaller::defaults()); };
    tools.detectBrowsers = [] { return bridge::BrowserExtensionDetector().detect(); };
    tools.trustStore = [](const std::string &host) { return std::make_shared<trust::TrustStoreService>(host); };
    tools.updates = [](const std::string &host) { return std::make_shared<update::UpdateService>(host); };
    tools.quit = [] { QApplication::exit(0); };
    return tools;
}

SettingsScreen::SettingsScreen(app::AppState &state, QWidget *parent) : SettingsScreen(state, machineTools(), parent) {}

SettingsScreen::SettingsScreen(app::AppState &state, Tools tools, QWidget *parent)
    : QWidget(parent), state_(state), tools_(std::move(tools)) {
    setObjectName("settingsScreen");
    // A dialog passed in by the caller is kept; the real one is used just when none was given.
    if (!tools_.showExtensionDialog) {
        tools_.showExtensionDialog = [this](QWidget *owner, const std::vector<bridge::BrowserExtensionInfo> &found) {
            auto &settings = state_.container.settings();
            BrowserExtensionDialog dialog(
                found, [] { return bridge::BrowserExtensionDetector().detect(); },
                [&settings](const bridge::BrowserExtensionInfo &info) {
                    // The store id is read from the settings when the install is asked for, not
                    // when the dialog opens, so a change made in between is used.
                    return bridge::BrowserExtensionInstaller().install(
                        info, settings.state().webStoreExtensionId.value_or(""));
                },
                settings, owner);
            dialog.exec();
        };
    }
    // Must run before the settings are watched, since the watcher fills and renders widgets that
    // are created here.
    build();
    watchState(state_.container.settings(), this, [this](const auto &) {
        fillFieldsOnce();
        render();
    });
    // Covers settings that were loaded before this screen existed. If they are not loaded yet this
    // does nothing, and the watcher tries again at the next change.
    fillFieldsOnce();
    render();
}

SettingsScreen::~SettingsScreen() {
    // The fields go with the screen; the password is not left behind in freed memory longer than needed.
    password_->clear();
}

// Creates the widgets and connections, and is called once, from the constructor. Most labels stay
// empty here: they are entered in sections_ or texts_ under their translation key, and render
// fills them in. A new label with a fixed text needs an entry in one of these maps or a line in
// render.
void SettingsScreen::build() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_, 1);
    toast_ = new Toast(this);
    // The toast sits below the stack and not inside the page, so messages stay visible while an
    // overlay covers the settings.
    outer->addWidget(toast_);

    page_ = new QWidget;
    scaffold_ = StickyPageScaffold::fill(page_);
    stack_->addWidget(page_);
    trustButton_ = scaffold_->addHeaderButton();
    updatesButton_ = scaffold_->addHeaderButton();
    saveButton_ = scaffold_->addHeaderButton();
    saveButton_->setObjectName("saveAction");
    QWidget *body = scaffold_->body();
    auto *column = scaffold_->column();
    column->setSpacing(8);
    auto section = [&](const char *key) {
        // Extra space goes above each section except the first, which is recognised by the still
        // empty map.
        if (!sections_.empty()) column->addSpacing(14);
        auto *header = new SectionHeader(body);
        sections_[key] = header;
        column->addWidget(header);
    };
    auto hint = [&](const char *key, QVBoxLayout *into = nullptr) {
        auto *label = hintLabel(body);
        // The key is both the map entry and the translation id, so using the same key for two
        // labels would leave the first one without text.
        texts_[key] = label;
        (into ? into : column)->addWidget(label);
        return label;
    };
    // A labelled path field with its "…" button; gives the row for further buttons.
    auto fileRow = [&](const char *labelKey, const char *name, QLineEdit *&field, QPushButton *&browse) {
        // The field and the button come back through the references, and they are set before this
        // returns, so the caller can connect them straight away. The row is returned so that more
        // buttons can be added behind the browse button.
        texts_[labelKey] = hintLabel(body);
        column->addWidget(texts_[labelKey]);
        auto *row = new QHBoxLayout;
        field = new QLineEdit(body);
        field->setObjectName(name);
        texts_[labelKey]->setBuddy(field);
        browse = new QPushButton(QStringLiteral("\u2026"), body);
        browse->setObjectName("headerAction");
        row->addWidget(field, 1);
        row->addWidget(browse);
        column->addLayout(row);
        return row;
    };

    // Language.
    section("settingsLanguage");
    {
        auto *row = chipRow(column);
        auto *group = new QButtonGroup(this);
        for (const char *code : settings::kSupportedLanguages) {
            auto *chip = new ChoiceChip(body);
            auto *mark = new QLabel(chip);
            mark->setPixmap(flag(code));
            mark->setAlignment(Qt::AlignCenter);
            // Without this the flag label would take the mouse press and a click on the flag would
            // not reach the chip.
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Counts on the chip having a vertical box layout; the cast is unchecked, so a change
            // of the chip's layout type has to be followed here.
            static_cast<QVBoxLayout *>(chip->layout())->insertWidget(0, mark);
            chip->setMinimumWidth(110);
            group->addButton(chip);
            languages_[code] = chip;
            row->addWidget(chip);
            // The code is copied into a std::string of its own, which the handler keeps for as
            // long as the connection lives.
            connect(chip, &QPushButton::clicked, this, [this, code = std::string(code)] { chooseLanguage(code); });
        }
        row->addStretch(1);
    }

    // Provider.
    section("settingsProvider");
    {
        auto *row = chipRow(column);
        auto *group = new QButtonGroup(this);
        for (auto type : {ProviderType::mock, ProviderType::native}) {
            auto *chip = new ChoiceChip(body);
            group->addButton(chip);
            providers_[type] = chip;
            row->addWidget(chip);
            connect(chip, &QPushButton::clicked, this,
                    [this, type] { store([type](auto &s) { s.setProviderType(type); }); });
        }
        row->addStretch(1);
    }

    // PKCS#11 library.
    section("settingsPkcs11");
    hint("pkcs11SelectHint");
    {
        auto *row = chipRow(column);
        for (const auto &vendor : pkcs11::Pkcs11AutoDetector::knownDrivers()) {
            // A vendor without paths gets no chip, which also keeps the front() calls below from
            // reading an empty list.
            if (vendor.paths.empty()) continue;
            auto *chip = new ChoiceChip(body);
            chip->setTexts(qs(vendor.vendor));
            chip->setToolTip(qs(vendor.paths.front()));
            // The two lists grow together, so that index i names the same driver in both; render
            // depends on this when it marks the chip of the stored path.
            driverChips_.push_back(chip);
            driverPaths_.push_back(vendor.paths.front());
            row->addWidget(chip);
            connect(chip, &QPushButton::clicked, this, [this, path = vendor.paths.front()] {
                // The field has to be set by hand, because after the first fill it no longer
                // follows the settings.
                path_->setText(qs(path));
                store([path](auto &s) { s.setPkcs11LibraryPath(path); });
            });
        }
        row->addStretch(1);
        auto *pathRow = fileRow("pkcs11PathLabel", "pathField", path_, browse_);
        autoDetect_ = new QPushButton(body);
        pathRow->addWidget(autoDetect_);
        // Typing alone stores nothing here: the path is written on Enter, or together with the
        // other fields by the save button.
        connect(path_, &QLineEdit::returnPressed, this,
                [this] { store([path = trimmedText(path_)](auto &s) { s.setPkcs11LibraryPath(path); }); });
        connect(browse_, &QPushButton::clicked, this, &SettingsScreen::browseLibrary);
        connect(autoDetect_, &QPushButton::clicked, this, &SettingsScreen::scanDrivers);
    }

    // Signature defaults.
    section("settingsSignatureDefaults");
    {
        auto *grid = new QHBoxLayout;
        grid->setSpacing(16);
        auto *hashColumn = new QVBoxLayout;
        texts_["hashAlgorithmLabel"] = hintLabel(body);
        hash_ = new QComboBox(body);
        texts_["hashAlgorithmLabel"]->setBuddy(hash_);
        // The rows must stay in the order of the enum positions, because render selects the row by
        // position and not by looking up the item data.
        for (auto h : {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
            hash_->addItem(qs(std::string(core::algorithm(h))), core::position(h));
        }
        hashColumn->addWidget(texts_["hashAlgorithmLabel"]);
        hashColumn->addWidget(hash_);
        auto *levelColumn = new QVBoxLayout;
        texts_["signatureLevelLabel"] = hintLabel(body);
        level_ = new QComboBox(body);
        texts_["signatureLevelLabel"]->setBuddy(level_);
        for (std::size_t i = 0; i < core::enumCount<SignatureLevel>(); ++i) {
            // The dereference holds because i stays below the number of enum values. Row i
            // therefore carries position i, which render relies on for its selection.
            const auto l = *core::fromPosition<SignatureLevel>(static_cast<long long>(i));
            level_->addItem(qs(std::string(core::label(l)) + " - " + std::string(core::description(l))),
                            static_cast<int>(i));
        }
        levelColumn->addWidget(texts_["signatureLevelLabel"]);
        levelColumn->addWidget(level_);
        grid->addLayout(hashColumn, 1);
        grid->addLayout(levelColumn, 2);
        column->addLayout(grid);
        // Activated reports a choice made by the person, so the selection set by render does not
        // come back here as a change.
        connect(hash_, &QComboBox::activated, this, [this](int index) {
            storeWith({.defaultHashAlgorithm = core::fromPosition<HashAlgorithm>(hash_->itemData(index).toInt())});
        });
        connect(level_, &QComboBox::activated, this, [this](int index) {
            storeWith({.defaultSignatureLevel = core::fromPosition<SignatureLevel>(level_->itemData(index).toInt())});
        });
        fileRow("outputFolderLabel", "outputFolderField", outputFolder_, outputBrowse_);
        connect(outputFolder_, &QLineEdit::returnPressed, this, [this] { setOutputFolder(outputFolder_->text()); });
        connect(outputBrowse_, &QPushButton::clicked, this, [this] {
            const QString folder = tools_.pickFolder(this);
            // The field shows the picked folder once it has really been stored; after a cancelled
            // dialog or a failed store it keeps its old text.
            if (!folder.isEmpty() && setOutputFolder(folder)) outputFolder_->setText(folder);
        });
    }

    // Timestamp server.
    section("settingsTsa");
    hint("settingsTsaRequiredHint");
    {
        auto *row = chipRow(column);
        for (const auto &preset : tsaPresets()) {
            auto *chip = new ChoiceChip(body);
            chip->setTexts(QString::fromUtf8(preset.label));
            chip->setToolTip(QString::fromUtf8(preset.url));
            // Pushed in the order of the presets, so that render can compare chip i with preset i.
            tsaChips_.push_back(chip);
            row->addWidget(chip);
            connect(chip, &QPushButton::clicked, this, [this, url = std::string(preset.url)] {
                url_->setText(qs(url));
                store([url](auto &s) { s.setTimestampServerUrl(url); });
            });
        }
        row->addStretch(1);
        texts_["tsaUrlLabel"] = hintLabel(body);
        column->addWidget(texts_["tsaUrlLabel"]);
        url_ = new QLineEdit(body);
        texts_["tsaUrlLabel"]->setBuddy(url_);
        url_->setObjectName("urlField");
        column->addWidget(url_);
        connect(url_, &QLineEdit::returnPressed, this,
                [this] { store([url = trimmedText(url_)](auto &s) { s.setTimestampServerUrl(url); }); });

        auto *authHeader = new QLabel(body);
        authHeader->setObjectName("subHeading");
        texts_["settingsTsaAuth"] = authHeader;
        column->addSpacing(6);
        column->addWidget(authHeader);
        hint("settingsTsaCredsHint");
        auto *credentials = new QHBoxLayout;
        credentials->setSpacing(12);
        auto *userColumn = new QVBoxLayout;
        texts_["usernameLabel"] = hintLabel(body);
        user_ = new QLineEdit(body);
        texts_["usernameLabel"]->setBuddy(user_);
        user_->setObjectName("userField");
        userColumn->addWidget(texts_["usernameLabel"]);
        userColumn->addWidget(user_);
        auto *passwordColumn = new QVBoxLayout;
        texts_["passwordLabel"] = hintLabel(body);
        auto *passwordRow = new QHBoxLayout;
        password_ = new QLineEdit(body);
        texts_["passwordLabel"]->setBuddy(password_);
        password_->setObjectName("passwordField");
        password_->setEchoMode(QLineEdit::Password);
        eye_ = new QPushButton(QStringLiteral("\u25C9"), body);
        eye_->setObjectName("headerAction");
        eye_->setCheckable(true);
        passwordRow->addWidget(password_, 1);
        passwordRow->addWidget(eye_);
        passwordColumn->addWidget(texts_["passwordLabel"]);
        passwordColumn->addLayout(passwordRow);
        credentials->addLayout(userColumn, 1);
        credentials->addLayout(passwordColumn, 1);
        column->addLayout(credentials);
        clearCredentials_ = new QPushButton(body);
        clearCredentials_->setObjectName("textButton");
        column->addWidget(clearCredentials_, 0, Qt::AlignLeft);
        // Both fields react to typing only. Filling them from the settings or clearing them from
        // code does not store anything by itself.
        connect(user_, &QLineEdit::textEdited, this, &SettingsScreen::storeCredentials);
        connect(password_, &QLineEdit::textEdited, this, &SettingsScreen::storeCredentials);
        connect(eye_, &QPushButton::toggled, this, [this](bool shown) {
            password_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            // Brings the eye button's tooltip and accessible name in line with the new echo mode.
            render();
        });
        connect(clearCredentials_, &QPushButton::clicked, this, [this] {
            user_->clear();
            password_->clear();
            // Needed because clear() does not emit textEdited; without this call the stored
            // credentials would survive the button.
            storeCredentials();
        });
    }

    // Tray and start-up. The desktop instance applies the tray and start-at-login preferences
    // whenever the settings change (wherever they were changed), so storing them is enough here.
    section("settingsTrayAndStartup");
    {
        // Makes one switch tied to one setting. The field argument is a pointer to a member of
        // Changes, so the handler can fill in just that member: switching off with closeToTray
        // gives a change set that holds closeToTray = false and nothing else.
        auto addSwitch = [&](const char *titleKey, const char *hintKey, auto field) {
            QLabel *explanation = nullptr;
            auto *box = switchRow(column, body, explanation);
            texts_[hintKey] = explanation;
            // Kept on the widget because the title belongs to the checkbox and not to a label in
            // texts_; render reads the key back to translate it.
            box->setProperty("titleKey", titleKey);
            // Toggled is emitted for changes made by code as well. The signal blocker in
            // setChecked and the rendering_ test in storeWith keep a render from being stored as a
            // choice.
            connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
                settings::AppSettings::Changes changes;
                changes.*field = on;
                storeWith(changes);
            });
            return box;
        };
        using C = settings::AppSettings::Changes;
        launchAtStartup_ = addSwitch("settingsLaunchAtStartup", "settingsLaunchAtStartupHint", &C::launchAtStartup);
        startMinimized_ = addSwitch("settingsStartMinimized", "settingsStartMinimizedHint", &C::startMinimized);
        minimizeToTray_ = addSwitch("settingsMinimizeToTray", "settingsMinimizeToTrayHint", &C::minimizeToTray);
        closeToTray_ = addSwitch("settingsCloseToTray", "settingsCloseToTrayHint", &C::closeToTray);
    }

    // Browser bridge: native messaging, then the web origins the HTTP bridge serves.
    section("settingsBrowserBridge");
    hint("settingsBrowserBridgeHint");
    {
        texts_["extensionIdsLabel"] = hintLabel(body);
        column->addWidget(texts_["extensionIdsLabel"]);
        extensionIds_ = new QLineEdit(body);
        texts_["extensionIdsLabel"]->setBuddy(extensionIds_);
        extensionIds_->setObjectName("extensionIdsField");
        column->addWidget(extensionIds_);
        auto *buttons = new QHBoxLayout;
        install_ = new QPushButton(body);
        uninstall_ = new QPushButton(body);
        buttons->addWidget(install_);
        buttons->addWidget(uninstall_);
        buttons->addStretch(1);
        column->addLayout(buttons);
        registration_ = new QLabel(body);
        registration_->setObjectName("monoBox");
        registration_->setWordWrap(true);
        // The installer's message is shown literally, so characters that look like markup in a
        // path are not interpreted. The box stays hidden until the first install or uninstall
        // gives it a text.
        registration_->setTextFormat(Qt::PlainText);
        registration_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        registration_->hide();
        column->addWidget(registration_);
        banner_ = new CheckExtensionsBanner(body);
        column->addWidget(banner_);
        connect(extensionIds_, &QLineEdit::textEdited, this,
                [this](const QString &text) { storeWith({.nmhExtensionIds = text.toStdString()}); });
        connect(install_, &QPushButton::clicked, this, &SettingsScreen::installNativeMessaging);
        connect(uninstall_, &QPushButton::clicked, this, &SettingsScreen::uninstallNativeMessaging);
        connect(banner_, &CheckExtensionsBanner::triggered, this, &SettingsScreen::checkBrowsers);

        column->addSpacing(6);
        texts_["bridgeOriginsLabel"] = hintLabel(body);
        column->addWidget(texts_["bridgeOriginsLabel"]);
        hint("bridgeOriginsHint");
        origins_ = new QListWidget(body);
        texts_["bridgeOriginsLabel"]->setBuddy(origins_);
        origins_->setObjectName("originList");
        origins_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        origins_->setMaximumHeight(120);
        column->addWidget(origins_);
        auto *originRow = new QHBoxLayout;
        originField_ = new QLineEdit(body);
        originField_->setObjectName("originField");
        addOrigin_ = new QPushButton(body);
        removeOrigin_ = new QPushButton(body);
        originRow->addWidget(originField_, 1);
        originRow->addWidget(addOrigin_);
        originRow->addWidget(removeOrigin_);
        column->addLayout(originRow);
        connect(originField_, &QLineEdit::returnPressed, this, &SettingsScreen::addOrigin);
        connect(addOrigin_, &QPushButton::clicked, this, &SettingsScreen::addOrigin);
        connect(removeOrigin_, &QPushButton::clicked, this, &SettingsScreen::removeSelectedOrigins);
        // The remove button depends on the selection, so a change of selection has to render
        // again.
        connect(origins_, &QListWidget::itemSelectionChanged, this, [this] { render(); });

        // What pages were allowed in the question, each with what it may do; revoked here.
        grantsLabel_ = hintLabel(body);
        column->addWidget(grantsLabel_);
        grants_ = new QListWidget(body);
        grantsLabel_->setBuddy(grants_);
        grants_->setObjectName("grantList");
        grants_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        grants_->setMaximumHeight(100);
        column->addWidget(grants_);
        auto *grantRow = new QHBoxLayout;
        revokeGrant_ = new QPushButton(body);
        grantRow->addStretch(1);
        grantRow->addWidget(revokeGrant_);
        column->addLayout(grantRow);
        connect(revokeGrant_, &QPushButton::clicked, this, &SettingsScreen::revokeSelectedGrants);
        connect(grants_, &QListWidget::itemSelectionChanged, this, [this] { render(); });
    }

    // Advanced.
    section("settingsAdvanced");
    {
        // The helper always makes an explanation label. This switch has none to show, so the label
        // is hidden instead of being entered in texts_.
        QLabel *unused = nullptr;
        diagnostics_ = switchRow(column, body, unused);
        unused->hide();
        connect(diagnostics_, &QCheckBox::toggled, this, [this](bool on) { storeWith({.showDiagnostics = on}); });
        QLabel *revocationHint = nullptr;
        requireRevocation_ = switchRow(column, body, revocationHint);
        texts_["requireRevocationHint"] = revocationHint;
        connect(requireRevocation_, &QCheckBox::toggled, this,
                [this](bool on) { storeWith({.requireRevocation = on}); });
        texts_["revocationAgeLabel"] = hintLabel(body);
        column->addWidget(texts_["revocationAgeLabel"]);
        revocationAge_ = new QSpinBox(body);
        texts_["revocationAgeLabel"]->setBuddy(revocationAge_);
        // The box keeps entered numbers within these bounds, so no separate range check is made
        // before storing.
        revocationAge_->setRange(settings::kMinRevocationAgeHours, settings::kMaxRevocationAgeHours);
        revocationAge_->setMaximumWidth(160);
        column->addWidget(revocationAge_);
        connect(revocationAge_, &QSpinBox::editingFinished, this, [this] {
            // The signal also comes when the field merely loses focus. Comparing with the stored
            // value avoids a write when nothing was changed.
            if (revocationAge_->value() != state_.container.settings().state().maxRevocationAgeHours) {
                storeWith({.maxRevocationAgeHours = revocationAge_->value()});
            }
        });
        texts_["makerServerLabel"] = hintLabel(body);
        column->addWidget(texts_["makerServerLabel"]);
        serverHost_ = new QLineEdit(body);
        texts_["makerServerLabel"]->setBuddy(serverHost_);
        serverHost_->setObjectName("serverHostField");
        column->addWidget(serverHost_);
        hint("makerServerHint");
        connect(serverHost_, &QLineEdit::returnPressed, this, [this] { setServerHost(serverHost_->text()); });
    }
    column->addStretch(1);

    connect(saveButton_, &QPushButton::clicked, this, &SettingsScreen::save);
    connect(trustButton_, &QPushButton::clicked, this, &SettingsScreen::openTrustStore);
    connect(updatesButton_, &QPushButton::clicked, this, &SettingsScreen::openUpdates);
}

void SettingsScreen::fillFieldsOnce() {
    // Filled from the settings the first time only: later changes never overwrite what the person
    // is typing.
    auto &notifier = state_.container.settings();
    // Does nothing until the settings are loaded, as the fields would otherwise be filled with
    // defaults and marked as done. The watcher calls again on later changes, and the first call
    // after loading fills them.
    if (filled_ || !notifier.isLoaded()) return;
    filled_ = true;
    const auto s = notifier.state();
    path_->setText(qs(s.pkcs11LibraryPath.value_or("")));
    url_->setText(qs(s.timestampServerUrl.value_or("")));
    user_->setText(qs(s.timestampUsername.value_or("")));
    password_->setText(s.timestampPassword ? qs(std::string(s.timestampPassword->view())) : QString());
    extensionIds_->setText(qs(s.nmhExtensionIds));
    serverHost_->setText(qs(s.makerServerHost));
    outputFolder_->setText(qs(s.outputDirectory.value_or("")));
}

// Runs one change against the settings and turns an exception into a toast. The caller is not told
// about the failure; one that must know sets a flag at the end of its change, as setOutputFolder
// does.
void SettingsScreen::store(const std::function<void(settings::SettingsNotifier &)> &change) {
    try {
        change(state_.container.settings());
    } catch (const std::exception &e) {
        toast_->say(qtTrId("settingsNotSaved").arg(qs(e.what())), true);
    }
}

void SettingsScreen::storeWith(const settings::AppSettings::Changes &changes) {
    // While render is setting the controls, their signals must not be written back as if the
    // person had made the choice.
    if (rendering_) return;
    // Starts from the current state and replaces the given fields, so a handler passes just the
    // setting it is responsible for.
    store([&changes](auto &s) { s.update(s.state().copyWith(changes)); });
}

// Stores the two credentials as a pair, taken from the fields as they stand. The user name goes in
// untrimmed here, while save trims it.
void SettingsScreen::storeCredentials() {
    const std::string user = user_->text().toStdString();
    const core::SharedSecret password = secretOf(password_);
    store([&](auto &s) { s.setTimestampCredentials(user, password); });
    // The clear button is shown according to the text in the fields, so it has to be looked at
    // again after an edit.
    render();
}

void SettingsScreen::setServerHost(const QString &text) {
    const std::string host = text.trimmed().toStdString();
    // A host that does not pass the check is reported and not stored; the setting keeps its
    // earlier value and the field keeps the text for correction.
    if (!settings::isServerHost(host)) {
        toast_->say(qtTrId("makerServerInvalid").arg(text.trimmed()), true);
        return;
    }
    storeWith({.makerServerHost = host});
}

// Returns true once the folder has been stored. An empty text is valid and removes the setting; a
// text that names no existing directory is reported and gives false, as does a failed store, so
// the caller need not show a message of its own.
bool SettingsScreen::setOutputFolder(const QString &text) {
    const QString folder = text.trimmed();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        toast_->say(qtTrId("outputFolderMissing").arg(folder), true);
        return false;
    }
    bool stored = false;
    store([&](auto &s) {
        auto next = s.state();
        // The field is assigned directly, so that an empty text is stored as no folder at all. A
        // relative name is made absolute first: "out" entered while the program runs in /home/u is
        // stored as /home/u/out and keeps its meaning after a start from elsewhere.
        next.outputDirectory =
            folder.isEmpty() ? std::nullopt : std::optional(QFileInfo(folder).absoluteFilePath().toStdString());
        s.update(next);
        // Reached when update did not throw. If it did, store has already shown the error and the
        // flag stays false.
        stored = true;
    });
    return stored;
}

// Stores the text fields in one go, for people who did not press Enter in them. The work is done
// before this method returns; just the busy state and the closing message wait for the timer.
void SettingsScreen::save() {
    if (saving_) return;
    saving_ = true;
    render();
    auto both = std::make_shared<BothDone>();
    // Checked up front so that a wrong host does not hold up the rest: the other fields are stored
    // all the same and the host is reported at the end.
    const bool hostValid = settings::isServerHost(trimmedText(serverHost_));
    bool stored = true;
    // The three stores run now, one after the other; the spinner stays at least kMinimumBusyMs.
    try {
        auto &s = state_.container.settings();
        s.setPkcs11LibraryPath(trimmedText(path_));
        s.setTimestampServerUrl(trimmedText(url_));
        s.setTimestampCredentials(trimmedText(user_), secretOf(password_));
        if (hostValid) s.update(s.state().copyWith({.makerServerHost = trimmedText(serverHost_)}));
    } catch (const std::exception &e) {
        // An exception skips the calls after it, but the ones before it have taken effect. The
        // error is shown at once, and the false flag also keeps the folder from being tried.
        stored = false;
        toast_->say(qtTrId("settingsNotSaved").arg(qs(e.what())), true);
    }
    // The folder says for itself when it cannot be used.
    if (stored) stored = setOutputFolder(outputFolder_->text());
    // Set just when everything else was stored, so that this message does not replace an earlier
    // and more important error.
    const QString failure =
        stored && !hostValid ? qtTrId("makerServerInvalid").arg(serverHost_->text().trimmed()) : QString();
    // Ends the busy state and picks the last message: the host complaint if there is one, else the
    // success text. If a store failed it says nothing, because that error has been shown already.
    both->done = [this, stored, failure] {
        saving_ = false;
        render();
        if (!failure.isEmpty()) {
            toast_->say(failure, true);
        } else if (stored) {
            toast_->say(qtTrId("settingsSaved"), false);
        }
    };
    // The work is already over, so its half is ticked off here, 2 to 1; the timer below brings the
    // count to 0 after 800 ms and runs done.
    both->finishOne();
    // With the screen as context the timer does not fire once the screen is gone, so done cannot
    // use a deleted object. The shared pointer keeps the counter alive until then.
    QTimer::singleShot(kMinimumBusyMs, this, [both] { both->finishOne(); });
}

void SettingsScreen::browseLibrary() {
    const QString file = tools_.pickLibrary(this);
    // An empty name means the dialog was cancelled; the field and the setting stay as they were.
    if (file.isEmpty()) return;
    path_->setText(file);
    store([path = file.toStdString()](auto &s) { s.setPkcs11LibraryPath(path); });
}

void SettingsScreen::scanDrivers() {
    // One scan at a time: a second click is ignored until done has reset the flag.
    if (scanning_) return;
    scanning_ = true;
    render();
    auto both = std::make_shared<BothDone>();
    // A place for the result that both callbacks can share. It starts empty because the timer may
    // fire before the scan has finished.
    auto found = std::make_shared<std::optional<core::Result<std::vector<pkcs11::DetectedDriver>>>>();
    both->done = [this, found] {
        // The button is released before the chooser opens, so it does not show a running scan
        // while the person decides.
        scanning_ = false;
        render();
        // One dereference for the shared pointer and one for the optional. The optional is filled
        // by then: done needs both ticks, and the scan's tick comes after its result is put in
        // place.
        const auto &result = **found;
        if (result.isFailure()) {
            toast_->say(qs(result.exception().message()), true);
            return;
        }
        if (result.value().empty()) {
            toast_->say(qtTrId("noPkcs11DriversFound"), true);
            return;
        }
        // No driver comes back when the person leaves the chooser without a choice, and then
        // nothing is changed.
        if (const auto driver = tools_.chooseDriver(this, result.value())) chooseDriver(*driver);
    };
    offThread<core::Result<std::vector<pkcs11::DetectedDriver>>>(
        this, tools_.scanForDrivers, [both, found](core::Result<std::vector<pkcs11::DetectedDriver>> result) {
            // Must precede finishOne, which may run done right away if the minimum wait is already
            // over.
            found->emplace(std::move(result));
            both->finishOne();
        });
    QTimer::singleShot(kMinimumBusyMs, this, [both] { both->finishOne(); });
}

void SettingsScreen::chooseDriver(const pkcs11::DetectedDriver &driver) {
    path_->setText(qs(driver.path));
    // The library and the switch to the native provider share one try block, so the success
    // message appears when both were stored and a failure of either ends with the error.
    try {
        auto &s = state_.container.settings();
        s.setPkcs11LibraryPath(driver.path);
        s.setProviderType(ProviderType::native);
    } catch (const std::exception &e) {
        toast_->say(qtTrId("settingsNotSaved").arg(qs(e.what())), true);
        return;
    }
    toast_->say(qtTrId("driverSelectedNative").arg(qs(driver.name)), false);
}

void SettingsScreen::checkBrowsers() {
    // The flag stays set until the result has been handled, including the time the extension
    // dialog is open, so a second click cannot open another one.
    if (checking_) return;
    checking_ = true;
    render();
    using Found = std::variant<std::vector<bridge::BrowserExtensionInfo>, std::string>;
    offThread<Found>(
        this,
        [detect = tools_.detectBrowsers]() -> Found {
            // An exception is turned into its text here and travels back as the other alternative
            // of the variant, so the GUI side can show it as a toast.
            try {
                return detect();
            } catch (const std::exception &e) {
                return std::string(e.what());
            }
        },
        [this](Found found) {
            if (const auto *failure = std::get_if<std::string>(&found)) {
                toast_->say(qs(*failure), true);
            } else {
                const auto &list = std::get<0>(found);
                // A browser counts when either it or the extension was found. A list made up of
                // entries with neither is treated like an empty one and gives the "none detected"
                // message.
                const bool any = std::any_of(list.begin(), list.end(),
                                             [](const auto &b) { return b.browserInstalled || b.extensionInstalled; });
                if (!any) {
                    toast_->say(qtTrId("settingsNoBrowsersDetected"), true);
                } else {
                    tools_.showExtensionDialog(this, list);
                }
            }
            checking_ = false;
            render();
        });
}

void SettingsScreen::installNativeMessaging() {
    const auto pieces = bridge::splitExtensionIds(extensionIds_->text().toStdString());
    std::string joined;
    // Joins with a comma between the pieces and none at the ends: "a" and "b" give "a,b", and no
    // pieces give an empty text.
    for (const auto &piece : pieces) joined += (joined.empty() ? "" : ",") + piece;
    // Stored before the installer runs, so the settings and the registration are given the same
    // ids. The text in the field itself is not rewritten.
    storeWith({.nmhExtensionIds = joined});
    const auto result = tools_.nmhInstaller().install(pieces);
    // The installer's message is shown whether it reports success or failure, and it replaces the
    // one from the previous run.
    registration_->setText(qs(result.message));
    registration_->show();
}

void SettingsScreen::uninstallNativeMessaging() {
    const auto result = tools_.nmhInstaller().uninstall();
    registration_->setText(qs(result.message));
    registration_->show();
}

void SettingsScreen::chooseLanguage(const std::string &code) {
    store([&code](auto &s) { s.setLanguageCode(code); });
    // Runs even if storing failed, since store handles the exception itself. The language then
    // changes for the running program, though the choice was not saved.
    state_.container.locale()->setLanguageCode(code);
}

void SettingsScreen::addOrigin() {
    const std::string origin = trimmedText(originField_);
    if (origin.empty()) return;
    // The text stays in the field after a refusal, so that it can be corrected.
    if (!settings::isWebOrigin(origin)) {
        toast_->say(qtTrId("bridgeOriginInvalid").arg(qs(origin)), true);
        return;
    }
    const auto current = state_.container.settings().state().bridgeAllowedOrigins;
    auto list = settings::splitOriginList(current);
    // An origin already in the list is not added twice. The field is still emptied below, as the
    // wish is already fulfilled.
    if (std::find(list.begin(), list.end(), origin) == list.end()) {
        // The first origin stands alone and later ones follow a comma, the separator that
        // removeSelectedOrigins uses as well.
        storeWith({.bridgeAllowedOrigins = current.empty() ? origin : current + "," + origin});
    }
    originField_->clear();
}

void SettingsScreen::removeSelectedOrigins() {
    // Builds the new list from the rows that are not selected. This works because render keeps the
    // rows equal to the stored origins; with nothing selected the same origins are written again.
    std::vector<std::string> kept;
    for (int i = 0; i < origins_->count(); ++i) {
        if (!origins_->item(i)->isSelected()) kept.push_back(origins_->item(i)->text().toStdString());
    }
    std::string joined;
    for (const auto &origin : kept) joined += (joined.empty() ? "" : ",") + origin;
    storeWith({.bridgeAllowedOrigins = joined});
}

void SettingsScreen::revokeSelectedGrants() {
    const auto grants = settings::parseGrants(state_.container.settings().state().bridgeGrants);
    std::vector<settings::BridgeGrant> kept;
    for (std::size_t i = 0; i < grants.size(); ++i) {
        // Grants are matched to rows by index and not by text, since the rows show translated
        // sentences. With three grants and row 1 selected, grants 0 and 2 are kept. A grant
        // without a row is kept as well, so one the person could not see is not revoked.
        const auto *item = grants_->item(static_cast<int>(i));
        if (item == nullptr || !item->isSelected()) kept.push_back(grants[i]);
    }
    storeWith({.bridgeGrants = settings::joinGrants(kept)});
}

void SettingsScreen::showOverlay(QWidget *screen) {
    // Adding the screen to the stack also gives it its parent, so it is deleted with this screen
    // if it is still open then.
    stack_->addWidget(screen);
    stack_->setCurrentWidget(screen);
}

void SettingsScreen::openTrustStore() {
    // The pointer doubles as the "already open" mark; closeOverlay resets it.
    if (trustStore_) return;
    // The callback holds on to the certificate state directly and not to this screen, so it
    // depends on the application state outliving the overlay.
    auto *certificates = &state_.trustedCerts;
    // The server host is read at the moment of opening, so a changed host takes effect the next
    // time the screen is opened.
    trustStore_ = new TrustStoreScreen(tools_.trustStore(state_.container.settings().state().makerServerHost),
                                       [certificates] { certificates->load(); });
    connect(trustStore_, &TrustStoreScreen::closed, this, &SettingsScreen::closeOverlay);
    showOverlay(trustStore_);
}

void SettingsScreen::openUpdates() {
    if (updates_) return;
    updates_ = new UpdatesScreen(tools_.updates(state_.container.settings().state().makerServerHost),
                                 state_.container.logState(), tools_.quit);
    connect(updates_, &UpdatesScreen::closed, this, &SettingsScreen::closeOverlay);
    showOverlay(updates_);
}

void SettingsScreen::closeOverlay() {
    // The page is brought back first, so the stack does not have to pick another widget when the
    // overlay is taken out.
    stack_->setCurrentWidget(page_);
    // Each opening starts afresh (the trust store refreshes, the updates screen checks).
    for (QWidget *overlay : {static_cast<QWidget *>(trustStore_), static_cast<QWidget *>(updates_)}) {
        if (!overlay) continue;
        // Taking a widget out of the stack does not delete it, so the deletion has to be asked for
        // separately. It is deferred because this method runs inside the overlay's own closed
        // signal, and the overlay must survive until that call has returned.
        stack_->removeWidget(overlay);
        overlay->deleteLater();
    }
    // Clearing the pointers is what allows the next opening; otherwise the open methods would
    // return early with a pointer to a deleted screen.
    trustStore_ = nullptr;
    updates_ = nullptr;
}

void SettingsScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

void SettingsScreen::render() {
    // Setting the controls to the stored values must not store them again.
    rendering_ = true;
    // One copy of the settings serves the whole pass, so the controls all show the same state.
    const auto s = state_.container.settings().state();
    scaffold_->header()->setTexts(qtTrId("navSettings"), qtTrId("settingsSubtitle"));
    trustButton_->setText(QStringLiteral("\u25C8  ") + qtTrId("trustStoreTitle"));
    updatesButton_->setText(QStringLiteral("\u21E7  ") + qtTrId("updatesTitle"));
    saveButton_->setText((saving_ ? QStringLiteral("\u25F7  ") : QStringLiteral("\u2714  ")) + qtTrId("commonSave"));
    saveButton_->setEnabled(!saving_);
    // The map keys are the translation ids, so a language change reaches the labels without naming
    // each one here.
    for (const auto &[key, header] : sections_) header->setText(qtTrId(key.c_str()));
    for (const auto &[key, label] : texts_) label->setText(qtTrId(key.c_str()));

    for (const auto &[code, chip] : languages_) {
        const bool selected = s.languageCode == code;
        const QString name = qtTrId(code == "tr" ? "settingsLanguageTurkish" : "settingsLanguageEnglish");
        chip->setTexts((selected ? QStringLiteral("\u2714 ") : QString()) + name);
        setChecked(chip, selected);
    }
    providers_.at(ProviderType::mock)->setTexts(qtTrId("providerMock"), qtTrId("mockProviderRadioSubtitle"));
    providers_.at(ProviderType::native)->setTexts(qtTrId("nativeProviderTitle"), qtTrId("nativeProviderRadioSubtitle"));
    for (const auto &[type, chip] : providers_) setChecked(chip, s.providerType == type);

    for (std::size_t i = 0; i < driverChips_.size(); ++i) {
        // A chip is marked on an exact match with the stored path, so a path typed by hand that
        // equals none of the known ones leaves them all unmarked. The text in the field plays no
        // part in this.
        setChecked(driverChips_[i], s.pkcs11LibraryPath && *s.pkcs11LibraryPath == driverPaths_[i]);
    }
    path_->setPlaceholderText(qtTrId("pkcs11PathHint"));
    browse_->setToolTip(qtTrId("browseTooltip"));
    browse_->setAccessibleName(qtTrId("browseTooltip"));
    autoDetect_->setText(scanning_ ? QStringLiteral("\u25F7  ") + qtTrId("scanningLabel")
                                   : QStringLiteral("\u2315  ") + qtTrId("settingsAutoDetect"));
    autoDetect_->setEnabled(!scanning_);

    outputFolder_->setPlaceholderText(qtTrId("outputFolderHint"));
    outputFolder_->setAccessibleName(qtTrId("outputFolderLabel"));
    outputBrowse_->setToolTip(qtTrId("outputFolderBrowse"));
    outputBrowse_->setAccessibleName(qtTrId("outputFolderBrowse"));
    for (int i = 0; i < level_->count(); ++i) {
        const auto l = *core::fromPosition<SignatureLevel>(level_->itemData(i).toInt());
        // The translation key is put together from the enum name, so each signature level needs a
        // text under "level_" plus its name.
        const std::string key = "level_" + std::string(core::name(l));
        level_->setItemText(i, qs(std::string(core::label(l))) + QStringLiteral(" - ") + qtTrId(key.c_str()));
    }
    // Selects by enum position, which is right as long as build adds the rows in that order.
    hash_->setCurrentIndex(core::position(s.defaultHashAlgorithm));
    level_->setCurrentIndex(core::position(s.defaultSignatureLevel));

    for (std::size_t i = 0; i < tsaChips_.size(); ++i) {
        setChecked(tsaChips_[i], s.timestampServerUrl && *s.timestampServerUrl == tsaPresets()[i].url);
    }
    url_->setPlaceholderText(qtTrId("tsaUrlHint"));
    texts_.at("settingsTsaAuth")->setText(qtTrId("settingsTsaAuth"));
    user_->setPlaceholderText(qtTrId("tsaUsernameHint"));
    password_->setPlaceholderText(qtTrId("tsaPasswordHint"));
    const bool hidden = password_->echoMode() == QLineEdit::Password;
    eye_->setToolTip(qtTrId(hidden ? "showPassword" : "hidePassword"));
    eye_->setAccessibleName(eye_->toolTip());
    clearCredentials_->setText(qtTrId("clearCredentials"));
    // Goes by what stands in the fields and not by the stored credentials, so the button appears
    // with the first character typed.
    clearCredentials_->setVisible(!user_->text().isEmpty() || !password_->text().isEmpty());

    for (QCheckBox *box : {launchAtStartup_, startMinimized_, minimizeToTray_, closeToTray_}) {
        box->setText(qtTrId(box->property("titleKey").toByteArray().constData()));
    }
    setChecked(launchAtStartup_, s.launchAtStartup);
    setChecked(startMinimized_, s.startMinimized);
    setChecked(minimizeToTray_, s.minimizeToTray);
    setChecked(closeToTray_, s.closeToTray);

    extensionIds_->setPlaceholderText(qtTrId("extensionIdsHint"));
    install_->setText(qtTrId("settingsInstallUpdate"));
    uninstall_->setText(qtTrId("commonUninstall"));
    banner_->setTexts(qtTrId("settingsCheckBrowserExtensions"), qtTrId("settingsCheckBrowserExtensionsHint"));
    banner_->setRunning(checking_);

    // The origins follow the settings: a page allowed for good from the consent dialog appears here.
    QStringList shown;
    for (int i = 0; i < origins_->count(); ++i) shown << origins_->item(i)->text();
    QStringList stored;
    for (const auto &origin : settings::splitOriginList(s.bridgeAllowedOrigins)) stored << qs(origin);
    // Refilled just when the content differs. Selecting a row renders too, and refilling then
    // would drop the selection at once, so the remove button could not become usable.
    if (shown != stored) {
        origins_->clear();
        origins_->addItems(stored);
    }
    originField_->setPlaceholderText(QStringLiteral("https://portal.example.com.tr"));
    originField_->setAccessibleName(qtTrId("bridgeOriginAdd"));
    origins_->setAccessibleName(qtTrId("bridgeOriginsLabel"));
    addOrigin_->setText(qtTrId("bridgeOriginAdd"));
    removeOrigin_->setText(qtTrId("bridgeOriginRemove"));
    removeOrigin_->setEnabled(!origins_->selectedItems().isEmpty());

    QStringList grantTexts;
    for (const auto &g : settings::parseGrants(s.bridgeGrants)) {
        // A grant that is not for signing is worded as one for terminals, so a further kind of
        // right needs its own text here.
        grantTexts << qtTrId(g.right == settings::BridgeRight::sign ? "bridgeGrantSign" : "bridgeGrantTerminals")
                          .arg(qs(g.origin));
    }
    QStringList grantsShown;
    for (int i = 0; i < grants_->count(); ++i) grantsShown << grants_->item(i)->text();
    // Compares the finished sentences, so a new language refills the list as well, while a mere
    // change of selection leaves it alone. The rows keep the order of the parsed grants, which
    // revokeSelectedGrants needs.
    if (grantsShown != grantTexts) {
        grants_->clear();
        grants_->addItems(grantTexts);
    }
    grantsLabel_->setText(qtTrId("bridgeGrantsLabel"));
    grants_->setAccessibleName(qtTrId("bridgeGrantsLabel"));
    // Without grants the label, the list and the button disappear together, so no empty box is
    // left on the page.
    grantsLabel_->setVisible(!grantTexts.isEmpty());
    grants_->setVisible(!grantTexts.isEmpty());
    revokeGrant_->setVisible(!grantTexts.isEmpty());
    revokeGrant_->setText(qtTrId("bridgeGrantRevoke"));
    revokeGrant_->setEnabled(!grants_->selectedItems().isEmpty());

    diagnostics_->setText(qtTrId("settingsShowDiagnostics"));
    setChecked(diagnostics_, s.showDiagnostics);
    requireRevocation_->setText(qtTrId("requireRevocationLabel"));
    setChecked(requireRevocation_, s.requireRevocation);
    {
        // Held for this block alone, so the stored number is shown without the spin box announcing
        // it as a change.
        const QSignalBlocker block(revocationAge_);
        revocationAge_->setValue(s.maxRevocationAgeHours);
    }
    serverHost_->setPlaceholderText(qs(settings::kDefaultMakerServerHost));
    // From here on a change of a control counts as the person's own again; an early return added
    // above would leave storeWith ignoring them.
    rendering_ = false;
}

}  // namespace tavrel::ui
