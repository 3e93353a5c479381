// The product's own error values. A failure's message is the text the user sees.
// Depends on the standard library and OpenSSL (random numbers, wiping memory) only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/messages.hpp"

namespace tavrel::core {

class AppException {
public:
    enum class Kind {
        general,
        crypto,
        token,
        pin,
        certificate,
        configuration,
        signing,
        verification,
    };

    explicit AppException(std::string message, std::optional<std::string> code = std::nullopt,
                          std::optional<std::string> cause = std::nullopt)
        : AppException(Kind::general, std::move(message), std::move(code), std::move(cause)) {}

    // The English sentence (what logs, JSON fields and callers that compare text get).
    const std::string &message() const noexcept { return message_; }
    // The catalogue's identifier and arguments, when the failure was told as one.
    const std::optional<Message> &said() const noexcept { return said_; }
    // The sentence in `language`; the English text for a failure not told through the catalogue.
    std::string localized(Language language) const { return said_ ? render(*said_, language) : message_; }
    const std::optional<std::string> &code() const noexcept { return code_; }
    const std::optional<std::string> &cause() const noexcept { return cause_; }
    Kind kind() const noexcept { return kind_; }

    // "AppException(<code or null>): <message>"
    std::string toString() const;

    // The kind's type name: "PinException", "CryptoException", ...
    static std::string_view kindName(Kind kind) noexcept;

    friend bool operator==(const AppException &, const AppException &) = default;

protected:
    AppException(Kind kind, std::string message, std::optional<std::string> code = std::nullopt,
                 std::optional<std::string> cause = std::nullopt)
        : kind_(kind), message_(std::move(message)), code_(std::move(code)), cause_(std::move(cause)) {}
    AppException(Kind kind, Message said) : kind_(kind), message_(render(said, Language::en)), said_(std::move(said)) {}

private:
    Kind kind_;
    std::string message_;
    std::optional<Message> said_;
    std::optional<std::string> code_;
    std::optional<std::string> cause_;
};

// The kinds add nothing but their type; the kind survives copying into a Failure. The code, when
// given, is for the program to decide by (never the message text).
#define TAVREL_APP_EXCEPTION_KIND(Name, KindValue)                                                                    \
    class Name : public AppException {                                                                                \
    public:                                                                                                           \
        explicit Name(std::string message) : AppException(KindValue, std::move(message)) {}                           \
        explicit Name(Message said) : AppException(KindValue, std::move(said)) {}                                     \
        Name(std::string message, std::string code) : AppException(KindValue, std::move(message), std::move(code)) {} \
    }

TAVREL_APP_EXCEPTION_KIND(CryptoException, Kind::crypto);
TAVREL_APP_EXCEPTION_KIND(TokenException, Kind::token);
TAVREL_APP_EXCEPTION_KIND(PinException, Kind::pin);
TAVREL_APP_EXCEPTION_KIND(CertificateException, Kind::certificate);
TAVREL_APP_EXCEPTION_KIND(ConfigurationException, Kind::configuration);
TAVREL_APP_EXCEPTION_KIND(SigningException, Kind::signing);
TAVREL_APP_EXCEPTION_KIND(VerificationException, Kind::verification);

#undef TAVREL_APP_EXCEPTION_KIND

}  // namespace tavrel::core
