// The settings screen: every preference of AppSettings, most saved the moment they change, the
// free-text fields together with Save; the driver scan, the native-messaging registration, the
// browser check, and the trust store and updates screens, which open on top of it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/app_state.hpp"
#include "bridge/browser_extension_detector.hpp"
#include "bridge/nmh_installer.hpp"
#include "pkcs11/pkcs11_auto_detector.hpp"
#include "trust/trust_store_service.hpp"
#include "ui/widgets/check_extensions_banner.hpp"
#include "ui/widgets/page_elements.hpp"
#include "ui/widgets/toast.hpp"
#include "update/update_service.hpp"

namespace tavrel::ui {

class TrustStoreScreen;
class UpdatesScreen;

// The timestamp servers offered as chips, in order: the label and the RFC 3161 endpoint.
struct TsaPreset {
    const char *label;
    const char *url;
};
const std::vector<TsaPreset> &tsaPresets();

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    // What the screen reaches outside the settings; the defaults are this machine's. Checks
    // replace them with a test machine's (folders, browsers, the maker's server).
    struct Tools {
        std::function<core::Result<std::vector<pkcs11::DetectedDriver>>()> scanForDrivers;
        std::function<std::optional<pkcs11::DetectedDriver>(QWidget *, const std::vector<pkcs11::DetectedDriver> &)>
            chooseDriver;
        std::function<QString(QWidget *)> pickLibrary;
        // The folder for signed files; empty when cancelled.
        std::function<QString(QWidget *)> pickFolder;
        std::function<bridge::NmhInstaller()> nmhInstaller;
        std::function<std::vector<bridge::BrowserExtensionInfo>()> detectBrowsers;
        std::function<void(QWidget *, const std::vector<bridge::BrowserExtensionInfo> &)> showExtensionDialog;
        std::function<std::shared_ptr<trust::TrustStoreService>(const std::string &host)> trustStore;
        std::function<std::shared_ptr<update::UpdateService>(const std::string &host)> updates;
        // Ends the program after an update was handed to its installer.
        std::function<void()> quit;
    };
    static Tools machineTools();

    explicit SettingsScreen(app::AppState &state, QWidget *parent = nullptr);
    SettingsScreen(app::AppState &state, Tools tools, QWidget *parent = nullptr);
    ~SettingsScreen() override;

    void save();
    void scanDrivers();
    void browseLibrary();
    // Where signed files go: an existing folder, or empty for beside each original. Says why
    // when it cannot be used, and stores nothing then.
    bool setOutputFolder(const QString &text);
    void checkBrowsers();
    void installNativeMessaging();
    void uninstallNativeMessaging();
    void chooseLanguage(const std::string &code);
    void addOrigin();
    void removeSelectedOrigins();
    void revokeSelectedGrants();
    void openTrustStore();
    void openUpdates();
    // Back from the trust store or updates screen.
    void closeOverlay();

    bool saving() const { return saving_; }
    bool scanning() const { return scanning_; }
    bool checking() const { return checking_; }
    QString message() const { return toast_->message(); }
    QString registrationText() const { return registration_->isVisible() ? registration_->text() : QString(); }
    TrustStoreScreen *trustStoreScreen() const { return trustStore_; }
    UpdatesScreen *updatesScreen() const { return updates_; }
    QWidget *settingsPage() const { return page_; }

    // The controls, by what they hold.
    QPushButton *saveButton() const { return saveButton_; }
    QPushButton *trustStoreButton() const { return trustButton_; }
    QPushButton *updatesButton() const { return updatesButton_; }
    ChoiceChip *languageOption(const std::string &code) const { return languages_.at(code); }
    ChoiceChip *providerOption(core::ProviderType type) const { return providers_.at(type); }
    const std::vector<ChoiceChip *> &driverChips() const { return driverChips_; }
    const std::vector<ChoiceChip *> &tsaChips() const { return tsaChips_; }
    QLineEdit *pathField() const { return path_; }
    QPushButton *autoDetectButton() const { return autoDetect_; }
    QComboBox *hashChoice() const { return hash_; }
    QComboBox *levelChoice() const { return level_; }
    QLineEdit *urlField() const { return url_; }
    QLineEdit *userField() const { return user_; }
    QLineEdit *passwordField() const { return password_; }
    QPushButton *passwordEye() const { return eye_; }
    QPushButton *clearCredentialsButton() const { return clearCredentials_; }
    QCheckBox *launchAtStartupSwitch() const { return launchAtStartup_; }
    QCheckBox *startMinimizedSwitch() const { return startMinimized_; }
    QCheckBox *minimizeToTraySwitch() const { return minimizeToTray_; }
    QCheckBox *closeToTraySwitch() const { return closeToTray_; }
    QLineEdit *extensionIdsField() const { return extensionIds_; }
    QPushButton *installButton() const { return install_; }
    QPushButton *uninstallButton() const { return uninstall_; }
    CheckExtensionsBanner *checkBanner() const { return banner_; }
    QListWidget *originList() const { return origins_; }
    QListWidget *grantList() const { return grants_; }
    QPushButton *revokeGrantButton() const { return revokeGrant_; }
    QLineEdit *originField() const { return originField_; }
    QLineEdit *serverHostField() const { return serverHost_; }
    QLineEdit *outputFolderField() const { return outputFolder_; }
    QPushButton *outputFolderBrowse() const { return outputBrowse_; }
    QCheckBox *diagnosticsSwitch() const { return diagnostics_; }
    QCheckBox *requireRevocationSwitch() const { return requireRevocation_; }
    QSpinBox *revocationAgeField() const { return revocationAge_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void render();
    void fillFieldsOnce();
    // Runs `change` on the settings and tells the person when it could not be stored.
    void store(const std::function<void(settings::SettingsNotifier &)> &change);
    void storeWith(const settings::AppSettings::Changes &changes);
    void storeCredentials();
    void setServerHost(const QString &text);
    void chooseDriver(const pkcs11::DetectedDriver &driver);
    void showOverlay(QWidget *screen);

    app::AppState &state_;
    Tools tools_;
    bool filled_ = false;
    bool saving_ = false;
    bool scanning_ = false;
    bool checking_ = false;
    bool rendering_ = false;

    QStackedWidget *stack_;
    QWidget *page_;
    StickyPageScaffold *scaffold_;
    TrustStoreScreen *trustStore_ = nullptr;
    UpdatesScreen *updates_ = nullptr;
    Toast *toast_;

    QPushButton *trustButton_;
    QPushButton *updatesButton_;
    QPushButton *saveButton_;
    std::map<std::string, SectionHeader *> sections_;
    std::map<std::string, QLabel *> texts_;
    std::map<std::string, ChoiceChip *> languages_;
    std::map<core::ProviderType, ChoiceChip *> providers_;
    std::vector<ChoiceChip *> driverChips_;
    std::vector<std::string> driverPaths_;
    QLineEdit *path_;
    QPushButton *browse_;
    QPushButton *autoDetect_;
    QComboBox *hash_;
    QComboBox *level_;
    std::vector<ChoiceChip *> tsaChips_;
    QLineEdit *url_;
    QLineEdit *user_;
    QLineEdit *password_;
    QPushButton *eye_;
    QPushButton *clearCredentials_;
    QCheckBox *launchAtStartup_;
    QCheckBox *startMinimized_;
    QCheckBox *minimizeToTray_;
    QCheckBox *closeToTray_;
    QLineEdit *extensionIds_;
    QPushButton *install_;
    QPushButton *uninstall_;
    QLabel *registration_;
    CheckExtensionsBanner *banner_;
    QListWidget *origins_;
    QLineEdit *originField_;
    QPushButton *addOrigin_;
    QPushButton *removeOrigin_;
    QLabel *grantsLabel_;
    QListWidget *grants_;
    QPushButton *revokeGrant_;
    QLineEdit *serverHost_;
    QLineEdit *outputFolder_;
    QPushButton *outputBrowse_;
    QCheckBox *diagnostics_;
    QCheckBox *requireRevocation_;
    QSpinBox *revocationAge_;
};

}  // namespace tavrel::ui
