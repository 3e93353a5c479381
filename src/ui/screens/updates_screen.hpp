// The running version, the maker's answer about a newer one, and its installation: download with
// progress, unpack, hand over to the update script, and end the program so the script can work.
// Server work runs off the GUI thread.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "logs/log_notifier.hpp"
#include "ui/widgets/page_elements.hpp"
#include "update/update_service.hpp"

namespace tavrel::ui {

class UpdatesScreen : public QWidget {
    Q_OBJECT
public:
    // `quit` ends the program; it is called 2 seconds after the installer was started.
    UpdatesScreen(std::shared_ptr<update::UpdateService> service, logs::LogNotifier &log, std::function<void()> quit,
                  QWidget *parent = nullptr);

    void check();
    void install();

    bool busy() const { return busy_; }
    QString error() const { return error_; }
    QString phase() const { return phase_; }
    const std::optional<update::UpdateInfo> &answer() const { return answer_; }
    QPushButton *checkButton() const { return check_; }
    QPushButton *installButton() const { return install_; }
    QPushButton *backButton() const { return back_; }
    QProgressBar *progressBar() const { return progress_; }
    QLabel *progressText() const { return progressText_; }
    QLabel *errorBox() const { return errorBox_; }
    QLabel *upToDateBox() const { return upToDate_; }
    QWidget *availableBox() const { return available_; }
    QLabel *forceBadge() const { return force_; }
    QLabel *currentVersionText() const { return current_; }
    QLabel *latestVersionText() const { return latest_; }
    // The dialog shown once the installer runs; none before.
    QDialog *installingDialog() const { return installing_; }

signals:
    void closed();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void fail(const std::string &message, const char *logMessage);

    std::shared_ptr<update::UpdateService> service_;
    logs::LogNotifier &log_;
    std::function<void()> quit_;
    bool started_ = false;
    bool busy_ = false;
    QString error_;
    std::optional<std::string> version_;
    std::optional<update::UpdateInfo> answer_;
    QString phase_;
    std::uint64_t received_ = 0;
    std::uint64_t total_ = 0;
    StickyPageScaffold *page_;
    QPushButton *back_;
    QLabel *currentLabel_;
    QLabel *current_;
    QLabel *latestLabel_;
    QLabel *latest_;
    QLabel *errorBox_;
    QLabel *upToDate_;
    QFrame *available_;
    QLabel *availableTitle_;
    QLabel *force_;
    QLabel *notesHeader_;
    QLabel *notes_;
    QProgressBar *progress_;
    QLabel *progressText_;
    QPushButton *check_;
    QPushButton *install_;
    QDialog *installing_ = nullptr;
};

}  // namespace tavrel::ui
