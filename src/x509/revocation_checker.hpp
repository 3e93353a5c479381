// Asks a certificate's OCSP responders, and failing them its CRL distribution points, whether the
// certificate is revoked. Reading and judging the answers happens here and is pure; fetching them
// is a service handed in (without one nothing is asked and the status says so), so this library
// never touches the network itself. Every HTTP(S) responder is asked, then every CRL, one after
// another and each within its own time limit, at most eight of each kind, until one gives a usable
// answer: signed by the issuer or a responder it authorised, about this certificate, and current at
// the moment given (by its next update, or no older than the maximum age when it names none).
// Network and format problems never raise, they only move on to the next endpoint, and the status
// then says what each endpoint did. Depends on core, crypto and asn1.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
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
    std::optional<core::DateTime> revokedAt;  // when the answer says so, for a revoked certificate

    static RevocationStatus notChecked(std::string message);
    friend bool operator==(const RevocationStatus &, const RevocationStatus &) = default;
};

// Downloads one answer: POSTs `ocspRequest` as "application/ocsp-request" when it is given, GETs
// the URL otherwise. None on any failure: no connection, time limit passed, an HTTP status other
// than 200, or a body larger than `maxBytes` (which must never be held whole).
// net::defaultRevocationFetcher() is the one on the program's HTTP client.
using RevocationFetcher = std::function<std::optional<core::Bytes>(
    const std::string &url, const core::Bytes *ocspRequest, std::chrono::milliseconds timeout, std::size_t maxBytes)>;

struct RevocationOptions {
    // Per endpoint, connecting included.
    std::chrono::milliseconds timeout{8'000};
    // The moment the answers must be current at; the system clock when null.
    const core::Clock *clock = nullptr;
    // How old an OCSP answer (or CRL) that names no next update may be. A responder that never says
    // when it will know more would otherwise let a years-old "good" be replayed for ever.
    std::chrono::hours maxRevocationAge{24};
    // Null: no endpoint is asked, and the status says that revocation was not checked.
    RevocationFetcher fetcher;
};

class RevocationChecker {
public:
    // Every HTTP(S) OCSP responder of the certificate in order, then every CRL distribution point,
    // until one gives a usable answer. When none does, the status is not checked and its message
    // says what each endpoint did.
    static RevocationStatus check(core::ByteView certificate, core::ByteView issuer,
                                  const RevocationOptions &options = {});

    // HTTP(S) URLs of the OCSP responders (authorityInfoAccess) and of the CRL distribution
    // points, in certificate order; other schemes (LDAP) are not used.
    static std::vector<std::string> _extractOcspUrls(core::ByteView certificate);
    static std::vector<std::string> _extractCdpUrls(core::ByteView certificate);

    // A DER OCSPRequest with one SHA-1 CertID and nothing else (no nonce, no extensions).
    static std::optional<core::Bytes> _buildOcspRequest(core::ByteView certificate, core::ByteView issuer);

    // What a downloaded answer says about `certificate` at `now`. An answer that proves nothing
    // comes back with `checked` false and, as its message, why: a phrase that follows "the OCSP
    // responder at <url>" or "the CRL at <url>" in the message of `check`.
    static RevocationStatus _readOcspResponse(core::ByteView response, core::ByteView certificate,
                                              core::ByteView issuer, core::DateTime now,
                                              std::chrono::hours maxAge = std::chrono::hours{24});
    // A CRL past its next update still proves a listed certificate revoked, but its silence about
    // one that is not listed proves nothing (it may be a replayed old list).
    static RevocationStatus _readCrl(core::ByteView crl, core::ByteView certificate, core::ByteView issuer,
                                     core::DateTime now, std::chrono::hours maxAge = std::chrono::hours{24});
};

}  // namespace tavrel::x509
