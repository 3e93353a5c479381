// The application state container: every long-lived object of a process, built on first use
// and rebuilt by the rules the settings impose. A new module path gives a new token provider
// (the old one is disposed); any other settings change gives a new signing provider over the
// same token provider, so open sessions and logins survive; switching between the simulated and
// the real token switches the token, certificate and signing providers together.
//
// Readers get std::shared_ptr snapshots under the container's lock: a rebuild replaces the entry,
// and a caller that still holds the old object finishes its work with it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/providers.hpp"
#include "logs/file_log_repository.hpp"
#include "logs/log_notifier.hpp"
#include "pkcs11/pkcs11_token_provider.hpp"
#include "settings/settings_notifier.hpp"
#include "settings/shared_prefs_settings_repository.hpp"

namespace tavrel::app {

class AppContainer {
public:
    struct Options {
        std::filesystem::path supportFolder;                     // settings.json, logs/
        settings::SettingsNotifier::FindFirstDriver findDriver;  // driver discovery for the first load
        const core::Clock *clock = &core::SystemClock::instance();
        std::chrono::milliseconds mockDelay{500};  // the simulated providers' pause
    };

    explicit AppContainer(Options options);
    ~AppContainer();
    AppContainer(const AppContainer &) = delete;
    AppContainer &operator=(const AppContainer &) = delete;

    settings::SettingsRepository &settingsRepository() { return *settingsRepository_; }
    settings::SettingsNotifier &settings() { return *settings_; }
    logs::FileLogRepository &logRepository() { return *logRepository_; }
    logs::LogNotifier &logState() { return *logState_; }

    std::shared_ptr<pkcs11::Pkcs11TokenProvider> pkcs11ProviderInstance();
    std::shared_ptr<core::TokenProvider> tokenProvider();
    std::shared_ptr<core::CertificateProvider> certificateProvider();
    std::shared_ptr<core::SigningProvider> signingProvider();
    std::shared_ptr<settings::LocaleNotifier> locale();

    int selectedScreen() const;
    void setSelectedScreen(int screen);

    // Disposes every loaded module of the process and builds the PKCS#11 provider anew on the
    // next read, so the module is loaded again. Never fails.
    void hardResetPkcs11();

private:
    void onSettingsChanged(const settings::AppSettings &next);

    Options options_;
    std::unique_ptr<settings::SharedPrefsSettingsRepository> settingsRepository_;
    std::unique_ptr<settings::SettingsNotifier> settings_;
    std::unique_ptr<logs::FileLogRepository> logRepository_;
    std::unique_ptr<logs::LogNotifier> logState_;
    core::StateNotifier<settings::AppSettings>::ListenerId settingsListener_{};

    mutable std::mutex mutex_;
    std::optional<std::optional<std::string>> builtForPath_;  // the module path the instance was built for
    std::shared_ptr<pkcs11::Pkcs11TokenProvider> pkcs11_;
    std::shared_ptr<core::TokenProvider> tokens_;
    std::shared_ptr<core::CertificateProvider> certificates_;
    std::shared_ptr<core::SigningProvider> signing_;
    std::shared_ptr<settings::LocaleNotifier> locale_;
    int selectedScreen_ = 0;
};

}  // namespace tavrel::app
