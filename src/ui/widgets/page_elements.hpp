// The page elements every screen is built from: the logo, page header, section header and the
// status card. Their looks come from the theme's style sheet through their object names.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "core/enums.hpp"

namespace tavrel::ui {

// The product's mark, drawn at any size (a rounded square in the primary colours with a pen nib).
class AppLogo : public QWidget {
public:
    explicit AppLogo(int size, QWidget *parent = nullptr);
    static QPixmap pixmap(int size);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int size_;
};

class PageHeader : public QWidget {
public:
    explicit PageHeader(QWidget *parent = nullptr);
    void setTexts(const QString &title, const QString &subtitle);
    QString title() const { return title_->text(); }
    QString subtitle() const { return subtitle_->text(); }

private:
    QLabel *title_;
    QLabel *subtitle_;
};

// A small upper-case section title.
class SectionHeader : public QLabel {
public:
    explicit SectionHeader(QWidget *parent = nullptr);
};

class StatusCard : public QFrame {
    Q_OBJECT
public:
    explicit StatusCard(QWidget *parent = nullptr);
    // An empty `actionLabel` hides the action button.
    void setContent(const QString &title, const QString &subtitle, const QString &icon, core::StatusType status,
                    const QString &actionLabel = {});
    QString title() const { return title_->text(); }
    QString subtitle() const { return subtitle_->text(); }
    QString actionLabel() const { return action_->isVisible() ? action_->text() : QString(); }
    core::StatusType status() const { return status_; }
    QPushButton *actionButton() const { return action_; }

signals:
    void actionTriggered();

private:
    QLabel *icon_;
    QLabel *title_;
    QLabel *subtitle_;
    QPushButton *action_;
    core::StatusType status_ = core::StatusType::info;
};

}  // namespace tavrel::ui
