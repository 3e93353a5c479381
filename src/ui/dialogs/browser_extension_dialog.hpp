// Tells the person which of their browsers still lack our extension, lets them install it browser
// by browser (the store page opens in that browser), or turn the reminder off. Detection and
// installation run off the GUI thread; results that arrive after the dialog closed are dropped.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "bridge/browser_extension_detector.hpp"
#include "bridge/browser_extension_installer.hpp"
#include "settings/settings_notifier.hpp"

namespace tavrel::ui {

class BrowserExtensionDialog : public QDialog {
    Q_OBJECT
public:
    using Detect = std::function<std::vector<bridge::BrowserExtensionInfo>()>;
    using Install = std::function<bridge::BrowserExtensionInstallResult(const bridge::BrowserExtensionInfo &)>;

    BrowserExtensionDialog(std::vector<bridge::BrowserExtensionInfo> detections, Detect detect, Install install,
                           settings::SettingsNotifier &settings, QWidget *parent = nullptr);

    // Whether an entry of the list needs the extension still (what the main button says).
    bool anyMissing() const;
    QPushButton *installButton(const std::string &browserId) const;
    QString rowMessage(const std::string &browserId) const;
    QPushButton *mainButton() const { return main_; }
    QPushButton *dontAskButton() const { return dontAsk_; }
    QPushButton *refreshButton() const { return refresh_; }
    QStringList rowNames() const;

private:
    void render();
    void install(const bridge::BrowserExtensionInfo &info);

    std::vector<bridge::BrowserExtensionInfo> detections_;
    Detect detect_;
    Install install_;
    settings::SettingsNotifier &settings_;
    std::set<std::string> running_;
    std::map<std::string, QString> messages_;
    QVBoxLayout *rows_;
    QLabel *allInstalled_;
    QPushButton *main_;
    QPushButton *dontAsk_;
    QPushButton *refresh_;
    std::map<std::string, QPushButton *> installButtons_;
    std::map<std::string, QLabel *> messageLabels_;
};

// The shell's start-up offer: detects the browsers off the GUI thread and shows the dialog when a
// browser the person has lacks the extension, unless the person asked not to be asked again.
void offerBrowserExtension(QWidget *parent, settings::SettingsNotifier &settings);

}  // namespace tavrel::ui
