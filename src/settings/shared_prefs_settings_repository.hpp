// AppSettings in the per-user key-value store under the "settings_" keys. Enumerations are
// stored by position, the timestamp credentials enciphered.
#pragma once

#include <memory>

#include "settings/key_value_file.hpp"
#include "settings/settings_repository.hpp"

namespace tavrel::settings {

class SharedPrefsSettingsRepository final : public SettingsRepository {
public:
    explicit SharedPrefsSettingsRepository(KeyValueFile store) : store_(std::move(store)) {}

    // The store in the support folder ("settings.json"), with diagnostics to its boot.log.
    static std::unique_ptr<SharedPrefsSettingsRepository> inSupportFolder();

    AppSettings load() override;
    void save(const AppSettings &settings) override;

    // Pure mapping between the record and the stored object, for load and save.
    static AppSettings fromStored(const nlohmann::ordered_json &stored);
    static void applyTo(nlohmann::ordered_json &stored, const AppSettings &settings);

private:
    KeyValueFile store_;
};

// The key names, shared by every build that reads the same store.
namespace keys {
inline constexpr const char *provider = "settings_provider";
inline constexpr const char *hashAlgorithm = "settings_hash_algorithm";
inline constexpr const char *signatureLevel = "settings_signature_level";
inline constexpr const char *outputDir = "settings_output_dir";
inline constexpr const char *showDiagnostics = "settings_show_diagnostics";
inline constexpr const char *pkcs11Path = "settings_pkcs11_path";
inline constexpr const char *timestampUrl = "settings_timestamp_url";
inline constexpr const char *timestampUsername = "settings_timestamp_username";
inline constexpr const char *timestampPassword = "settings_timestamp_password";
inline constexpr const char *launchAtStartup = "settings_launch_at_startup";
inline constexpr const char *minimizeToTray = "settings_minimize_to_tray";
inline constexpr const char *closeToTray = "settings_close_to_tray";
inline constexpr const char *startMinimized = "settings_start_minimized";
inline constexpr const char *nmhExtensionIds = "settings_nmh_extension_ids";
inline constexpr const char *languageCode = "settings_language_code";
inline constexpr const char *skipBrowserExtensionCheck = "settings_skip_browser_extension_check";
inline constexpr const char *webStoreExtensionId = "settings_web_store_extension_id";
inline constexpr const char *maxRevocationAgeHours = "settings_max_revocation_age_hours";
inline constexpr const char *requireRevocation = "settings_require_revocation";
inline constexpr const char *makerServerHost = "settings_maker_server_host";
inline constexpr const char *bridgeAllowedOrigins = "settings_bridge_allowed_origins";
inline constexpr const char *bridgeGrants = "settings_bridge_grants";
}  // namespace keys

}  // namespace tavrel::settings
