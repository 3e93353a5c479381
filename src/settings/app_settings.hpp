// All user preferences in one immutable record.
#pragma once

#include <optional>
#include <string>

#include "core/enums.hpp"
#include "core/secure_string.hpp"

namespace tavrel::settings {

// The accepted range of maxRevocationAgeHours: a year at most, so that a mistyped value cannot
// quietly make any replayed answer current.
inline constexpr int kDefaultMaxRevocationAgeHours = 24;
inline constexpr int kMinRevocationAgeHours = 1;
inline constexpr int kMaxRevocationAgeHours = 24 * 365;

inline constexpr const char *kDefaultMakerServerHost = "api.tavrel.com.tr";
// A host name (letters, digits and hyphens in dot-separated labels) with an optional ":port".
bool isServerHost(const std::string &host);

struct AppSettings {
    core::ProviderType providerType = core::ProviderType::mock;
    core::HashAlgorithm defaultHashAlgorithm = core::HashAlgorithm::sha256;
    core::SignatureLevel defaultSignatureLevel = core::SignatureLevel::baseline_b;
    std::optional<std::string> outputDirectory;
    bool showDiagnostics = true;
    std::optional<std::string> pkcs11LibraryPath;
    std::optional<std::string> timestampServerUrl;
    std::optional<std::string> timestampUsername;
    std::optional<core::SharedSecret> timestampPassword;  // in a wiping buffer the copies share
    bool launchAtStartup = false;
    bool minimizeToTray = true;
    bool closeToTray = true;
    bool startMinimized = false;
    std::string nmhExtensionIds;
    std::string languageCode = "tr";
    bool skipBrowserExtensionCheck = false;
    std::optional<std::string> webStoreExtensionId;
    // How old an OCSP answer or CRL that names no next update may be and still count.
    int maxRevocationAgeHours = kDefaultMaxRevocationAgeHours;
    // Whether a signature whose revocation could not be checked is left undecided rather than valid.
    bool requireRevocation = false;
    // The maker's server, asked for the trust list and for updates: a host name, with a port
    // when it is not 443.
    std::string makerServerHost = kDefaultMakerServerHost;
    // Web origins (scheme://host[:port]) whose pages the HTTP bridge serves tokens and signing,
    // separated by commas.
    std::string bridgeAllowedOrigins;
    // What the person allowed pages in the bridge's question, kept apart from the list above:
    // entries "terminals ORIGIN" (list the tokens) or "sign ORIGIN" (sign without asking),
    // separated by commas.
    std::string bridgeGrants;

    // The arguments of copyWith: a field left unset keeps its current value, so copyWith can
    // never clear an optional field (callers give the empty text instead). outputDirectory and
    // webStoreExtensionId are always carried over.
    struct Changes {
        std::optional<core::ProviderType> providerType;
        std::optional<core::HashAlgorithm> defaultHashAlgorithm;
        std::optional<core::SignatureLevel> defaultSignatureLevel;
        std::optional<bool> showDiagnostics;
        std::optional<std::string> pkcs11LibraryPath;
        std::optional<std::string> timestampServerUrl;
        std::optional<std::string> timestampUsername;
        std::optional<core::SharedSecret> timestampPassword;
        std::optional<bool> launchAtStartup;
        std::optional<bool> minimizeToTray;
        std::optional<bool> closeToTray;
        std::optional<bool> startMinimized;
        std::optional<std::string> nmhExtensionIds;
        std::optional<std::string> languageCode;
        std::optional<bool> skipBrowserExtensionCheck;
        std::optional<int> maxRevocationAgeHours;
        std::optional<bool> requireRevocation;
        std::optional<std::string> makerServerHost;
        std::optional<std::string> bridgeAllowedOrigins;
        std::optional<std::string> bridgeGrants;
    };

    AppSettings copyWith(const Changes &changes) const;

    friend bool operator==(const AppSettings &, const AppSettings &) = default;
};

// The languages of the user interface, in order.
inline constexpr const char *kSupportedLanguages[] = {"tr", "en"};
bool isSupportedLanguage(const std::string &code);

}  // namespace tavrel::settings
