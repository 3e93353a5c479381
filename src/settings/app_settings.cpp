#include "settings/app_settings.hpp"

namespace tavrel::settings {
namespace {

template <typename T>
void take(T &field, const std::optional<T> &change) {
    if (change) field = *change;
}

template <typename T>
void take(std::optional<T> &field, const std::optional<T> &change) {
    if (change) field = *change;
}

}  // namespace

AppSettings AppSettings::copyWith(const Changes &c) const {
    AppSettings next = *this;
    take(next.providerType, c.providerType);
    take(next.defaultHashAlgorithm, c.defaultHashAlgorithm);
    take(next.defaultSignatureLevel, c.defaultSignatureLevel);
    take(next.showDiagnostics, c.showDiagnostics);
    take(next.pkcs11LibraryPath, c.pkcs11LibraryPath);
    take(next.timestampServerUrl, c.timestampServerUrl);
    take(next.timestampUsername, c.timestampUsername);
    take(next.timestampPassword, c.timestampPassword);
    take(next.launchAtStartup, c.launchAtStartup);
    take(next.minimizeToTray, c.minimizeToTray);
    take(next.closeToTray, c.closeToTray);
    take(next.startMinimized, c.startMinimized);
    take(next.nmhExtensionIds, c.nmhExtensionIds);
    take(next.languageCode, c.languageCode);
    take(next.skipBrowserExtensionCheck, c.skipBrowserExtensionCheck);
    take(next.maxRevocationAgeHours, c.maxRevocationAgeHours);
    take(next.requireRevocation, c.requireRevocation);
    take(next.bridgeAllowedOrigins, c.bridgeAllowedOrigins);
    return next;
}

bool isSupportedLanguage(const std::string &code) {
    for (const char *lang : kSupportedLanguages) {
        if (code == lang) return true;
    }
    return false;
}

}  // namespace tavrel::settings
