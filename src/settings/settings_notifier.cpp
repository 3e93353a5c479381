/*
 * Keeps the current settings in memory in front of a repository. The first load fills the state,
 * and the setters hand updateWith a small change function, which it applies to the current record
 * before the whole result is saved. loadMutex_ guards only the load bookkeeping (loaded_ and
 * pendingLoad_), not the settings.
 */
#include "settings/settings_notifier.hpp"

namespace tavrel::settings {

SettingsNotifier::SettingsNotifier(SettingsRepository &repository, FindFirstDriver findFirstDriver)
    : StateNotifier(AppSettings{}), repository_(repository), findFirstDriver_(std::move(findFirstDriver)) {}

bool SettingsNotifier::isLoaded() const {
    std::lock_guard lock(loadMutex_);
    return loaded_;
}

// The load runs outside loadMutex_, because loadProper locks that non-recursive mutex itself to
// set loaded_. After a failure pendingLoad_ stays set while loaded_ remains false, so later
// callers reach the finished future and get() rethrows the same exception.
void SettingsNotifier::loadIfNeeded() {
    std::shared_future<void> load;
    std::optional<std::promise<void>> ours;
    {
        std::lock_guard lock(loadMutex_);
        if (loaded_) return;
        if (!pendingLoad_) {
            ours.emplace();
            pendingLoad_ = ours->get_future().share();
        }
        load = *pendingLoad_;
    }
    if (ours) {
        // This caller runs the load; the others wait on the same future.
        try {
            loadProper();
            ours->set_value();
        } catch (...) {
            ours->set_exception(std::current_exception());
        }
    }
    load.get();
}

void SettingsNotifier::loadProper() {
    AppSettings loaded = repository_.load();
    // An empty stored path counts as no driver too. A found driver is saved together with the
    // native provider before anything is published; if that save throws, the load fails and the
    // state stays as it was.
    if ((!loaded.pkcs11LibraryPath || loaded.pkcs11LibraryPath->empty()) && findFirstDriver_) {
        if (auto driver = findFirstDriver_()) {
            loaded = loaded.copyWith({.providerType = core::ProviderType::native, .pkcs11LibraryPath = *driver});
            repository_.save(loaded);
        }
    }
    // State first, flag second: whoever sees isLoaded() true finds the loaded record already
    // published.
    setState(loaded);
    std::lock_guard lock(loadMutex_);
    loaded_ = true;
}

void SettingsNotifier::update(const AppSettings &settings) {
    setState(settings);
    repository_.save(settings);
}

void SettingsNotifier::updateWith(const std::function<AppSettings(const AppSettings &)> &change) {
    // Derive from the latest state under the publish lock, so two setters racing on different
    // fields do not drop each other's change.
    const AppSettings next = updateState(change);
    repository_.save(next);
}

void SettingsNotifier::setTimestampCredentials(const std::optional<std::string> &username,
                                               const std::optional<core::SharedSecret> &password) {
    updateWith([&](const AppSettings &s) {
        return s.copyWith({.timestampUsername = username, .timestampPassword = password});
    });
}

void SettingsNotifier::setTimestampServerUrl(const std::string &url) {
    updateWith([&](const AppSettings &s) { return s.copyWith({.timestampServerUrl = url}); });
}

void SettingsNotifier::setProviderType(core::ProviderType type) {
    updateWith([&](const AppSettings &s) { return s.copyWith({.providerType = type}); });
}

void SettingsNotifier::setPkcs11LibraryPath(const std::string &path) {
    updateWith([&](const AppSettings &s) {
        AppSettings::Changes changes{.pkcs11LibraryPath = path};
        // A path given while the provider is mock yields path and native in one published state;
        // an empty path changes the path alone.
        if (!path.empty() && s.providerType == core::ProviderType::mock)
            changes.providerType = core::ProviderType::native;
        return s.copyWith(changes);
    });
}

void SettingsNotifier::setLanguageCode(const std::string &code) {
    updateWith([&](const AppSettings &s) { return s.copyWith({.languageCode = code}); });
}

LocaleNotifier::LocaleNotifier(const AppSettings &settings)
    : StateNotifier(isSupportedLanguage(settings.languageCode) ? settings.languageCode : std::string("tr")) {}

}  // namespace tavrel::settings
