// The activity log, newest first: a level filter and a search over what is listed, export of
// what is listed as a text file, the log folder, and deleting every log. New entries appear as
// they are written.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/app_state.hpp"
#include "ui/widgets/page_elements.hpp"
#include "ui/widgets/toast.hpp"

namespace tavrel::ui {

class LogsScreen : public QWidget {
    Q_OBJECT
public:
    explicit LogsScreen(app::AppState &state, QWidget *parent = nullptr);

    // The save dialog of the export (an empty text when cancelled), the question before deleting
    // and the system's folder browser; checks put a scripted person here.
    std::function<QString(const QString &proposedName)> pickExportFile;
    std::function<bool()> confirmClear;
    std::function<void(const QString &folder)> openFolder;

    void exportLogs();
    void clearLogs();
    void setSearch(const QString &text);

    // The entries listed now, newest first (the level filter and the search applied).
    const std::vector<core::LogEntry> &shown() const { return shown_; }
    QComboBox *levelChoice() const { return level_; }
    QLineEdit *searchField() const { return search_; }
    QPushButton *refreshButton() const { return refresh_; }
    QPushButton *exportButton() const { return export_; }
    QPushButton *folderButton() const { return folder_; }
    QPushButton *deleteButton() const { return delete_; }
    QListWidget *list() const { return list_; }
    EmptyState *emptyState() const { return empty_; }
    QWidget *folderLine() const { return folderLine_; }
    QString message() const { return toast_->message(); }

protected:
    void changeEvent(QEvent *event) override;

private:
    void scheduleRender();
    void render();

    app::AppState &state_;
    std::vector<core::LogEntry> shown_;
    QTimer renderSoon_;
    StickyPageScaffold *page_;
    QComboBox *level_;
    QLineEdit *search_;
    QPushButton *refresh_;
    QPushButton *export_;
    QPushButton *folder_;
    QPushButton *delete_;
    QWidget *folderLine_;
    QLabel *folderLabel_;
    QLabel *folderPath_;
    EmptyState *empty_;
    QListWidget *list_;
    Toast *toast_;
};

}  // namespace tavrel::ui
