/*
 * Draws the log entries held by the shared log state as a coloured list and lets the person
 * filter, search, export and delete them. Control runs in a loop: the level choice, refresh and
 * delete act on the log state, its change notice starts a zero-delay timer, and the timer calls
 * render, which copies the matching entries into shown_ and rebuilds the list from it. The search
 * text is not part of that state; render reads it from the field. Export writes shown_, so the
 * file holds what the list shows.
 */
#include "ui/screens/logs_screen.hpp"

#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QUrl>
#include <utility>

#include "logs/log_line.hpp"
#include "platform/atomic_file.hpp"
#include "platform/driver_locations.hpp"
#include "ui/qt_bridge.hpp"

namespace tavrel::ui {

namespace {

// The error case leaves the switch and takes the colour after it, so a value outside the four
// cases gets the error colour too and the function returns a colour on every path.
QColor levelColour(core::LogLevel level) {
    switch (level) {
        case core::LogLevel::debug: return {0x9C, 0xA0, 0xB0};
        case core::LogLevel::info: return {0x00, 0xCE, 0xC9};
        case core::LogLevel::warning: return {0xFD, 0xAA, 0x5E};
        case core::LogLevel::error: break;
    }
    return {0xE1, 0x70, 0x55};
}

// An empty query accepts every entry. Otherwise one hit in the message, the source or the details
// is enough, ignoring case; the query is used as given, so the caller trims it.
bool matches(const core::LogEntry &entry, const QString &query) {
    if (query.isEmpty()) return true;
    for (const std::string *text : {&entry.message, &entry.source}) {
        if (qs(*text).contains(query, Qt::CaseInsensitive)) return true;
    }
    // Details are optional: an entry without them has nothing more to search and does not match
    // here.
    return entry.details && qs(*entry.details).contains(query, Qt::CaseInsensitive);
}

}  // namespace

LogsScreen::LogsScreen(app::AppState &state, QWidget *parent) : QWidget(parent), state_(state) {
    setObjectName("logsScreen");
    // The three outside actions are plain function members with working defaults, so they can be
    // replaced after construction without touching exportLogs, clearLogs or the folder button.
    pickExportFile = [this](const QString &proposed) {
        return QFileDialog::getSaveFileName(this, qtTrId("logsExport"), proposed, QStringLiteral("*.log *.txt"));
    };
    confirmClear = [this] {
        QMessageBox box(this);
        box.setWindowTitle(qtTrId("logsClearConfirmTitle"));
        box.setText(qtTrId("logsClearConfirmTitle"));
        box.setInformativeText(qtTrId("logsClearConfirmBody"));
        box.addButton(qtTrId("commonCancel"), QMessageBox::RejectRole);
        auto *remove = box.addButton(qtTrId("logsDelete"), QMessageBox::DestructiveRole);
        remove->setObjectName("dangerAction");
        box.exec();
        // Compares with the destructive button itself, so Cancel, Escape and closing the box all
        // count as a no.
        return box.clickedButton() == remove;
    };
    openFolder = [](const QString &folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

    page_ = StickyPageScaffold::fill(this);
    auto *column = page_->column();
    QWidget *body = page_->body();
    level_ = new QComboBox;
    level_->setObjectName("levelChoice");
    // Row 0 carries an invalid QVariant, which stands for "no filter"; its text stays empty until
    // render fills in the translated words.
    level_->addItem(QString(), QVariant());
    for (auto level : {core::LogLevel::debug, core::LogLevel::info, core::LogLevel::warning, core::LogLevel::error}) {
        level_->addItem(qs(std::string(core::label(level))), core::position(level));
    }
    search_ = new QLineEdit;
    search_->setObjectName("logSearch");
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(200);
    page_->header()->addAction(level_);
    page_->header()->addAction(search_);
    refresh_ = page_->addHeaderButton(QStringLiteral("\u21BB"));
    export_ = page_->addHeaderButton(QStringLiteral("\u2193"));
    folder_ = page_->addHeaderButton(QStringLiteral("\u2197"));
    delete_ = page_->addHeaderButton(QStringLiteral("\u2716"));
    delete_->setObjectName("dangerHeaderAction");

    folderLine_ = new QWidget(body);
    auto *folderRow = new QHBoxLayout(folderLine_);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderLabel_ = new QLabel(folderLine_);
    folderLabel_->setObjectName("infoLabel");
    folderPath_ = new QLabel(folderLine_);
    folderPath_->setObjectName("monoSmall");
    folderPath_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folderRow->addWidget(folderLabel_);
    folderRow->addWidget(folderPath_, 1);
    column->addWidget(folderLine_);
    empty_ = new EmptyState(body);
    column->addWidget(empty_);
    list_ = new QListWidget(body);
    list_->setObjectName("logList");
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setWordWrap(true);
    list_->setUniformItemSizes(false);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setSpacing(2);
    column->addWidget(list_, 1);

    toast_ = new Toast(this);
    // Relies on the scaffold having put a layout on this widget, so the toast has to be added
    // after the fill call above.
    layout()->addWidget(toast_);

    // Single shot with interval 0: it fires once control is back in the event loop, so ten changes
    // made in one go lead to one render instead of ten.
    renderSoon_.setSingleShot(true);
    renderSoon_.setInterval(0);
    connect(&renderSoon_, &QTimer::timeout, this, &LogsScreen::render);
    // The activated signal comes from a person's choice and not from setCurrentIndex, so render
    // can select the row without setting the filter again.
    connect(level_, &QComboBox::activated, this, [this](int index) {
        const QVariant chosen = level_->itemData(index);
        state_.container.logState().setFilter(chosen.isValid() ? core::fromPosition<core::LogLevel>(chosen.toInt())
                                                               : std::nullopt);
    });
    connect(search_, &QLineEdit::textChanged, this, &LogsScreen::scheduleRender);
    connect(refresh_, &QPushButton::clicked, this, [this] { state_.container.logState().refresh(); });
    connect(export_, &QPushButton::clicked, this, &LogsScreen::exportLogs);
    connect(delete_, &QPushButton::clicked, this, &LogsScreen::clearLogs);
    connect(folder_, &QPushButton::clicked, this, [this] {
        if (const auto folder = state_.container.logRepository().directoryPath()) openFolder(qs(folder->string()));
    });
    // Every entry written anywhere publishes a new state; bursts are drawn once.
    watchState(state_.container.logState(), this, [this](const auto &) { scheduleRender(); });
    // Draws what the state already holds, so the texts and the list are in place before the
    // refresh is asked for.
    render();
    state_.container.logState().refresh();
}

// Renders at once instead of waiting for the timer, so shown() is up to date when this returns.
// The text change may also have scheduled a render, which then repeats the same result.
void LogsScreen::setSearch(const QString &text) {
    search_->setText(text);
    render();
}

void LogsScreen::scheduleRender() {
    if (!renderSoon_.isActive()) renderSoon_.start();
}

void LogsScreen::exportLogs() {
    // The button is disabled for an empty list, but this method is public and can be called
    // directly.
    if (shown_.empty()) return;
    const QString proposed = QStringLiteral("tavrel-logs_") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                             QStringLiteral(".log");
    const QString file = pickExportFile(proposed);
    if (file.isEmpty()) return;
    // Taken after the file dialog has closed: the dialog keeps the event loop running, so shown_
    // may have been rebuilt while it was open.
    const std::string text = logs::exportText(shown_);
    state_.container.logRepository().flush();
    if (const auto error = platform::replaceFileAtomically(platform::pathFromUtf8(file.toStdString()), text)) {
        toast_->say(qtTrId("logsExportFailed").arg(file, qs(error.message())), true);
        return;
    }
    toast_->say(qtTrId("logsExported") + QStringLiteral(": ") + QFileInfo(file).fileName(), false);
}

void LogsScreen::clearLogs() {
    if (!confirmClear()) return;
    state_.container.logState().clear();
}

void LogsScreen::changeEvent(QEvent *event) {
    // All translated texts are set in render, so a language change needs nothing but another
    // render.
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

void LogsScreen::render() {
    const auto logState = state_.container.logState().state();
    page_->header()->setTexts(qtTrId("logsTitle"), {});
    level_->setItemText(0, qtTrId("logsAllLevels"));
    level_->setToolTip(qtTrId("logsAllLevelsLabel"));
    // Row 0 is "all levels", which shifts the levels down by one: a filter at position 2 selects
    // row 3.
    level_->setCurrentIndex(logState.filter ? core::position(*logState.filter) + 1 : 0);
    search_->setPlaceholderText(qtTrId("logsSearchHint"));
    search_->setAccessibleName(qtTrId("logsSearchHint"));
    list_->setAccessibleName(qtTrId("navLogs"));
    level_->setAccessibleName(qtTrId("logsAllLevelsLabel"));
    // The header's buttons show a glyph only: their names are what a screen reader says.
    for (auto [button, key] : {std::pair{refresh_, "commonRefresh"}, std::pair{export_, "logsExport"},
                               std::pair{folder_, "logsOpenFolder"}, std::pair{delete_, "logsDelete"}}) {
        button->setToolTip(qtTrId(key));
        button->setAccessibleName(qtTrId(key));
    }
    for (auto *button : {refresh_, export_, folder_, delete_}) button->setAccessibleName(button->toolTip());

    const QString query = search_->text().trimmed();
    // Rebuilt from scratch on each render, in the order of the state's entries; the list and the
    // export both read it afterwards.
    shown_.clear();
    for (const auto &entry : logState.entries) {
        if (matches(entry, query)) shown_.push_back(entry);
    }
    export_->setEnabled(!shown_.empty());
    // Looks at the state's entries and not at shown_, so a search without hits disables export but
    // leaves delete available.
    delete_->setEnabled(!logState.entries.empty());
    const auto folder = state_.container.logRepository().directoryPath();
    folder_->setEnabled(folder.has_value());
    folderLine_->setVisible(folder.has_value());
    folderLabel_->setText(qtTrId("logsStoragePath"));
    folderPath_->setText(folder ? qs(folder->string()) : QString());

    empty_->setVisible(shown_.empty());
    empty_->setContent(QStringLiteral(">_"), qtTrId("logsNoEntries"), qtTrId("logsNoEntriesSubtitle"));
    list_->setVisible(!shown_.empty());
    // Painting is held back while the rows are cleared and refilled, so the half-filled list is
    // not drawn; it has to be switched on again after the loop.
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const auto &entry : shown_) {
        // Short fields are padded so that the columns line up: a source of "app" gives "[app]", 5
        // characters, filled up to 12. Longer ones are not cut.
        const QString line = localTimeText(entry.ts, QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("  ") +
                             qs(std::string(core::label(entry.level))).leftJustified(7) + QStringLiteral("  ") +
                             (QLatin1Char('[') + qs(entry.source) + QLatin1Char(']')).leftJustified(12) +
                             QStringLiteral("  ") + qs(entry.message);
        // Passing the list as parent appends the item and gives the list ownership; the clear
        // above deletes the previous ones.
        auto *item = new QListWidgetItem(line, list_);
        const QColor colour = levelColour(entry.level);
        item->setForeground(entry.level == core::LogLevel::debug ? QColor(0xA6, 0xAD, 0xC8) : colour);
        QColor tint = colour;
        // The row is tinted with its level colour at an alpha of 24 out of 255, roughly 9 percent,
        // so the text on it stays readable.
        tint.setAlpha(24);
        item->setBackground(tint);
        if (entry.details) item->setToolTip(qs(*entry.details));
    }
    list_->setUpdatesEnabled(true);
}

}  // namespace tavrel::ui
