/*
 * Turns OpenSSL's error queue into message text, parses certificates and computes digests. A
 * digest that fails throws with the queued errors in its message, while a certificate that fails
 * to parse gives null and leaves the queue empty.
 */
#include "asn1/openssl_util.hpp"

#include <stdexcept>

#include <openssl/err.h>

namespace tavrel::asn1 {

// ERR_get_error removes the oldest entry and returns 0 once the queue is empty. With nothing
// queued the result is `what` alone, otherwise "what: first; second".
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
    // d2i_X509 moves p past what it consumed, so a p short of the end means trailing bytes, which
    // are refused. Clearing the queue keeps this failure out of a later error message.
    if (!cert || p != der.data() + der.size()) {
        ERR_clear_error();
        return nullptr;
    }
    return cert;
}

namespace {

using MdPtr = std::unique_ptr<EVP_MD, OpensslDeleter<EVP_MD_free>>;

// Fetching a digest is a provider lookup; the ones we use constantly are fetched once.
const EVP_MD *fetchDigest(const char *mdName) {
    // Initialised on the first call and kept until the program ends, so the returned pointer needs
    // no freeing. A name that matches none of these gives null, which digest() turns into an
    // exception.
    static const MdPtr cached[] = {
        MdPtr(EVP_MD_fetch(nullptr, "SHA1", nullptr)), MdPtr(EVP_MD_fetch(nullptr, "SHA256", nullptr)),
        MdPtr(EVP_MD_fetch(nullptr, "SHA384", nullptr)), MdPtr(EVP_MD_fetch(nullptr, "SHA512", nullptr))};
    for (const auto &md : cached) {
        if (md && EVP_MD_is_a(md.get(), mdName)) return md.get();
    }
    return nullptr;
}

}  // namespace

core::Bytes digest(const char *mdName, core::ByteView data) {
    const EVP_MD *md = fetchDigest(mdName);
    if (!md) throw std::runtime_error(drainOpensslErrors(std::string("digest ") + mdName + " unavailable"));
    core::Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) {
        throw std::runtime_error(drainOpensslErrors(std::string("digest ") + mdName + " failed"));
    }
    out.resize(length);
    return out;
}

}  // namespace tavrel::asn1
