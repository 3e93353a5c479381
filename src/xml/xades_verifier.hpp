// Checks an XML signature document on its own: every reference's digest, recomputed through the
// transforms it lists with libxml2's canonicaliser, and the signature value over the canonical
// SignedInfo with the certificate carried in KeyInfo. Trust in that certificate is decided
// elsewhere (chain building); this class only says whether the document is intact.
//
// Digests are computed by streaming the canonical form into the hash. Long runs of plain text (a
// Base64 data object) never enter the parsed document: the parser sees a placeholder, and the
// characters are read from the document again while they are digested.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/enums.hpp"
#include "core/time.hpp"

namespace tavrel::xml {

struct XadesVerifyResult {
    bool referencesValid = false;  // true when problems is empty
    bool signatureValid = false;
    std::optional<core::Bytes> certificate;     // DER from ds:X509Certificate
    std::optional<core::DateTime> signingTime;  // xades:SigningTime
    std::vector<std::string> problems;          // one per reference that failed
};

class XadesVerifyException : public std::exception {
public:
    explicit XadesVerifyException(std::string message) : message_(std::move(message)) {}
    const std::string &message() const noexcept { return message_; }
    // "XadesVerifyException: " + message
    std::string toString() const { return "XadesVerifyException: " + message_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class XadesVerifier {
public:
    // Throws XadesVerifyException when the document is not well-formed, uses entity references,
    // has no signature element, or the signature lacks SignedInfo or SignatureValue.
    static XadesVerifyResult verify(std::string_view document);
    // The same on a file, parsed straight from disk. Also throws when the file cannot be read.
    static XadesVerifyResult verifyFile(const std::filesystem::path &document);

    // The hash of a DigestMethod URI ending "#sha256", "#sha384" or "#sha512" (either case).
    static std::optional<core::HashAlgorithm> _hashAlgorithmFromDigestMethod(std::string_view algorithm);
};

}  // namespace tavrel::xml
