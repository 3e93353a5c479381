/*
 * Builds changed copies of the settings record and checks language codes and server hosts.
 * copyWith passes each requested change through take, which leaves a field alone when its change
 * is unset; the two checks depend only on their argument and constants.
 */
#include "settings/app_settings.hpp"

namespace tavrel::settings {
namespace {

template <typename T>
void take(T &field, const std::optional<T> &change) {
    if (change) field = *change;
}

// Needed for fields that are optional themselves: the overload above would deduce T as the
// optional type from the field but as its value type from the change, and not compile.
template <typename T>
void take(std::optional<T> &field, const std::optional<T> &change) {
    if (change) field = *change;
}

}  // namespace

// A member added to Changes needs its own take line here, or its change would be dropped silently.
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
    take(next.makerServerHost, c.makerServerHost);
    take(next.bridgeAllowedOrigins, c.bridgeAllowedOrigins);
    take(next.bridgeGrants, c.bridgeGrants);
    return next;
}

bool isSupportedLanguage(const std::string &code) {
    for (const char *lang : kSupportedLanguages) {
        if (code == lang) return true;
    }
    return false;
}

bool isServerHost(const std::string &host) {
    const auto colon = host.find(':');
    const std::string name = host.substr(0, colon);
    if (name.empty() || name.size() > 253) return false;
    std::size_t labelStart = 0;
    // Running to i == size ends the last label as a dot would: "ab.c" closes labels of 2 and 1
    // characters. The zero-length test comes first, so name[i - 1] is never read at i = 0.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > 63 || name[labelStart] == '-' || name[i - 1] == '-') return false;
            labelStart = i + 1;
            continue;
        }
        const char c = name[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
    }
    if (colon == std::string::npos) return true;
    const std::string port = host.substr(colon + 1);
    // Five digits reach at most 99999, so value cannot overflow before the range test; a second
    // colon fails the digit test.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace tavrel::settings
