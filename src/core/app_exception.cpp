// The implementation of what app_exception.hpp declares;
// it may use the standard library and OpenSSL (random numbers, wiping memory) only.
#include "core/app_exception.hpp"

namespace tavrel::core {

std::string AppException::toString() const {
    return "AppException(" + code_.value_or("null") + "): " + message_;
}

std::string_view AppException::kindName(Kind kind) noexcept {
    switch (kind) {
        case Kind::general: return "AppException";
        case Kind::crypto: return "CryptoException";
        case Kind::token: return "TokenException";
        case Kind::pin: return "PinException";
        case Kind::certificate: return "CertificateException";
        case Kind::configuration: return "ConfigurationException";
        case Kind::signing: return "SigningException";
        case Kind::verification: return "VerificationException";
    }
    return "AppException";
}

}  // namespace tavrel::core
