// The maker's trust list as last downloaded, refreshed from the server when the screen opens and
// on request. A failed refresh keeps the rows shown before it and says why in a red box.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "trust/trust_store_service.hpp"
#include "ui/widgets/page_elements.hpp"

namespace tavrel::ui {

class TrustStoreScreen : public QWidget {
    Q_OBJECT
public:
    // `onRefreshed` runs after a refresh that succeeded (the trusted certificates are read again).
    TrustStoreScreen(std::shared_ptr<trust::TrustStoreService> service, std::function<void()> onRefreshed = {},
                     QWidget *parent = nullptr);

    void refresh();

    bool busy() const { return busy_; }
    QString error() const { return error_; }
    const std::vector<trust::TrustedCertificate> &certificates() const { return list_; }
    QPushButton *refreshButton() const { return refresh_; }
    QPushButton *backButton() const { return back_; }
    QLabel *errorBox() const { return errorBox_; }
    QLabel *emptyText() const { return empty_; }
    PageHeader *header() const { return page_->header(); }
    // The text lines of each row, in order.
    QStringList rowTexts() const;

signals:
    void closed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();

    std::shared_ptr<trust::TrustStoreService> service_;
    std::function<void()> onRefreshed_;
    bool busy_ = false;
    QString error_;
    std::vector<trust::TrustedCertificate> list_;
    StickyPageScaffold *page_;
    QPushButton *back_;
    QPushButton *refresh_;
    QLabel *path_;
    QLabel *errorBox_;
    QLabel *empty_;
    QFrame *listFrame_;
    QVBoxLayout *rows_;
};

}  // namespace tavrel::ui
