// The process's one holder of the current AppSettings. Loads once on demand, publishes every
// change before writing it through, and tells listeners of every new state.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "core/state_notifier.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_repository.hpp"

namespace tavrel::settings {

class SettingsNotifier : public core::StateNotifier<AppSettings> {
public:
    // Driver discovery's first candidate (a module path), or none when it found nothing.
    using FindFirstDriver = std::function<std::optional<std::string>()>;

    SettingsNotifier(SettingsRepository &repository, FindFirstDriver findFirstDriver = {});

    // Loads the settings the first time; concurrent callers share that one load, and a failed
    // load is not retried (its error reaches every caller).
    void loadIfNeeded();
    bool isLoaded() const;

    // Publishes the record, then saves it.
    void update(const AppSettings &settings);
    // Empty texts clear a credential (its stored key is removed).
    void setTimestampCredentials(const std::optional<std::string> &username,
                                 const std::optional<core::SharedSecret> &password);
    void setTimestampServerUrl(const std::string &url);
    void setProviderType(core::ProviderType type);
    // Choosing a driver while simulating switches to the real token; clearing it never switches back.
    void setPkcs11LibraryPath(const std::string &path);
    void setLanguageCode(const std::string &code);

private:
    void loadProper();
    void updateWith(const std::function<AppSettings(const AppSettings &)> &change);

    SettingsRepository &repository_;
    FindFirstDriver findFirstDriver_;
    mutable std::mutex loadMutex_;
    bool loaded_ = false;
    std::optional<std::shared_future<void>> pendingLoad_;
};

// The language of the user interface, derived from the settings.
class LocaleNotifier : public core::StateNotifier<std::string> {
public:
    // The settings' language when supported, else "tr".
    explicit LocaleNotifier(const AppSettings &settings);
    // Publishes at once; checks nothing and saves nothing.
    void setLanguageCode(const std::string &code) { setState(code); }
};

}  // namespace tavrel::settings
