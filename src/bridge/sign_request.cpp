/*
 * Turns the text of a signing request into a SignRequest, or into an error with its HTTP status.
 * The body is walked twice: PinTaker checks the grammar, moves the PINs into its own members and
 * blanks them in the text, then the JSON library parses the blanked text. That order matters,
 * because the library copies string values into ordinary memory. The fields are then read from the
 * top object or its "data" object, and the PIN is joined back from PinTaker. Small helpers map the
 * page's numbers, profile texts and file names onto values the signing uses.
 */
#include "bridge/sign_request.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tavrel::bridge {
namespace {

using Json = nlohmann::json;

// A field of the wrong JSON type is an unexpected error, as a page that sends one is broken.
struct FieldTypeError {
    std::string key;
    // Only the pointer is kept, so it must point at a string literal or something else that
    // outlives the throw.
    const char *expected;
};

// A missing member and a JSON null both give nullptr, so a page may send null to get the default.
// The pointer refers into `object` and lasts only as long as that member does.
const Json *field(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Returns a mutable string inside the parsed object, so that a caller can move a large value out
// instead of copying it. Missing and null give nullptr; any other type throws.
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
            // The parser stores non-negative integers as unsigned, so values above the signed
            // maximum arrive here and are clamped before the cast, which would otherwise turn them
            // negative.
            return u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                       ? std::numeric_limits<long long>::max()
                       : static_cast<long long>(u);
        }
        return value->get<long long>();
    }
    if (value->is_number_float()) {
        const double d = std::trunc(value->get<double>());
        // Casting a double outside the range of long long is undefined, so both ends are tested
        // first. The maximum rounds up to 2^63 as a double, which itself does not fit; hence the
        // strict comparison. For example, 2.9 gives 2, -2.9 gives -2 and 1e30 gives the maximum.
        if (!(d > static_cast<double>(std::numeric_limits<long long>::min())))
            return std::numeric_limits<long long>::min();
        if (!(d < static_cast<double>(std::numeric_limits<long long>::max())))
            return std::numeric_limits<long long>::max();
        return static_cast<long long>(d);
    }
    throw FieldTypeError{key, "a number"};
}

// Takes the PINs out of a body before the JSON parser reads it, so that none of the parser's own
// buffers (which are freed without being wiped) ever holds one. Walks the whole body as JSON;
// the string value of every "pin" member of the top object and of its "data" object is decoded
// into a wiping buffer and overwritten in the body with an empty string and spaces. The last
// member of a name counts, as with the parser.
class PinTaker {
public:
    explicit PinTaker(std::string &body) : body_(body) {}

    // Empty when the body is JSON; else what is wrong, in words that quote nothing of the body.
    std::string run() {
        try {
            skipSpace();
            value(Place::top, 0);
            skipSpace();
            if (at_ != body_.size()) fail("there is more after the JSON value");
        } catch (const Malformed &e) {
            // A PIN taken before the fault was found is dropped, so a failed walk yields none. The
            // reported position counts from 1.
            topPin.reset();
            dataPin.reset();
            return e.what + " (at byte " + std::to_string(e.offset + 1) + ")";
        }
        return {};
    }

    // The PIN as the page gave it: a string, or nothing when the last "pin" was not a string.
    std::optional<core::SecureString> topPin, dataPin;

private:
    enum class Place { top, data, inner };
    struct Malformed {
        std::string what;
        std::size_t offset;
    };
    // value() recurses through array() and object(), so this bounds the stack a deeply nested body
    // can use. The outermost value has depth 0, and a value at depth 513 is refused.
    static constexpr int kMaxDepth = 512;

    [[noreturn]] void fail(const char *what) const { throw Malformed{what, at_}; }
    bool atEnd() const { return at_ >= body_.size(); }
    // Returns a NUL at the end of the body, but a NUL byte may also stand in the body itself;
    // callers therefore pair it with atEnd() where the difference matters.
    char peek() const { return atEnd() ? '\0' : body_[at_]; }
    void skipSpace() {
        while (!atEnd() && (body_[at_] == ' ' || body_[at_] == '\t' || body_[at_] == '\n' || body_[at_] == '\r')) ++at_;
    }
    void expect(char c, const char *what) {
        if (peek() != c || atEnd()) fail(what);
        ++at_;
    }

    // Checks one value and leaves at_ just behind it. `place` tells object() whether a "pin"
    // member counts there; array() passes on Place::inner, so objects inside arrays never supply a
    // PIN.
    void value(Place place, int depth) {
        if (depth > kMaxDepth) fail("the JSON is nested too deeply");
        if (atEnd()) fail("the body ends where a value was expected");
        const char c = body_[at_];
        if (c == '{') return object(place, depth);
        if (c == '[') return array(depth);
        if (c == '"') {
            string<std::string>(nullptr);
            return;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        // Only the word itself is matched. In "truex" the walk stops before the x, and the caller
        // then fails because it expects a comma, a closing bracket or the end.
        for (const std::string_view word : {"true", "false", "null"}) {
            if (std::string_view(body_).substr(at_, word.size()) == word) {
                at_ += word.size();
                return;
            }
        }
        fail("a value was expected");
    }

    void array(int depth) {
        ++at_;
        skipSpace();
        if (peek() == ']' && !atEnd()) {
            ++at_;
            return;
        }
        for (;;) {
            skipSpace();
            value(Place::inner, depth + 1);
            skipSpace();
            if (peek() == ',' && !atEnd()) {
                ++at_;
                continue;
            }
            expect(']', "',' or ']' was expected in an array");
            return;
        }
    }

    void object(Place place, int depth) {
        ++at_;
        skipSpace();
        if (peek() == '}' && !atEnd()) {
            ++at_;
            return;
        }
        for (;;) {
            skipSpace();
            if (peek() != '"' || atEnd()) fail("a member name was expected");
            std::string name;
            string(&name);
            skipSpace();
            expect(':', "':' was expected after a member name");
            skipSpace();
            const bool secret = name == "pin" && place != Place::inner;
            // For an inner object this also selects dataPin, but the reference is used only when
            // `secret` is set.
            auto &pin = place == Place::top ? topPin : dataPin;
            if (secret && peek() == '"') {
                core::SecureString taken;
                const std::size_t start = at_;
                string(&taken);
                // The body keeps its length, so at_ stays valid and later error positions still
                // match what the page sent. A string spans at least its two quotes, so start + 1
                // is in range. For example, "1234" with its quotes takes six bytes and becomes an
                // empty string followed by four spaces, which JSON permits before a comma or
                // brace.
                std::fill(body_.begin() + static_cast<std::ptrdiff_t>(start),
                          body_.begin() + static_cast<std::ptrdiff_t>(at_), ' ');
                body_[start] = '"';
                body_[start + 1] = '"';
                pin = std::move(taken);
            } else {
                // A later "pin" that is not a string cancels an earlier one:
                // {"pin":"1234","pin":null} ends with no topPin.
                if (secret) pin.reset();
                // A repeated "data" replaces the earlier one in the parser, so the earlier one's
                // PIN must go as well. Without this, {"data":{"pin":"1"},"data":{}} would pair a
                // stale PIN with the second object.
                if (place == Place::top && name == "data") dataPin.reset();
                value(place == Place::top && name == "data" ? Place::data : Place::inner, depth + 1);
            }
            skipSpace();
            if (peek() == ',' && !atEnd()) {
                ++at_;
                continue;
            }
            expect('}', "',' or '}' was expected in an object");
            return;
        }
    }

    void digits() {
        if (!std::isdigit(static_cast<unsigned char>(peek())) || atEnd()) fail("a digit was expected in a number");
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(body_[at_]))) ++at_;
    }
    void number() {
        if (peek() == '-') ++at_;
        // A leading zero stands alone in JSON. For 012 the walk stops after the 0, and the caller
        // rejects the 1.
        if (peek() == '0' && !atEnd()) {
            ++at_;
        } else {
            digits();
        }
        if (peek() == '.' && !atEnd()) {
            ++at_;
            digits();
        }
        if ((peek() == 'e' || peek() == 'E') && !atEnd()) {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            digits();
        }
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i, ++at_) {
            const char c = peek();
            if (atEnd() || !std::isxdigit(static_cast<unsigned char>(c)))
                fail("\\u must be followed by four hex digits");
            // Setting bit 0x20 lower-cases a letter, so 'F' and 'f' both give 15.
            v = v * 16 +
                static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return v;
    }

    // Reads a string, decoding it into `out` when one is given (a std::string or a SecureString).
    template <typename Out>
    void string(Out *out) {
        ++at_;
        const auto put = [&](char c) {
            if (out) out->push_back(c);
        };
        for (;;) {
            if (atEnd()) fail("a string is not closed");
            const char c = body_[at_];
            if (c == '"') {
                ++at_;
                return;
            }
            // Bytes from 0x80 up pass unchecked here; whether they form valid UTF-8 is left to the
            // JSON parser.
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character must be escaped in a string");
            if (c != '\\') {
                put(c);
                ++at_;
                continue;
            }
            ++at_;
            const char e = peek();
            if (atEnd()) fail("a string is not closed");
            ++at_;
            switch (e) {
                case '"': put('"'); break;
                case '\\': put('\\'); break;
                case '/': put('/'); break;
                case 'b': put('\b'); break;
                case 'f': put('\f'); break;
                case 'n': put('\n'); break;
                case 'r': put('\r'); break;
                case 't': put('\t'); break;
                case 'u': {
                    unsigned code = hex4();
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (peek() != '\\' || atEnd()) fail("a surrogate pair is not complete");
                        ++at_;
                        if (peek() != 'u' || atEnd()) fail("a surrogate pair is not complete");
                        ++at_;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail("a surrogate pair is not complete");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        fail("a surrogate pair is not complete");
                    }
                    // Encodes the code point as UTF-8 in one to four bytes, so an escaped PIN
                    // equals the same PIN sent unescaped. For example, 0xE9 falls in the two-byte
                    // range and becomes C3 A9.
                    if (code < 0x80) {
                        put(static_cast<char>(code));
                    } else if (code < 0x800) {
                        put(static_cast<char>(0xC0 | (code >> 6)));
                        put(static_cast<char>(0x80 | (code & 0x3F)));
                    } else if (code < 0x10000) {
                        put(static_cast<char>(0xE0 | (code >> 12)));
                        put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        put(static_cast<char>(0x80 | (code & 0x3F)));
                    } else {
                        put(static_cast<char>(0xF0 | (code >> 18)));
                        put(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
                        put(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        put(static_cast<char>(0x80 | (code & 0x3F)));
                    }
                    break;
                }
                default: fail("a string holds an unknown escape");
            }
        }
    }

    // Held by reference and edited in place, so the caller's string must outlive this object and
    // must not change during run().
    std::string &body_;
    std::size_t at_ = 0;
};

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
    // The longer names come first because each contains a shorter one: "PAdES-LTA" also contains
    // "LT" and would be taken for the lower level if that were tested earlier.
    if (has("LTATSA")) return core::SignatureLevel::baseline_lta_tsa;
    if (has("LTA")) return core::SignatureLevel::baseline_lta;
    if (has("XL")) return core::SignatureLevel::extended_xl;
    if (has("LT")) return core::SignatureLevel::baseline_lt;
    // Single letters count only as a suffix or as the whole text, since the family names contain
    // them: "XAdES-T" has an X and "CAdES-T" a C, yet both mean level T. Text that matches
    // nothing, including an empty one, falls to baseline B.
    if (p.ends_with("-T") || p.ends_with("_T") || p == "T") return core::SignatureLevel::baseline_t;
    if (p.ends_with("-X") || p == "X") return core::SignatureLevel::extended_x;
    if (p.ends_with("-C") || p == "C") return core::SignatureLevel::extended_c;
    return core::SignatureLevel::baseline_b;
}

std::string inputExtension(std::string_view fileName, core::SignatureType type) {
    // The last dot decides: "a.tar.GZ" gives ".gz". With "a.pdf/../b" the text after the last dot
    // is "/b", which is not plain, so the type's default is used.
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
    // Removes a prefix such as "[json.exception.parse_error.101] " and leaves the readable part.
    // Text without that prefix is kept.
    if (text.starts_with("[json.exception.")) {
        const auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    // The parser quotes what it read last, which may be part of a PIN: never repeated.
    if (const auto quoted = text.find("; last read:"); quoted != std::string::npos) text.erase(quoted);
    return text;
}

SignRequestReading readSignRequest(std::string &body) {
    PinTaker pins(body);
    // Must run before the parse below, as it blanks the PINs in `body`. The caller's string is
    // changed even when an error is returned.
    if (auto wrong = pins.run(); !wrong.empty()) return SignRequestError{400, "Invalid JSON body: " + wrong};
    Json json;
    try {
        json = Json::parse(body.begin(), body.end());
    } catch (const Json::exception &e) {
        return SignRequestError{400, "Invalid JSON body: " + jsonParserText(e)};
    }
    if (!json.is_object()) return SignRequestError{400, "Invalid JSON body: the body is not a JSON object"};
    Json *fields = &json;
    // The PIN has to come from the same object as the other fields. Once "data" is an object,
    // members of the top object are ignored, its "pin" included; a "data" of any other type leaves
    // the top object in use.
    auto *pin = &pins.topPin;
    if (const auto inner = json.find("data"); inner != json.end() && inner->is_object()) {
        fields = &*inner;
        pin = &pins.dataPin;
    }

    SignRequest request;
    try {
        if (auto *file = stringField(*fields, "fileBase64")) request.fileBase64 = std::move(*file);
        if (auto *name = stringField(*fields, "fileName")) request.fileName = *name;
        // The parser saw the PIN's place emptied; its text is the one taken before.
        if (stringField(*fields, "pin") && *pin) request.pin = std::move(**pin);
        request.terminalIndex = wholeNumber(*fields, "terminalIndex", 0);
        if (auto *key = stringField(*fields, "digitKey")) request.digitKey = *key;
        request.id = wholeNumber(*fields, "id", 0);
        // A missing type reads as 1, which maps to PAdES.
        request.type = signatureTypeFromNumber(wholeNumber(*fields, "type", 1));
        if (auto *profile = stringField(*fields, "profile")) request.level = signatureLevelFromProfile(*profile);
    } catch (const FieldTypeError &e) {
        return SignRequestError{500, "Internal error: \"" + e.key + "\" must be " + e.expected};
    }
    // Missing, null and empty all end here. The check comes after the type checks, so a field of
    // the wrong type is reported first.
    if (request.fileBase64.empty()) return SignRequestError{400, "fileBase64 is required"};
    return request;
}

}  // namespace tavrel::bridge
