// Reads a CMS SignedData (a .p7s file, or the /Contents of a PDF signature) into what verification
// needs: the embedded certificates and, per signer, its serial, algorithms, the exact signed
// attribute bytes, the signature, the message digest, the signing time and the timestamp token.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "asn1/big_integer.hpp"
#include "core/bytes.hpp"
#include "core/time.hpp"

namespace tavrel::cms {

struct ParsedSignerInfo {
    asn1::BigInteger serialNumber;
    std::string digestAlgorithmOid;     // empty when unreadable
    std::string signatureAlgorithmOid;  // empty when unreadable
    core::Bytes signedAttributesDer;    // re-tagged as a SET: the bytes that were signed; empty when none
    core::Bytes signature;
    std::optional<core::Bytes> messageDigest;
    std::optional<core::DateTime> signingTime;
    std::optional<core::Bytes> timestampToken;  // DER of the signatureTimeStampToken value
};

struct ParsedCms {
    std::vector<core::Bytes> certificates;  // in encoded order
    std::vector<ParsedSignerInfo> signerInfos;
};

class CmsParseException : public std::exception {
public:
    explicit CmsParseException(std::string message) : message_(std::move(message)) {}
    const std::string &message() const noexcept { return message_; }
    // "CmsParseException: " + message
    std::string toString() const { return "CmsParseException: " + message_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class CmsParser {
public:
    // Bytes after the ContentInfo (the zero padding of a PDF /Contents) are ignored.
    // Throws CmsParseException.
    static ParsedCms parse(core::ByteView der);
};

}  // namespace tavrel::cms
