/*
 * Maps the settings record to and from a flat JSON object and keeps that object in a key-value
 * file. Reading is tolerant: a missing or mistyped value becomes its default, or stays unset where
 * the field is optional, so an empty object still gives a full record. Saving lays the record over
 * what the file already holds, so applyTo has to decide for an unset optional whether the old key
 * stays or goes. The timestamp credentials pass through CredentialCipher in both directions.
 */
#include "settings/shared_prefs_settings_repository.hpp"

#include "platform/diagnostic_log.hpp"
#include "platform/support_folder.hpp"
#include "settings/credential_cipher.hpp"
#include "settings/settings_fields.hpp"

namespace tavrel::settings {
namespace {

using Json = nlohmann::ordered_json;

// A stored value of another type than the program writes reads as missing.
std::optional<std::string> readText(const Json &s, const char *key) {
    auto it = s.find(key);
    if (it == s.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool readBool(const Json &s, const char *key, bool fallback) {
    auto it = s.find(key);
    if (it == s.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

// A missing, mistyped or out-of-range number gives the default.
int readInt(const Json &s, const char *key, int low, int high, int fallback) {
    auto it = s.find(key);
    if (it == s.end() || !it->is_number_integer()) return fallback;
    // Fetched as long long so that the range is checked before narrowing: 4294967297 cast straight
    // to a 32-bit int would become 1 and could pass for a valid setting.
    const auto value = it->get<long long>();
    return value < low || value > high ? fallback : static_cast<int>(value);
}

// Missing, mistyped or out-of-range positions give the member at position 0, which is the
// field's default for every stored enum.
template <typename E>
E readEnum(const Json &s, const char *key) {
    auto it = s.find(key);
    long long pos = 0;
    if (it != s.end() && it->is_number_integer()) pos = it->get<long long>();
    return core::fromPosition<E>(pos).value_or(E{});
}

// Empty counts as none here, so clearing a text in the record also deletes what an earlier save
// left under the key.
void writeOrRemove(Json &s, const char *key, const std::optional<std::string> &value) {
    if (value && !value->empty()) {
        s[key] = *value;
    } else {
        s.erase(key);
    }
}

}  // namespace

std::unique_ptr<SharedPrefsSettingsRepository> SharedPrefsSettingsRepository::inSupportFolder() {
    const auto folder = platform::supportFolder();
    // The log is captured by value, so the callback owns it and stays usable after this function
    // returns.
    auto diagnostic = [log = platform::DiagnosticLog(folder / "boot.log")](std::string_view m) { log.write(m); };
    return std::make_unique<SharedPrefsSettingsRepository>(KeyValueFile(folder / "settings.json", diagnostic));
}

AppSettings SharedPrefsSettingsRepository::fromStored(const Json &s) {
    AppSettings a;
    a.providerType = readEnum<core::ProviderType>(s, keys::provider);
    a.defaultHashAlgorithm = readEnum<core::HashAlgorithm>(s, keys::hashAlgorithm);
    a.defaultSignatureLevel = readEnum<core::SignatureLevel>(s, keys::signatureLevel);
    a.outputDirectory = readText(s, keys::outputDir);
    a.pkcs11LibraryPath = readText(s, keys::pkcs11Path);
    a.timestampServerUrl = readText(s, keys::timestampUrl);
    a.webStoreExtensionId = readText(s, keys::webStoreExtensionId);
    a.timestampUsername = CredentialCipher::decrypt(readText(s, keys::timestampUsername));
    // The decrypted text is wiped once the SharedSecret has been made from it, so this buffer does
    // not leave the password behind in freed memory. Without a decrypted value the field stays
    // unset.
    if (auto password = CredentialCipher::decrypt(readText(s, keys::timestampPassword))) {
        a.timestampPassword = core::SharedSecret(*password);
        core::secureWipe(password->data(), password->size());
    }
    a.showDiagnostics = readBool(s, keys::showDiagnostics, true);
    a.launchAtStartup = readBool(s, keys::launchAtStartup, false);
    a.minimizeToTray = readBool(s, keys::minimizeToTray, true);
    a.closeToTray = readBool(s, keys::closeToTray, true);
    a.startMinimized = readBool(s, keys::startMinimized, false);
    a.skipBrowserExtensionCheck = readBool(s, keys::skipBrowserExtensionCheck, false);
    a.nmhExtensionIds = readText(s, keys::nmhExtensionIds).value_or("");
    // The code is taken as stored, even when it is not a supported language; LocaleNotifier makes
    // that check when it picks the language of the interface.
    a.languageCode = readText(s, keys::languageCode).value_or("tr");
    a.maxRevocationAgeHours = readInt(s, keys::maxRevocationAgeHours, kMinRevocationAgeHours, kMaxRevocationAgeHours,
                                      kDefaultMaxRevocationAgeHours);
    a.requireRevocation = readBool(s, keys::requireRevocation, false);
    // A stored host that is no longer a host name falls back on ours rather than reaching elsewhere.
    a.makerServerHost = readText(s, keys::makerServerHost).value_or(kDefaultMakerServerHost);
    if (!isServerHost(a.makerServerHost)) a.makerServerHost = kDefaultMakerServerHost;
    a.bridgeAllowedOrigins = readText(s, keys::bridgeAllowedOrigins).value_or("");
    // Entries that are not grants are dropped rather than read as something else.
    a.bridgeGrants = joinGrants(parseGrants(readText(s, keys::bridgeGrants).value_or("")));
    return a;
}

void SharedPrefsSettingsRepository::applyTo(Json &s, const AppSettings &a) {
    // Positions, not names, reach the file, so reordering the enum members or inserting one before
    // others changes the meaning of settings already stored.
    s[keys::provider] = core::position(a.providerType);
    s[keys::hashAlgorithm] = core::position(a.defaultHashAlgorithm);
    s[keys::signatureLevel] = core::position(a.defaultSignatureLevel);
    if (a.outputDirectory) s[keys::outputDir] = *a.outputDirectory;
    s[keys::showDiagnostics] = a.showDiagnostics;
    // An empty path or address is a value and is written; none leaves the stored key alone.
    if (a.pkcs11LibraryPath) s[keys::pkcs11Path] = *a.pkcs11LibraryPath;
    if (a.timestampServerUrl) s[keys::timestampUrl] = *a.timestampServerUrl;
    // writeOrRemove sees only the enciphered text, so whether the credential is empty has to be
    // decided here on the plain text. Unset and empty both arrive there as none and remove the
    // key.
    writeOrRemove(s, keys::timestampUsername,
                  a.timestampUsername && !a.timestampUsername->empty()
                      ? std::optional(CredentialCipher::encrypt(*a.timestampUsername))
                      : std::nullopt);
    writeOrRemove(s, keys::timestampPassword,
                  a.timestampPassword && !a.timestampPassword->empty()
                      ? std::optional(CredentialCipher::encrypt(a.timestampPassword->view()))
                      : std::nullopt);
    s[keys::launchAtStartup] = a.launchAtStartup;
    s[keys::minimizeToTray] = a.minimizeToTray;
    s[keys::closeToTray] = a.closeToTray;
    s[keys::startMinimized] = a.startMinimized;
    s[keys::nmhExtensionIds] = a.nmhExtensionIds;
    s[keys::languageCode] = a.languageCode;
    s[keys::skipBrowserExtensionCheck] = a.skipBrowserExtensionCheck;
    // Unlike the paths above, an unset id removes its key, and so does an empty one; an empty id
    // therefore reads back as unset.
    writeOrRemove(s, keys::webStoreExtensionId, a.webStoreExtensionId);
    // Written without a range check; the limits apply in fromStored, where a number outside them
    // gives way to the default.
    s[keys::maxRevocationAgeHours] = a.maxRevocationAgeHours;
    s[keys::requireRevocation] = a.requireRevocation;
    s[keys::makerServerHost] = a.makerServerHost;
    s[keys::bridgeAllowedOrigins] = a.bridgeAllowedOrigins;
    s[keys::bridgeGrants] = a.bridgeGrants;
}

AppSettings SharedPrefsSettingsRepository::load() {
    return fromStored(store_.read());
}

void SharedPrefsSettingsRepository::save(const AppSettings &settings) {
    // Keys this record leaves alone (and keys of other builds) are carried over from the file.
    Json stored = store_.read();
    applyTo(stored, settings);
    store_.write(stored);
}

}  // namespace tavrel::settings
