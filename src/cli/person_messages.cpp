/*
 * Finds a Cryptoki return value inside a message and appends a plain explanation of it. forPerson
 * does the text search and passes the function name and the parsed number to explainReturnValue,
 * whose phrases start in lower case and have no full stop because forPerson puts them after a dash
 * and closes the sentence.
 */
#include "cli/person_messages.hpp"

#include <charconv>

#include "pkcs11/cryptoki.hpp"

namespace tavrel::cli {

std::optional<std::string> explainReturnValue(std::string_view function, unsigned long rv) {
    switch (rv) {
        case CKR_GENERAL_ERROR: return "the token's module reported an internal error";
        case CKR_FUNCTION_FAILED: return "the token could not carry out the request";
        case CKR_ARGUMENTS_BAD:
            // Modules answer a PIN they cannot take at all (empty, wrong characters) this way.
            if (function == "C_Login") return "the token refused the PIN's format";
            return "the token's module refused the request";
        case CKR_DEVICE_ERROR: return "the token or its reader has a fault; remove the token and insert it again";
        case CKR_DEVICE_REMOVED: return "the token was removed while it was in use";
        case CKR_PIN_INCORRECT: return "the PIN is wrong";
        case CKR_PIN_LEN_RANGE: return "the PIN is too short or too long for this token";
        case CKR_PIN_LOCKED:
            return "the PIN is locked after too many wrong tries; unblock it with the token maker's tool";
        case CKR_TOKEN_NOT_PRESENT: return "there is no token in the reader";
        case CKR_TOKEN_NOT_RECOGNIZED:
            return "the module does not recognise the token in this slot (it may not be initialised)";
        case CKR_TOKEN_WRITE_PROTECTED: return "the token is write-protected";
        case CKR_USER_NOT_LOGGED_IN: return "the token asks for the PIN first";
        default: return std::nullopt;
    }
}

std::string forPerson(const std::string &message) {
    constexpr std::string_view kFailed = " failed: 0x";
    // A match without a "C_" name before it or without readable hex digits after it is skipped and
    // the search goes on. The first one that parses settles the result, even when its value has no
    // explanation.
    for (auto at = message.find(kFailed); at != std::string::npos; at = message.find(kFailed, at + 1)) {
        // The function is the "C_…" word the failure belongs to; text such as "(get length)" may
        // stand between them.
        const auto start = message.rfind("C_", at);
        if (start == std::string::npos) continue;
        const auto nameEnd = message.find_first_of(" (:", start);
        // For "C_Login failed: 0x7", `at` is 7 and `start` is 0, so the name is "C_Login"; the
        // digits begin at 7 + 11 = 18 and give 7, which is CKR_ARGUMENTS_BAD.
        const std::string_view function(message.data() + start, nameEnd - start);
        const char *digits = message.data() + at + kFailed.size();
        unsigned long rv = 0;
        // from_chars does not accept a "0x" prefix in base 16, which is why the searched text
        // already includes it.
        const auto [end, error] = std::from_chars(digits, message.data() + message.size(), rv, 16);
        if (error != std::errc{} || end == digits) continue;
        if (auto explanation = explainReturnValue(function, rv)) return message + " — " + *explanation + ".";
        return message;
    }
    return message;
}

}  // namespace tavrel::cli
