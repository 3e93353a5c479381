#include "bridge/sign_request.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tavrel::bridge {
namespace {

using Json = nlohmann::json;

// A field of the wrong JSON type is an unexpected error, as a page that sends one is broken.
struct FieldTypeError {
    std::string key;
    const char *expected;
};

const Json *field(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string *stringField(Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_string()) throw FieldTypeError{key, "a string"};
    return &it->get_ref<std::string &>();
}

// A number truncated towards zero; values beyond the range of a long long are held at its ends.
long long wholeNumber(const Json &object, const char *key, long long fallback) {
    const Json *value = field(object, key);
    if (value == nullptr) return fallback;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned()) {
            const auto u = value->get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                       ? std::numeric_limits<long long>::max()
                       : static_cast<long long>(u);
        }
        return value->get<long long>();
    }
    if (value->is_number_float()) {
        const double d = std::trunc(value->get<double>());
        if (!(d > static_cast<double>(std::numeric_limits<long long>::min())))
            return std::numeric_limits<long long>::min();
        if (!(d < static_cast<double>(std::numeric_limits<long long>::max())))
            return std::numeric_limits<long long>::max();
        return static_cast<long long>(d);
    }
    throw FieldTypeError{key, "a number"};
}

}  // namespace

core::SignatureType signatureTypeFromNumber(long long type) noexcept {
    if (type == 0) return core::SignatureType::cades;
    if (type == 2) return core::SignatureType::xades;
    return core::SignatureType::pades;
}

core::SignatureLevel signatureLevelFromProfile(std::string_view profile) {
    std::string p(profile);
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto has = [&](const char *part) { return p.find(part) != std::string::npos; };
    if (has("LTATSA")) return core::SignatureLevel::baseline_lta_tsa;
    if (has("LTA")) return core::SignatureLevel::baseline_lta;
    if (has("XL")) return core::SignatureLevel::extended_xl;
    if (has("LT")) return core::SignatureLevel::baseline_lt;
    if (p.ends_with("-T") || p.ends_with("_T") || p == "T") return core::SignatureLevel::baseline_t;
    if (p.ends_with("-X") || p == "X") return core::SignatureLevel::extended_x;
    if (p.ends_with("-C") || p == "C") return core::SignatureLevel::extended_c;
    return core::SignatureLevel::baseline_b;
}

std::string inputExtension(std::string_view fileName, core::SignatureType type) {
    const auto dot = fileName.rfind('.');
    // Only the extension of the page's name is used, and only a plain one: the name itself
    // never reaches the file system.
    if (dot != std::string_view::npos) {
        std::string extension(fileName.substr(dot + 1));
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool plain = !extension.empty() && extension.size() <= 10 &&
                           std::all_of(extension.begin(), extension.end(), [](unsigned char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                           });
        if (plain) return "." + extension;
    }
    switch (type) {
        case core::SignatureType::pades: return ".pdf";
        case core::SignatureType::xades: return ".xml";
        case core::SignatureType::cades: return ".dat";
    }
    return ".dat";
}

std::string jsonParserText(const std::exception &e) {
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
        const auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    // The parser quotes what it read last, which may be part of a PIN: never repeated.
    if (const auto quoted = text.find("; last read:"); quoted != std::string::npos) text.erase(quoted);
    return text;
}

SignRequestReading readSignRequest(std::string_view body) {
    Json json;
    try {
        json = Json::parse(body.begin(), body.end());
    } catch (const Json::exception &e) {
        return SignRequestError{400, "Invalid JSON body: " + jsonParserText(e)};
    }
    if (!json.is_object()) return SignRequestError{400, "Invalid JSON body: the body is not a JSON object"};
    Json *fields = &json;
    if (const auto inner = json.find("data"); inner != json.end() && inner->is_object()) fields = &*inner;

    SignRequest request;
    try {
        if (auto *file = stringField(*fields, "fileBase64")) request.fileBase64 = std::move(*file);
        if (auto *name = stringField(*fields, "fileName")) request.fileName = *name;
        if (auto *pin = stringField(*fields, "pin")) {
            request.pin = core::SecureString(*pin);
            core::secureWipe(pin->data(), pin->size());
        }
        request.terminalIndex = wholeNumber(*fields, "terminalIndex", 0);
        if (auto *key = stringField(*fields, "digitKey")) request.digitKey = *key;
        request.id = wholeNumber(*fields, "id", 0);
        request.type = signatureTypeFromNumber(wholeNumber(*fields, "type", 1));
        if (auto *profile = stringField(*fields, "profile")) request.level = signatureLevelFromProfile(*profile);
    } catch (const FieldTypeError &e) {
        return SignRequestError{500, "Internal error: \"" + e.key + "\" must be " + e.expected};
    }
    if (request.fileBase64.empty()) return SignRequestError{400, "fileBase64 is required"};
    return request;
}

}  // namespace tavrel::bridge
