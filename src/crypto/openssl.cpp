// The implementation of what openssl.hpp declares; it may use core and OpenSSL only.
#include "crypto/openssl.hpp"

#include <openssl/err.h>

namespace tavrel::crypto {

std::string drainOpensslErrors(std::string_view what) {
    std::string text(what);
    bool first = true;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += first ? ": " : "; ";
        text += buffer;
        first = false;
    }
    return text;
}

X509Ptr parseX509(core::ByteView der) {
    const unsigned char *p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert || p != der.data() + der.size()) {
        ERR_clear_error();
        return nullptr;
    }
    return cert;
}

}  // namespace tavrel::crypto
