// The implementation of what big_integer.hpp declares; it may use core, crypto and OpenSSL.
#include "asn1/big_integer.hpp"

#include <stdexcept>

#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include "crypto/encoding.hpp"
#include "crypto/openssl.hpp"

namespace tavrel::asn1 {
namespace {

using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, crypto::OpensslDeleter<ASN1_INTEGER_free>>;

struct OpensslStringDeleter {
    void operator()(void *p) const noexcept { OPENSSL_free(p); }
};

core::Bytes minimal(core::Bytes c) {
    std::size_t drop = 0;
    while (drop + 1 < c.size() &&
           ((c[drop] == 0x00 && (c[drop + 1] & 0x80) == 0) || (c[drop] == 0xFF && (c[drop + 1] & 0x80) != 0))) {
        ++drop;
    }
    c.erase(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(drop));
    if (c.empty()) c.push_back(0x00);
    return c;
}

}  // namespace

BigInteger BigInteger::fromTwosComplement(core::ByteView content) {
    return BigInteger(minimal(core::Bytes(content.begin(), content.end())));
}

BigInteger BigInteger::fromUnsigned(core::ByteView magnitude) {
    core::Bytes c;
    c.reserve(magnitude.size() + 1);
    c.push_back(0x00);  // sign octet; dropped again by minimal() when not needed
    c.insert(c.end(), magnitude.begin(), magnitude.end());
    return BigInteger(minimal(std::move(c)));
}

BigInteger BigInteger::fromBignum(const BIGNUM *bn) {
    // OpenSSL's own INTEGER encoder handles the sign; we keep the content octets it writes.
    Asn1IntegerPtr ai(BN_to_ASN1_INTEGER(bn, nullptr));
    if (!ai) throw std::runtime_error(crypto::drainOpensslErrors("BN_to_ASN1_INTEGER"));
    unsigned char *der = nullptr;
    const int length = i2d_ASN1_INTEGER(ai.get(), &der);
    if (length <= 0) throw std::runtime_error(crypto::drainOpensslErrors("i2d_ASN1_INTEGER"));
    const std::unique_ptr<unsigned char, OpensslStringDeleter> owned(der);
    // The encoding is OpenSSL's, so its header is well formed: skip tag and length.
    const std::size_t offset = (der[1] & 0x80) ? 2u + (der[1] & 0x7Fu) : 2u;
    return BigInteger(minimal(core::Bytes(der + offset, der + length)));
}

crypto::BignumPtr BigInteger::toBignum() const {
    if (!isNegative()) {
        crypto::BignumPtr bn(BN_bin2bn(content_.data(), static_cast<int>(content_.size()), nullptr));
        if (!bn) throw std::runtime_error(crypto::drainOpensslErrors("BN_bin2bn"));
        return bn;
    }
    // Negative values are rare (malformed serials); let OpenSSL's INTEGER decoder do the sign.
    core::Bytes der{0x02};
    const std::size_t n = content_.size();
    if (n < 0x80) {
        der.push_back(static_cast<std::uint8_t>(n));
    } else {
        core::Bytes len;
        for (std::size_t v = n; v > 0; v >>= 8) len.insert(len.begin(), static_cast<std::uint8_t>(v & 0xFF));
        der.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
        der.insert(der.end(), len.begin(), len.end());
    }
    der.insert(der.end(), content_.begin(), content_.end());
    const unsigned char *p = der.data();
    Asn1IntegerPtr ai(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size())));
    if (!ai) throw std::runtime_error(crypto::drainOpensslErrors("d2i_ASN1_INTEGER"));
    crypto::BignumPtr bn(ASN1_INTEGER_to_BN(ai.get(), nullptr));
    if (!bn) throw std::runtime_error(crypto::drainOpensslErrors("ASN1_INTEGER_to_BN"));
    return bn;
}

int BigInteger::bitLength() const {
    return BN_num_bits(toBignum().get());
}

std::string BigInteger::toHex() const {
    if (!isNegative()) {
        // Plain formatting of the magnitude; no arithmetic needed.
        std::string hex = crypto::toHexUpper(content_);
        const auto first = hex.find_first_not_of('0');
        return first == std::string::npos ? "0" : hex.substr(first);
    }
    const std::unique_ptr<char, OpensslStringDeleter> text(BN_bn2hex(toBignum().get()));
    if (!text) throw std::runtime_error(crypto::drainOpensslErrors("BN_bn2hex"));
    std::string hex(text.get());
    // BN_bn2hex pads to whole bytes ("-0A"); the serial text has no leading zeros.
    const std::size_t digits = hex.find_first_not_of("-0");
    std::string out("-");
    if (digits == std::string::npos) {
        out += '0';
    } else {
        out.append(hex, digits, std::string::npos);
    }
    return out;
}

std::string BigInteger::toDecimal() const {
    const std::unique_ptr<char, OpensslStringDeleter> text(BN_bn2dec(toBignum().get()));
    if (!text) throw std::runtime_error(crypto::drainOpensslErrors("BN_bn2dec"));
    return std::string(text.get());
}

}  // namespace tavrel::asn1
