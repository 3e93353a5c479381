// Asks a certificate's OCSP responder, or failing that its CRL distribution points, whether the
// certificate is revoked. Endpoints are asked one after another, each within its own time limit;
// network and format problems never raise, they only move on to the next endpoint.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/time.hpp"

namespace tavrel::x509 {

struct RevocationStatus {
    bool checked = false;
    bool revoked = false;
    std::string source = "none";  // "OCSP", "CRL" or "none"
    std::string message;

    static RevocationStatus notChecked(std::string message);
    friend bool operator==(const RevocationStatus &, const RevocationStatus &) = default;
};

struct RevocationOptions {
    // Per endpoint, connecting included.
    std::chrono::milliseconds timeout{8'000};
    // The moment an OCSP answer must be current at; the system clock when null.
    const core::Clock *clock = nullptr;
};

class RevocationChecker {
public:
    static RevocationStatus check(core::ByteView certificate, core::ByteView issuer,
                                  const RevocationOptions &options = {});

    // HTTP(S) URLs of the OCSP responders (authorityInfoAccess) and of the CRL distribution
    // points, in certificate order; other schemes (LDAP) are not used.
    static std::vector<std::string> _extractOcspUrls(core::ByteView certificate);
    static std::vector<std::string> _extractCdpUrls(core::ByteView certificate);

    // A DER OCSPRequest with one SHA-1 CertID and nothing else (no nonce, no extensions).
    static std::optional<core::Bytes> _buildOcspRequest(core::ByteView certificate, core::ByteView issuer);

    // What a downloaded answer says about `certificate`; none when it is no usable answer.
    static std::optional<RevocationStatus> _readOcspResponse(core::ByteView response, core::ByteView certificate,
                                                             core::ByteView issuer, core::DateTime now);
    // A CRL past its next update still proves a listed certificate revoked, but its silence about
    // one that is not listed proves nothing (it may be a replayed old list): no answer then.
    static std::optional<RevocationStatus> _readCrl(core::ByteView crl, core::ByteView certificate,
                                                    core::ByteView issuer, core::DateTime now);

    static std::optional<RevocationStatus> _checkOcsp(const std::string &url, core::ByteView certificate,
                                                      core::ByteView issuer, const RevocationOptions &options);
    static std::optional<RevocationStatus> _checkCrl(const std::string &url, core::ByteView certificate,
                                                     core::ByteView issuer, const RevocationOptions &options);
};

}  // namespace tavrel::x509
