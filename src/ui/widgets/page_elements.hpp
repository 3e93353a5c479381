// The page elements every screen is built from: the logo, page header, section header and the
// status card. Their looks come from the theme's style sheet through their object names.
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <map>

#include "core/enums.hpp"
#include "core/time.hpp"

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
    // Puts `action` at the right end of the header; the header owns it.
    void addAction(QWidget *action);
    QString title() const { return title_->text(); }
    QString subtitle() const { return subtitle_->text(); }

private:
    QLabel *title_;
    QLabel *subtitle_;
};

// A screen's frame: the header fixed at the top and a scrolling column below it.
class StickyPageScaffold : public QWidget {
public:
    explicit StickyPageScaffold(QWidget *parent = nullptr);
    // Gives `screen` a scaffold that fills it.
    static StickyPageScaffold *fill(QWidget *screen);
    // A small outlined button at the header's right end.
    QPushButton *addHeaderButton(const QString &text = {});
    PageHeader *header() const { return header_; }
    QWidget *body() const { return body_; }
    QVBoxLayout *column() const { return column_; }

private:
    PageHeader *header_;
    QWidget *body_;
    QVBoxLayout *column_;
};

// A choice among a few: a rounded, checkable chip. With a description it shows the label in bold
// above the description in small type.
class ChoiceChip : public QPushButton {
public:
    explicit ChoiceChip(QWidget *parent = nullptr);
    void setTexts(const QString &label, const QString &description = {});
    QString label() const { return label_->text(); }
    QSize sizeHint() const override;

private:
    QLabel *label_;
    QLabel *description_;
};

// A framed line: a bold title over a dimmed detail (shown as plain text, wrapped), and room for a
// control or mark at the right end. Chosen files and certificates are shown this way.
class LineCard : public QFrame {
public:
    explicit LineCard(QWidget *parent = nullptr);
    void setTexts(const QString &title, const QString &detail);
    void addTrailing(QWidget *widget);
    QString title() const { return title_->text(); }
    QString detail() const { return detail_->text(); }

private:
    QHBoxLayout *row_;
    QLabel *title_;
    QLabel *detail_;
};

// The PAdES, XAdES, CAdES chips of the sign and verify screens, in one exclusive group. Clicking
// one calls `choose`; the screen marks the current one when it renders. With `chooseAuto`, an
// "automatic" chip comes first: the verify screen's default, where the file's bytes decide.
class SignatureTypeChips : public QWidget {
public:
    SignatureTypeChips(std::function<void(core::SignatureType)> choose, QWidget *parent = nullptr,
                       std::function<void()> chooseAuto = {});
    ChoiceChip *chip(core::SignatureType type) const { return chips_.at(type); }
    ChoiceChip *autoChip() const { return auto_; }
    // `automatic`: the automatic chip is marked instead of `current`.
    void show(core::SignatureType current, bool automatic = false);

private:
    QButtonGroup group_;
    std::map<core::SignatureType, ChoiceChip *> chips_;
    ChoiceChip *auto_ = nullptr;
};

// A small upper-case section title.
class SectionHeader : public QLabel {
public:
    explicit SectionHeader(QWidget *parent = nullptr);
    SectionHeader(const QString &text, QWidget *parent) : SectionHeader(parent) { setText(text); }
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
    // The colour the card is tinted with right now; it moves to the status colour over 300 ms when
    // the status of a shown card changes.
    QColor tint() const { return tint_; }
    bool fading() const { return fade_.state() == QAbstractAnimation::Running; }

signals:
    void actionTriggered();

private:
    void applyTint(const QColor &color);

    QLabel *icon_;
    QLabel *title_;
    QLabel *subtitle_;
    QPushButton *action_;
    core::StatusType status_ = core::StatusType::info;
    QColor tint_;
    QVariantAnimation fade_;
};

// Removes and deletes every item of `layout`, nested layouts included: screens rebuild their lists
// this way when their state changes.
void clearLayout(QLayout *layout);

// `t` in local time, written with `pattern` in the window's language (its month names).
QString localTimeText(core::DateTime t, const QString &pattern);

// The frame of the window's small dialogs: a column with the logo and `title` on top. Gives the
// column for the dialog's content.
QVBoxLayout *dialogFrame(QDialog *dialog, const QString &title);

// What a screen shows when it has nothing to list yet: an icon, a title, a line of help and, when
// the screen gives one, a button to the next step.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(QWidget *parent = nullptr);
    // An empty `actionLabel` with `hasAction` shows the button as "Get Started".
    void setContent(const QString &icon, const QString &title, const QString &subtitle, bool hasAction = false,
                    const QString &actionLabel = {});
    QString title() const { return title_->text(); }
    QString subtitle() const { return subtitle_->text(); }
    QPushButton *actionButton() const { return action_; }

signals:
    void actionTriggered();

private:
    QLabel *icon_;
    QLabel *title_;
    QLabel *subtitle_;
    QPushButton *action_;
};

// A label and its value on one line; identifiers (serial numbers, fingerprints) read best in a
// fixed-width font, and the value can be selected and copied.
class InfoRow : public QWidget {
public:
    InfoRow(const QString &label, const QString &value, bool monospace = false, QWidget *parent = nullptr);
    void setLabel(const QString &label) { label_->setText(label); }
    void setValue(const QString &value) { value_->setText(value); }
    QString value() const { return value_->text(); }

private:
    QLabel *label_;
    QLabel *value_;
};

}  // namespace tavrel::ui
