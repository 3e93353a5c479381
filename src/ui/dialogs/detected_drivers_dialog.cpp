/*
 * Shows the drivers found on the system as a scrolling list of buttons and hands back the one
 * clicked. The constructor builds a row for each driver from the dialog's own copy of the list; a
 * click stores that driver in chosen_ and accepts. choose() wraps this in a modal call and turns
 * any other ending into an empty result.
 */
#include "ui/dialogs/detected_drivers_dialog.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

DetectedDriversDialog::DetectedDriversDialog(std::vector<pkcs11::DetectedDriver> drivers, QWidget *parent)
    : QDialog(parent), drivers_(std::move(drivers)) {
    setObjectName("detectedDriversDialog");
    auto *column = dialogFrame(this, qtTrId("detectedDrivers"));
    auto *count = new QLabel(qtTrId("driversFoundOnSystem").arg(static_cast<int>(drivers_.size())), this);
    count->setObjectName("dialogMessage");
    count->setWordWrap(true);
    column->addWidget(count);

    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    for (std::size_t i = 0; i < drivers_.size(); ++i) {
        const auto &driver = drivers_[i];
        auto *rowButton = new QPushButton(list);
        rowButton->setObjectName("driverRow");
        // An incompatible driver stays in the list so the person sees it was found, but its row
        // cannot be clicked and so cannot be chosen.
        rowButton->setEnabled(driver.compatible);
        auto *line = new QHBoxLayout(rowButton);
        line->setContentsMargins(12, 8, 12, 8);
        auto *icon = new QLabel(driver.compatible ? QStringLiteral("\u2301") : QStringLiteral("\u26A0"));
        icon->setObjectName(driver.compatible ? "driverIcon" : "driverWarning");
        line->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new QLabel(QString::fromStdString(driver.name));
        name->setObjectName("lineTitle");
        auto *path = new QLabel(QString::fromStdString(driver.path));
        path->setObjectName("monoText");
        path->setTextFormat(Qt::PlainText);
        path->setWordWrap(true);
        texts->addWidget(name);
        texts->addWidget(path);
        // The reason is given only when both architectures are known; otherwise the row has just
        // its warning icon.
        if (!driver.compatible && !driver.fileArch.empty() && !driver.processArch.empty()) {
            auto *why = new QLabel(
                qtTrId("driverArchMismatch")
                    .arg(QString::fromStdString(driver.fileArch), QString::fromStdString(driver.processArch)));
            why->setObjectName("driverWarning");
            why->setWordWrap(true);
            texts->addWidget(why);
        }
        line->addLayout(texts, 1);
        // A push button takes its size hint from its own text and icon, not from a layout inside
        // it; without this the row would be too low for its labels.
        rowButton->setMinimumHeight(line->sizeHint().height());
        rows->addWidget(rowButton);
        rows_.push_back(rowButton);
        connect(rowButton, &QPushButton::clicked, this, [this, i] {
            // The index is captured, so drivers_ must keep its order and size once the rows are
            // made.
            chosen_ = drivers_[i];
            accept();
        });
    }
    rows->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(420);
    const QWidget *window = parent ? parent->window() : nullptr;
    // Without a parent the primary screen's height is used, and 800 if there is no screen.
    const int windowHeight =
        window ? window->height()
               : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size().height() : 800);
    scroll->setMaximumHeight(windowHeight * 6 / 10);
    // As high as the list needs, up to six tenths of the window. At a height of 800 the limit is
    // 480: a list of 200 gets 204, one of 1000 gets 480 and scrolls.
    scroll->setMinimumHeight(std::min(list->sizeHint().height() + 4, windowHeight * 6 / 10));
    column->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(qtTrId("commonCancel"), this);
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Blocks until the dialog ends; cancelling or closing it gives nullopt.
std::optional<pkcs11::DetectedDriver> DetectedDriversDialog::choose(
    QWidget *parent, const std::vector<pkcs11::DetectedDriver> &drivers) {
    DetectedDriversDialog dialog(drivers, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.chosen();
}

}  // namespace tavrel::ui
