/*
 * Checks for a program update, shows the answer, and on request downloads, unpacks and launches
 * the installer before asking the program to quit. The first show triggers check(), which fills
 * answer_; install() works only from an answer that offers an update. Both use busy_ as a shared
 * lock and run the service calls off the GUI thread. Between them busy_, phase_, error_, answer_
 * and the byte counts describe the screen, and render() derives the widgets' texts and visibility
 * from them, so a change of state is followed by a render().
 */
#include "ui/screens/updates_screen.hpp"

#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTimer>

#include "ui/qt_bridge.hpp"

namespace tavrel::ui {

namespace {

// What the installation steps off the GUI thread hand back: the unpacked folder, or the failure.
struct InstallOutcome {
    // Empty means that all the steps succeeded; otherwise it holds the message of the step that
    // failed.
    std::optional<std::string> error;
};

// A dialog without a close button or Escape: the program is about to end.
class InstallingDialog : public QDialog {
public:
    InstallingDialog(const QString &latest, QWidget *parent) : QDialog(parent) {
        setObjectName("installingDialog");
        // CustomizeWindowHint drops the default title bar buttons, and WindowTitleHint brings back
        // the title alone.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        auto *column = dialogFrame(this, qtTrId("updatesInstalling"));
        auto *text = new QLabel(qtTrId("updatesLatest") + QStringLiteral(": ") + latest, this);
        text->setObjectName("dialogMessage");
        column->addWidget(text);
        setMinimumWidth(380);
    }

protected:
    // QDialog sends Escape through reject(), so the empty body keeps the dialog open.
    void reject() override {}
};

}  // namespace

// Builds the widgets and leaves the service alone until the first show. The log is kept as a
// reference and is also used by the install worker, so it must outlive both the screen and that
// work.
UpdatesScreen::UpdatesScreen(std::shared_ptr<update::UpdateService> service, logs::LogNotifier &log,
                             std::function<void()> quit, QWidget *parent)
    : QWidget(parent), service_(std::move(service)), log_(log), quit_(std::move(quit)) {
    setObjectName("updatesScreen");
    page_ = StickyPageScaffold::fill(this);
    auto *column = page_->column();
    QWidget *body = page_->body();
    back_ = page_->addHeaderButton(QStringLiteral("\u2190"));

    auto *versions = new QGridLayout;
    versions->setHorizontalSpacing(16);
    // The fixed minimum for the captions and the stretch on the second column keep both values
    // aligned at the left, whatever the language.
    versions->setColumnMinimumWidth(0, 160);
    currentLabel_ = new QLabel(body);
    currentLabel_->setObjectName("infoLabel");
    current_ = new QLabel(body);
    current_->setObjectName("monoText");
    latestLabel_ = new QLabel(body);
    latestLabel_->setObjectName("infoLabel");
    latest_ = new QLabel(body);
    latest_->setObjectName("monoText");
    versions->addWidget(currentLabel_, 0, 0);
    versions->addWidget(current_, 0, 1);
    versions->addWidget(latestLabel_, 1, 0);
    versions->addWidget(latest_, 1, 1);
    versions->setColumnStretch(1, 1);
    column->addLayout(versions);

    errorBox_ = new QLabel(body);
    errorBox_->setObjectName("errorBox");
    errorBox_->setWordWrap(true);
    errorBox_->setTextFormat(Qt::PlainText);
    errorBox_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(errorBox_);
    upToDate_ = new QLabel(body);
    upToDate_->setObjectName("successBox");
    column->addWidget(upToDate_);

    // Title, badge, notes and progress all live in this card, so hiding it when no update is
    // offered hides them together.
    available_ = new QFrame(body);
    available_->setObjectName("lineCard");
    auto *box = new QVBoxLayout(available_);
    box->setContentsMargins(16, 14, 16, 14);
    box->setSpacing(8);
    auto *titleRow = new QHBoxLayout;
    availableTitle_ = new QLabel(available_);
    availableTitle_->setObjectName("lineTitle");
    force_ = new QLabel(available_);
    force_->setObjectName("forceBadge");
    titleRow->addWidget(availableTitle_);
    titleRow->addWidget(force_);
    titleRow->addStretch(1);
    box->addLayout(titleRow);
    notesHeader_ = new QLabel(available_);
    notesHeader_->setObjectName("sectionHeader");
    notes_ = new QLabel(available_);
    notes_->setObjectName("lineDetail");
    notes_->setWordWrap(true);
    // The notes come with the answer of the service; as plain text, any markup in them is shown
    // and not interpreted.
    notes_->setTextFormat(Qt::PlainText);
    box->addWidget(notesHeader_);
    box->addWidget(notes_);
    progress_ = new QProgressBar(available_);
    progress_->setTextVisible(false);
    progressText_ = new QLabel(available_);
    progressText_->setObjectName("progressText");
    box->addWidget(progress_);
    box->addWidget(progressText_);
    column->addWidget(available_);

    auto *buttons = new QHBoxLayout;
    check_ = new QPushButton(body);
    install_ = new QPushButton(body);
    install_->setObjectName("primaryAction");
    buttons->addWidget(check_);
    buttons->addWidget(install_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(back_, &QPushButton::clicked, this, &UpdatesScreen::closed);
    connect(check_, &QPushButton::clicked, this, &UpdatesScreen::check);
    connect(install_, &QPushButton::clicked, this, &UpdatesScreen::install);
    render();
}

void UpdatesScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; started_ limits the automatic check
    // to the first one.
    if (started_) return;
    started_ = true;
    // After the first frame: the screen is up before the server is asked.
    QTimer::singleShot(0, this, [this] {
        // Until this runs, render() shows an ellipsis in place of the version.
        version_ = service_->currentVersion();
        check();
    });
}

// Shares busy_ with install(), so a check cannot start while an installation is under way, nor the
// other way round.
void UpdatesScreen::check() {
    if (busy_) return;
    busy_ = true;
    error_.clear();
    // A failed installation leaves its phase behind. Without this, the check would set busy_ again
    // and render() would show the old download progress.
    phase_.clear();
    render();
    log_.addLog(core::LogLevel::info, "updates", "Checking for updates");
    auto service = service_;
    offThread<core::Result<update::UpdateInfo>>(
        this, [service] { return service->check(); },
        [this](core::Result<update::UpdateInfo> result) {
            busy_ = false;
            if (result.isSuccess()) {
                // Only a successful check replaces the answer. After a failed one, an update found
                // earlier is still offered below the error.
                answer_ = result.value();
                log_.addLog(core::LogLevel::info, "updates",
                            answer_->available ? "Update available: " + answer_->latest.value_or("")
                                               : std::string("No update available"));
            } else {
                error_ = QStringLiteral("Exception: ") + qs(result.exception().message());
                log_.addLog(core::LogLevel::error, "updates", "Update check failed", error_.toStdString());
            }
            render();
        });
}

// Ends a failed installation. Clearing busy_ before render() enables the buttons again, and since
// answer_ is kept, the user can retry without a new check.
void UpdatesScreen::fail(const std::string &message, const char *logMessage) {
    error_ = QStringLiteral("Exception: ") + qs(message);
    busy_ = false;
    log_.addLog(core::LogLevel::error, "updates", logMessage, error_.toStdString());
    render();
}

void UpdatesScreen::install() {
    if (busy_ || !answer_ || !answer_->available) return;
    // A copy, because the worker reads it on another thread while answer_ belongs to the screen.
    const auto info = *answer_;
    busy_ = true;
    error_.clear();
    // Set directly and not through announce, since onProgress ignores reports unless the phase is
    // already downloading.
    phase_ = QStringLiteral("downloading");
    received_ = 0;
    // The announced size serves until the first progress report brings its own total. A size of
    // zero or less becomes 0, which render() shows as a bar without a known end.
    total_ = info.size > 0 ? static_cast<std::uint64_t>(info.size) : 0;
    render();
    log_.addLog(core::LogLevel::info, "updates", "Downloading update " + info.latest.value_or(""));

    QPointer<UpdatesScreen> self(this);
    auto service = service_;
    auto &log = log_;
    // Progress arrives from the download thread; it is shown on the GUI thread.
    core::ProgressCallback onProgress = [self](std::uint64_t received, std::uint64_t total) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, received, total] {
                // A report that is handled after the phase has moved on is dropped, so it cannot
                // change the counts any more.
                if (!self || self->phase_ != QLatin1String("downloading")) return;
                self->received_ = received;
                self->total_ = total;
                self->render();
            },
            Qt::QueuedConnection);
    };
    // Each phase is announced on the GUI thread before it starts.
    auto announce = [self](const char *phase) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, phase] {
                if (!self) return;
                // The pointer is read only when the queued call runs, so callers must pass text
                // that lives that long, as the string literals below do.
                self->phase_ = QString::fromLatin1(phase);
                self->render();
            },
            Qt::QueuedConnection);
    };
    offThread<InstallOutcome>(
        this,
        [service, info, onProgress, announce, &log]() -> InstallOutcome {
            // Each step feeds the next: the downloaded file is extracted, and the installer starts
            // from the resulting folder. The first failure returns its message and skips the rest.
            auto file = service->download(info, onProgress);
            if (!file) return {file.exception().message()};
            announce("extracting");
            log.addLog(core::LogLevel::info, "updates", "Extracting update package");
            auto folder = service->extract(file.value());
            if (!folder) return {folder.exception().message()};
            announce("installing");
            log.addLog(core::LogLevel::info, "updates", "Launching installer");
            auto script = service->launchInstaller(folder.value());
            if (!script) return {script.exception().message()};
            return {};
        },
        [this, info](InstallOutcome outcome) {
            if (outcome.error) {
                fail(*outcome.error, "Update install failed");
                return;
            }
            // busy_ stays true after success, so neither a check nor a second installation can
            // start before the program quits.
            phase_ = QStringLiteral("installing");
            render();
            log_.addLog(core::LogLevel::info, "updates", "Installer launched, exiting app to apply update");
            installing_ = new InstallingDialog(qs(info.latest.value_or("")), this);
            // Modal with show() and not exec(): the user is kept from the screen, but the call
            // returns at once and the timer below gets started.
            installing_->setModal(true);
            installing_->show();
            // Leaves the message up for two seconds before quitting. With this as context, the
            // timer does nothing if the screen has been destroyed.
            QTimer::singleShot(2000, this, [this] {
                if (quit_) quit_();
            });
        });
}

void UpdatesScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

// Can run at any time and in any state, as it reads only members and tests answer_ before using
// it.
void UpdatesScreen::render() {
    page_->header()->setTexts(qtTrId("updatesTitle"), {});
    back_->setToolTip(qtTrId("commonClose"));
    back_->setAccessibleName(qtTrId("commonClose"));
    currentLabel_->setText(qtTrId("updatesCurrent"));
    current_->setText(version_ ? qs(*version_) : QStringLiteral("\u2026"));
    latestLabel_->setText(qtTrId("updatesLatest"));
    latestLabel_->setVisible(answer_.has_value());
    latest_->setVisible(answer_.has_value());
    // The dash stands for an answer that names no latest version; without an answer the label is
    // hidden anyway.
    latest_->setText(answer_ && answer_->latest ? qs(*answer_->latest) : QStringLiteral("\u2014"));
    errorBox_->setVisible(!error_.isEmpty());
    errorBox_->setText(error_);
    upToDate_->setVisible(answer_ && !answer_->available);
    upToDate_->setText(QStringLiteral("\u2714  ") + qtTrId("updatesUpToDate"));
    // Testing this first is what allows the later lines to dereference answer_.
    const bool available = answer_ && answer_->available;
    available_->setVisible(available);
    availableTitle_->setText(qtTrId("updatesAvailable"));
    force_->setVisible(available && answer_->forceUpdate);
    force_->setText(qtTrId("updatesForceUpdate"));
    const bool hasNotes = available && answer_->releaseNotes && !answer_->releaseNotes->empty();
    notesHeader_->setVisible(hasNotes);
    notesHeader_->setText(qtTrId("updatesReleaseNotes"));
    notes_->setVisible(hasNotes);
    notes_->setText(hasNotes ? qs(*answer_->releaseNotes) : QString());
    // Both parts are needed: phase_ keeps its value after a failure, when only busy_ is reset.
    const bool downloading = busy_ && phase_ == QLatin1String("downloading");
    progress_->setVisible(downloading);
    progressText_->setVisible(downloading);
    // Handles an unknown total and also guards the division below. A range of 0 to 0 makes
    // QProgressBar show a moving busy indicator.
    if (total_ < 1) {
        progress_->setRange(0, 0);
    } else {
        progress_->setRange(0, 1000);
        // Progress is scaled to thousandths, which fits the int of the bar whatever the file size:
        // 512000 of 2048000 bytes gives 250, and the text below reads 500 / 2000 KB. The cap holds
        // the bar at 1000 if more arrives than was announced.
        progress_->setValue(static_cast<int>(std::min<std::uint64_t>(1000, received_ * 1000 / total_)));
    }
    progressText_->setText(QStringLiteral("%1 / %2 KB").arg(received_ / 1024).arg(total_ / 1024));
    check_->setText(qtTrId("updatesCheck"));
    check_->setEnabled(!busy_);
    install_->setVisible(available);
    install_->setEnabled(!busy_);
    // A plain check has an empty phase, so the button then keeps its download caption and is
    // merely disabled. Every phase other than downloading, extracting included, reads as
    // installing.
    if (busy_ && !phase_.isEmpty()) {
        install_->setText(QStringLiteral("\u25F7  ") +
                          (downloading ? qtTrId("updatesDownloading") : qtTrId("updatesInstalling")));
    } else {
        install_->setText(QStringLiteral("\u2193  ") + qtTrId("updatesDownload"));
    }
}

}  // namespace tavrel::ui
