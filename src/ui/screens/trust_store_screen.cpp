/*
 * Shows a list of trusted certificates and reloads it through a service, off the GUI thread. The
 * state is busy_, error_ and list_: refresh() changes them around the service call, and render()
 * turns them into captions, visibility and rows. The constructor builds the widgets once, lets
 * render() fill in the captions, and queues the first refresh. A language change only renders
 * again, so it costs no request.
 */
#include "ui/screens/trust_store_screen.hpp"

#include <QEvent>
#include <QHBoxLayout>

#include "core/time.hpp"
#include "ui/qt_bridge.hpp"

namespace tavrel::ui {

namespace {

// What a failure reads on these screens: the maker's server raises general errors.
QString failureText(const core::AppException &e) {
    return QStringLiteral("Exception: ") + qs(e.message());
}

}  // namespace

TrustStoreScreen::TrustStoreScreen(std::shared_ptr<trust::TrustStoreService> service, std::function<void()> onRefreshed,
                                   QWidget *parent)
    : QWidget(parent), service_(std::move(service)), onRefreshed_(std::move(onRefreshed)) {
    setObjectName("trustStoreScreen");
    page_ = StickyPageScaffold::fill(this);
    auto *column = page_->column();
    refresh_ = page_->addHeaderButton();
    back_ = page_->addHeaderButton(QStringLiteral("\u2190"));
    path_ = new QLabel(page_->body());
    path_->setObjectName("monoSmall");
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(path_);
    errorBox_ = new QLabel(page_->body());
    errorBox_->setObjectName("errorBox");
    errorBox_->setWordWrap(true);
    errorBox_->setTextFormat(Qt::PlainText);
    errorBox_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(errorBox_);
    listFrame_ = new QFrame(page_->body());
    listFrame_->setObjectName("lineCard");
    rows_ = new QVBoxLayout(listFrame_);
    rows_->setContentsMargins(0, 4, 0, 4);
    rows_->setSpacing(0);
    column->addWidget(listFrame_);
    empty_ = new QLabel(page_->body());
    empty_->setObjectName("infoLabel");
    column->addWidget(empty_);
    column->addStretch(1);
    connect(refresh_, &QPushButton::clicked, this, &TrustStoreScreen::refresh);
    connect(back_, &QPushButton::clicked, this, &TrustStoreScreen::closed);
    render();
    // Queued, so the first refresh starts from the event loop, after the constructor has returned
    // and the caller could connect closed().
    QMetaObject::invokeMethod(this, &TrustStoreScreen::refresh, Qt::QueuedConnection);
}

// One refresh runs at a time. The disabled button already stops clicks; the busy_ test also covers
// direct calls, such as the queued one from the constructor.
void TrustStoreScreen::refresh() {
    if (busy_) return;
    busy_ = true;
    error_.clear();
    render();
    // The worker lambda holds its own shared_ptr and does not touch the screen, so the service
    // lives until the call returns even if the screen is gone by then.
    auto service = service_;
    offThread<core::Result<std::vector<trust::TrustedCertificate>>>(
        this, [service] { return service->refresh(); },
        [this](core::Result<std::vector<trust::TrustedCertificate>> result) {
            busy_ = false;
            if (result.isSuccess()) {
                // The list is replaced before onRefreshed_ runs, so a callback that reads
                // certificates() gets the new entries. The rows on screen follow only with the
                // render() below.
                list_ = result.value();
                if (onRefreshed_) onRefreshed_();
            } else {
                error_ = failureText(result.exception());
            }
            render();
        });
}

// Reads the texts back from the built widgets, telling rows from dividers and the icon from the
// text lines by object name. A row without a subject gives two lines, one with a subject three.
QStringList TrustStoreScreen::rowTexts() const {
    QStringList texts;
    for (int i = 0; i < rows_->count(); ++i) {
        auto *row = rows_->itemAt(i)->widget();
        if (!row || row->objectName() != QLatin1String("trustRow")) continue;
        QStringList lines;
        for (auto *label : row->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->objectName() != QLatin1String("rowIcon")) lines << label->text();
        }
        texts << lines.join('\n');
    }
    return texts;
}

void TrustStoreScreen::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) render();
    QWidget::changeEvent(event);
}

void TrustStoreScreen::render() {
    page_->header()->setTexts(qtTrId("trustStoreTitle"), qtTrId("trustStoreCount").arg(static_cast<int>(list_.size())));
    refresh_->setText((busy_ ? QStringLiteral("\u25F7  ") : QStringLiteral("\u2193  ")) + qtTrId("trustStoreRefresh"));
    refresh_->setEnabled(!busy_);
    back_->setToolTip(qtTrId("commonClose"));
    back_->setAccessibleName(qtTrId("commonClose"));
    path_->setText(qtTrId("trustStoreLocalPath") + QStringLiteral(": ") + qs(service_->storePath().string()));
    errorBox_->setVisible(!error_.isEmpty());
    errorBox_->setText(error_);
    // This condition and the next are exact opposites, so either the frame or the empty text
    // shows. During a first load the frame stays up without rows, because nothing is known to be
    // empty yet.
    listFrame_->setVisible(!list_.empty() || busy_);
    empty_->setVisible(list_.empty() && !busy_);
    empty_->setText(qtTrId("trustStoreEmpty"));

    // The old rows go first, or every render would append the whole list again.
    clearLayout(rows_);
    bool first = true;
    for (const auto &entry : list_) {
        // A divider goes before each entry but the first: three entries make five layout items.
        if (!first) {
            auto *line = new QFrame;
            line->setObjectName("divider");
            line->setFixedHeight(1);
            rows_->addWidget(line);
        }
        first = false;
        auto *row = new QWidget;
        row->setObjectName("trustRow");
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(14, 10, 14, 10);
        auto *icon = new QLabel(QStringLiteral("\u25C8"), row);
        icon->setObjectName("rowIcon");
        layout->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new QLabel(qs(entry.name), row);
        name->setObjectName("lineTitle");
        // Plain text, so a name that contains markup is shown as written.
        name->setTextFormat(Qt::PlainText);
        texts->addWidget(name);
        if (entry.subject && !entry.subject->empty()) {
            auto *subject = new QLabel(qs(*entry.subject), row);
            subject->setObjectName("lineDetail");
            subject->setTextFormat(Qt::PlainText);
            subject->setWordWrap(true);
            texts->addWidget(subject);
        }
        // Only the first 16 characters are shown; the ellipsis is added whatever the length.
        QString detail = qs(entry.fingerprint).left(16) + QStringLiteral("\u2026");
        if (entry.notAfter) {
            // The first ten characters of an ISO time are its date: 2031-05-04T00:00:00Z becomes
            // 2031-05-04.
            detail += QStringLiteral("  \u2022  exp ") + qs(core::formatIsoUtc(*entry.notAfter)).left(10);
        }
        auto *fingerprint = new QLabel(detail, row);
        fingerprint->setObjectName("monoSmall");
        texts->addWidget(fingerprint);
        layout->addLayout(texts, 1);
        // The labels are direct children of the row so that rowTexts() finds them in order.
        rows_->addWidget(row);
    }
}

}  // namespace tavrel::ui
