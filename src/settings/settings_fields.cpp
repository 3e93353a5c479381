#include "settings/settings_fields.hpp"

#include <charconv>
#include <functional>

namespace tavrel::settings {
namespace {

using Json = nlohmann::ordered_json;
using Setter = std::function<std::optional<std::string>(AppSettings &, const std::string &)>;
using Getter = std::function<Json(const AppSettings &)>;

struct Field {
    std::string name;
    Getter get;
    Setter set;
    bool secret = false;
};

template <typename E>
Field enumField(std::string name, E AppSettings::*member) {
    return {name, [member](const AppSettings &s) { return Json(std::string(core::name(s.*member))); },
            [member, name](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                auto parsed = core::fromName<E>(v);
                if (!parsed) {
                    std::string allowed;
                    for (auto n : core::EnumTraits<E>::names) allowed += (allowed.empty() ? "" : ", ") + std::string(n);
                    return "invalid value for " + name + ": \"" + v + "\" (one of: " + allowed + ")";
                }
                s.*member = *parsed;
                return std::nullopt;
            }};
}

Field boolField(std::string name, bool AppSettings::*member) {
    return {name, [member](const AppSettings &s) { return Json(s.*member); },
            [member, name](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                if (v == "true") {
                    s.*member = true;
                } else if (v == "false") {
                    s.*member = false;
                } else {
                    return "invalid value for " + name + ": \"" + v + "\" (true or false)";
                }
                return std::nullopt;
            }};
}

// A whole number within [low, high], written in plain decimal digits.
Field intField(std::string name, int AppSettings::*member, int low, int high) {
    return {name, [member](const AppSettings &s) { return Json(s.*member); },
            [member, name, low, high](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                int parsed = 0;
                const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), parsed);
                if (v.empty() || error != std::errc{} || end != v.data() + v.size() || parsed < low || parsed > high) {
                    return "invalid value for " + name + ": \"" + v + "\" (a whole number from " + std::to_string(low) +
                           " to " + std::to_string(high) + ")";
                }
                s.*member = parsed;
                return std::nullopt;
            }};
}

Field textField(std::string name, std::string AppSettings::*member) {
    return {name, [member](const AppSettings &s) { return Json(s.*member); },
            [member](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                s.*member = v;
                return std::nullopt;
            }};
}

Field optionalField(std::string name, std::optional<std::string> AppSettings::*member, bool secret = false) {
    return {name,
            [member, secret](const AppSettings &s) {
                const auto &v = s.*member;
                if (!v) return Json(nullptr);
                if (secret) return Json(v->empty() ? std::string() : std::string(kMaskedSecret));
                return Json(*v);
            },
            [member](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                s.*member = v;
                return std::nullopt;
            },
            secret};
}

Field secretField(std::string name, std::optional<core::SharedSecret> AppSettings::*member) {
    return {name,
            [member](const AppSettings &s) {
                const auto &v = s.*member;
                if (!v) return Json(nullptr);
                return Json(v->empty() ? std::string() : std::string(kMaskedSecret));
            },
            [member](AppSettings &s, const std::string &v) -> std::optional<std::string> {
                s.*member = core::SharedSecret(v);
                return std::nullopt;
            },
            true};
}

const std::vector<Field> &fields() {
    static const std::vector<Field> table = {
        enumField("providerType", &AppSettings::providerType),
        enumField("defaultHashAlgorithm", &AppSettings::defaultHashAlgorithm),
        enumField("defaultSignatureLevel", &AppSettings::defaultSignatureLevel),
        optionalField("outputDirectory", &AppSettings::outputDirectory),
        boolField("showDiagnostics", &AppSettings::showDiagnostics),
        optionalField("pkcs11LibraryPath", &AppSettings::pkcs11LibraryPath),
        optionalField("timestampServerUrl", &AppSettings::timestampServerUrl),
        optionalField("timestampUsername", &AppSettings::timestampUsername, true),
        secretField("timestampPassword", &AppSettings::timestampPassword),
        boolField("launchAtStartup", &AppSettings::launchAtStartup),
        boolField("minimizeToTray", &AppSettings::minimizeToTray),
        boolField("closeToTray", &AppSettings::closeToTray),
        boolField("startMinimized", &AppSettings::startMinimized),
        textField("nmhExtensionIds", &AppSettings::nmhExtensionIds),
        textField("languageCode", &AppSettings::languageCode),
        boolField("skipBrowserExtensionCheck", &AppSettings::skipBrowserExtensionCheck),
        optionalField("webStoreExtensionId", &AppSettings::webStoreExtensionId),
        intField("maxRevocationAgeHours", &AppSettings::maxRevocationAgeHours, kMinRevocationAgeHours,
                 kMaxRevocationAgeHours),
        boolField("requireRevocation", &AppSettings::requireRevocation),
    };
    return table;
}

const Field *findField(std::string_view name) {
    for (const auto &f : fields()) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

}  // namespace

const std::vector<std::string> &settingsFieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto &f : fields()) out.push_back(f.name);
        return out;
    }();
    return names;
}

bool isSecretField(std::string_view field) {
    const auto *f = findField(field);
    return f != nullptr && f->secret;
}

Json settingsToJson(const AppSettings &settings) {
    Json out = Json::object();
    for (const auto &f : fields()) out[f.name] = f.get(settings);
    return out;
}

std::optional<std::string> setSettingsField(AppSettings &settings, std::string_view field, const std::string &value) {
    const auto *f = findField(field);
    if (f == nullptr) return "unknown settings field: " + std::string(field);
    return f->set(settings, value);
}

}  // namespace tavrel::settings
