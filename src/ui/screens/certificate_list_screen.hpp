// The certificates screen: the certificates of the selected, logged-in token and the trusted CA
// certificates, in two tabs with one search field. Choosing a token certificate makes it the one
// the sign screen signs with.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include "app/app_state.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

// One certificate, its name, issuer and validity; a click on the arrow shows its details.
class CertificateCard : public QFrame {
    Q_OBJECT
public:
    CertificateCard(const core::CertificateInfo &certificate, bool selected, bool trustedCa,
                    std::function<void()> onTap, QWidget *parent = nullptr);
    bool expanded() const { return !details_->isHidden(); }
    QPushButton *expandButton() const { return expand_; }
    QString texts() const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    // The keyboard's way to choose the card: Space or Enter once Tab has reached it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *details_;
    QPushButton *expand_;
    std::function<void()> onTap_;
};

class CertificateListScreen : public QWidget {
    Q_OBJECT
public:
    explicit CertificateListScreen(app::AppState &state, QWidget *parent = nullptr);

    // Trusted certificates, the tokens when none is known, the selected ready token's certificates.
    void loadAll();

    QLineEdit *searchField() const { return search_; }
    QTabWidget *tabs() const { return tabs_; }
    QList<CertificateCard *> tokenCards() const;
    QList<CertificateCard *> trustedCards() const;
    // The empty state or error card of each tab, as text ("title|subtitle"), when shown.
    QString tokenTabNotice() const;
    QString trustedTabNotice() const;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render();

    app::AppState &state_;
    bool loadedOnce_ = false;
    StickyPageScaffold *page_;
    QPushButton *refresh_;
    QLineEdit *search_;
    QTabWidget *tabs_;
    QWidget *tokenTab_;
    QVBoxLayout *tokenColumn_;
    QWidget *trustedTab_;
    QVBoxLayout *trustedColumn_;
};

}  // namespace tavrel::ui
