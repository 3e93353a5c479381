/*
 * Lists the browsers found, shows which lack the extension and starts an installation for one of
 * them. Detection and installation go through offThread(); their results change detections_,
 * running_ or messages_, and render() then rebuilds the rows from these three.
 * offerBrowserExtension() is the way in at start-up: it checks the stored opt-out, detects, and
 * opens the dialog only if something is missing.
 */
#include "ui/dialogs/browser_extension_dialog.hpp"

#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>

#include "bridge/nmh_installer.hpp"
#include "ui/qt_bridge.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

namespace {

// The family is tested first, so a Firefox-family browser gets its glyph whatever its id; among
// the others only the id "brave" has one of its own.
QString browserGlyph(const bridge::BrowserExtensionInfo &info) {
    if (info.family == core::BrowserFamily::firefox) return QStringLiteral("\U0001F525");
    if (info.id == "brave") return QStringLiteral("\u25C8");
    return QStringLiteral("\u25CE");
}

// The id from the settings wins over the built-in one unless it is unset or blank.
std::string webStoreId(const settings::SettingsNotifier &settings) {
    auto id = settings.state().webStoreExtensionId.value_or("");
    const auto first = id.find_first_not_of(" \t");
    const auto last = id.find_last_not_of(" \t");
    // Cuts spaces and tabs at both ends: for "  abc " first is 2 and last is 4, so three
    // characters from index 2 give "abc". A blank id has no first character, and substr() would
    // throw on npos, hence the separate case.
    id = first == std::string::npos ? std::string() : id.substr(first, last - first + 1);
    return id.empty() ? bridge::builtInWebStoreExtensionId() : id;
}

}  // namespace

BrowserExtensionDialog::BrowserExtensionDialog(std::vector<bridge::BrowserExtensionInfo> detections, Detect detect,
                                               Install install, settings::SettingsNotifier &settings, QWidget *parent)
    : QDialog(parent),
      detections_(std::move(detections)),
      detect_(std::move(detect)),
      install_(std::move(install)),
      settings_(settings) {
    setObjectName("browserExtensionDialog");
    auto *column = dialogFrame(this, qtTrId("browserExtensionDialogTitle"));
    setMinimumWidth(540);
    refresh_ = new QPushButton(QStringLiteral("\u21BB"), this);
    refresh_->setObjectName("headerAction");
    refresh_->setToolTip(qtTrId("commonRefresh"));
    refresh_->setAccessibleName(qtTrId("commonRefresh"));
    // Relies on dialogFrame() putting a QHBoxLayout first in the column. The cast is not checked,
    // so a change to that frame must be matched here.
    static_cast<QHBoxLayout *>(column->itemAt(0)->layout())->addWidget(refresh_);
    auto *subtitle = new QLabel(qtTrId("browserExtensionDialogSubtitle"), this);
    subtitle->setObjectName("dialogMessage");
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    auto *rowsBox = new QWidget(this);
    rows_ = new QVBoxLayout(rowsBox);
    rows_->setContentsMargins(0, 4, 0, 4);
    rows_->setSpacing(8);
    column->addWidget(rowsBox);
    auto *note = new QLabel(QStringLiteral("\u24D8  ") + qtTrId("browserExtensionAutoInstallNote"), this);
    note->setObjectName("extensionNote");
    note->setWordWrap(true);
    column->addWidget(note);
    allInstalled_ = new QLabel(QStringLiteral("\u2714  ") + qtTrId("browserExtensionStatusInstalled"), this);
    allInstalled_->setObjectName("allInstalled");
    column->addWidget(allInstalled_);
    auto *buttons = new QHBoxLayout;
    dontAsk_ = new QPushButton(qtTrId("browserExtensionDontAskAgain"), this);
    dontAsk_->setObjectName("textButton");
    main_ = new QPushButton(this);
    main_->setDefault(true);
    buttons->addWidget(dontAsk_);
    buttons->addStretch(1);
    buttons->addWidget(main_);
    column->addLayout(buttons);

    // Skip and Close are the same button with another label; both only close the dialog and store
    // nothing.
    connect(main_, &QPushButton::clicked, this, &QDialog::reject);
    connect(dontAsk_, &QPushButton::clicked, this, [this] {
        // Stored before the dialog closes, so the next start makes no offer.
        auto next = settings_.state();
        // offerBrowserExtension() returns early on this flag, before it detects anything. The rest
        // of the settings is copied along unchanged.
        next.skipBrowserExtensionCheck = true;
        settings_.update(next);
        accept();
    });
    connect(refresh_, &QPushButton::clicked, this, [this] {
        offThread<std::vector<bridge::BrowserExtensionInfo>>(this, detect_, [this](auto list) {
            detections_ = std::move(list);
            // The old messages belong to the list just replaced. running_ is left alone, so an
            // installation still under way keeps its progress bar.
            messages_.clear();
            render();
        });
    });
    // Comes last because render() fills rows_ and sets allInstalled_ and main_, which must exist
    // by then.
    render();
}

// A browser that is not installed never counts as missing, so an empty list gives false and the
// dialog shows the "installed" line.
bool BrowserExtensionDialog::anyMissing() const {
    for (const auto &d : detections_) {
        if (d.browserInstalled && !d.extensionInstalled) return true;
    }
    return false;
}

// Null for a browser without a button: one not listed, one that has the extension, or one being
// installed. The pointer holds only until the next render(), which rebuilds the rows.
QPushButton *BrowserExtensionDialog::installButton(const std::string &browserId) const {
    const auto it = installButtons_.find(browserId);
    return it == installButtons_.end() ? nullptr : it->second;
}

QString BrowserExtensionDialog::rowMessage(const std::string &browserId) const {
    const auto it = messageLabels_.find(browserId);
    return it == messageLabels_.end() ? QString() : it->second->text();
}

QStringList BrowserExtensionDialog::rowNames() const {
    QStringList names;
    for (const auto &d : detections_) {
        // The same condition as in render(), so the names match the rows shown, in the same order.
        if (d.browserInstalled || d.extensionInstalled) names << qs(d.name);
    }
    return names;
}

void BrowserExtensionDialog::install(const bridge::BrowserExtensionInfo &info) {
    // Marked before render(), so the row is rebuilt with a progress bar in place of its button and
    // the same browser cannot be started twice.
    running_.insert(info.id);
    messages_.erase(info.id);
    render();
    offThread<bridge::BrowserExtensionInstallResult>(
        this, [install = install_, info] { return install(info); },
        [this, id = info.id](bridge::BrowserExtensionInstallResult result) {
            running_.erase(id);
            // Only the message is stored; detections_ stays as it was. The row therefore still
            // reads as missing, with its button back, until a refresh detects the extension.
            messages_[id] = qs(result.message);
            render();
        });
}

void BrowserExtensionDialog::render() {
    clearLayout(rows_);
    // Both maps point to widgets of the rows just cleared, so they are emptied with them.
    installButtons_.clear();
    messageLabels_.clear();
    for (const auto &info : detections_) {
        if (!info.browserInstalled && !info.extensionInstalled) continue;
        auto *row = new QFrame;
        row->setObjectName("lineCard");
        auto *outer = new QVBoxLayout(row);
        outer->setContentsMargins(14, 10, 14, 10);
        auto *line = new QHBoxLayout;
        auto *icon = new QLabel(browserGlyph(info));
        icon->setObjectName("browserIcon");
        line->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *name = new QLabel(qs(info.name));
        name->setObjectName("lineTitle");
        QString status;
        const char *outcome = "no";
        // The extension is tested before the browser: an entry that has the extension reads as
        // installed even if its browser was not found. A version of 1.2 adds " (v1.2)".
        if (info.extensionInstalled) {
            status = QStringLiteral("\u2714 ") + qtTrId("browserExtensionStatusInstalled") +
                     (info.version ? QStringLiteral(" (v%1)").arg(qs(*info.version)) : QString());
            outcome = "ok";
        } else if (info.browserInstalled) {
            status = QStringLiteral("\u2716 ") + qtTrId("browserExtensionStatusMissing");
            outcome = "fail";
        } else {
            status = QStringLiteral("? ") + qtTrId("browserExtensionBrowserMissing");
        }
        auto *statusLabel = new QLabel(status);
        statusLabel->setObjectName("checkRowValue");
        statusLabel->setProperty("outcome", outcome);
        texts->addWidget(name);
        texts->addWidget(statusLabel);
        line->addLayout(texts, 1);
        if (running_.count(info.id)) {
            auto *spinner = new QProgressBar;
            // An empty range makes Qt show a moving busy bar, as the installation reports no
            // progress.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedWidth(60);
            line->addWidget(spinner);
        } else if (info.browserInstalled && !info.extensionInstalled) {
            auto *button = new QPushButton(QStringLiteral("\u2B07  ") + qtTrId("browserExtensionInstall"));
            button->setAccessibleName(qtTrId("browserExtensionInstall") + ' ' + qs(info.name));
            line->addWidget(button);
            installButtons_[info.id] = button;
            // Captures a copy of the entry, since a refresh replaces detections_ while the button
            // may still be there.
            connect(button, &QPushButton::clicked, this, [this, info] { install(info); });
        }
        outer->addLayout(line);
        // Messages are kept by browser id outside the widgets, which is how they survive each
        // rebuild.
        if (const auto it = messages_.find(info.id); it != messages_.end()) {
            auto *message = new QLabel(it->second);
            message->setObjectName("lineDetail");
            message->setWordWrap(true);
            outer->addWidget(message);
            messageLabels_[info.id] = message;
        }
        rows_->addWidget(row);
    }
    const bool missing = anyMissing();
    allInstalled_->setVisible(!missing);
    main_->setText(missing ? qtTrId("browserExtensionSkip") : qtTrId("commonClose"));
}

// `settings` is held by reference through the detection and the dialog, so it must outlive both.
void offerBrowserExtension(QWidget *parent, settings::SettingsNotifier &settings) {
    try {
        settings.loadIfNeeded();
        if (settings.state().skipBrowserExtensionCheck) return;
    } catch (...) {
        return;  // the offer is a courtesy: any failure ends it silently
    }
    offThread<std::vector<bridge::BrowserExtensionInfo>>(
        parent, [] { return bridge::BrowserExtensionDetector().detect(); },
        [parent, &settings](std::vector<bridge::BrowserExtensionInfo> found) {
            // The same test as anyMissing(), made before there is a dialog, so that nothing opens
            // when no browser needs the extension.
            const bool missing = std::any_of(found.begin(), found.end(),
                                             [](const auto &d) { return d.browserInstalled && !d.extensionInstalled; });
            if (!missing) return;
            BrowserExtensionDialog dialog(
                std::move(found), [] { return bridge::BrowserExtensionDetector().detect(); },
                [&settings](const bridge::BrowserExtensionInfo &info) {
                    // The store id is worked out at each installation, not when the dialog opens,
                    // so it follows the settings of that moment.
                    return bridge::BrowserExtensionInstaller::install(info, webStoreId(settings));
                },
                settings, parent);
            // The result is not needed: "don't ask again" has already stored its flag by the time
            // the dialog closes.
            dialog.exec();
        });
}

}  // namespace tavrel::ui
