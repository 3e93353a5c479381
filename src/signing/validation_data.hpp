// The validation data of a long-term signature, gathered while signing: the signer's certificate
// path to a trust anchor (issuers the signature does not carry are fetched from the addresses in
// each certificate's authorityInfoAccess) and, for every certificate of the path below the anchor,
// an OCSP answer or else a CRL that says it is not revoked. A verifier that meets the signature
// years later, when the responders have gone, judges it from these. Anything that cannot be
// obtained fails the signing with a sentence that names it: a long-term signature without its
// data would only look like one.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "net/revocation_fetcher.hpp"
#include "net/tsa_client.hpp"

namespace tavrel::signing {

struct ValidationData {
    std::vector<core::Bytes> certificates;   // the path: signer first, the anchor last
    std::vector<core::Bytes> ocspResponses;  // DER OCSPResponse, as the responders sent them
    std::vector<core::Bytes> crls;           // DER CertificateList
    // Per certificate, in the same order: which answer vouched for it (an index into ocspResponses
    // or crls); none for the anchor. The complete references of the extended levels name them so.
    struct Source {
        bool ocsp = false;
        std::size_t index = 0;
    };
    std::vector<std::optional<Source>> revocationOf;

    // Adds what `other` holds and this does not (a timestamp authority's path shares the anchor).
    void merge(const ValidationData &other);
    bool empty() const { return certificates.empty() && ocspResponses.empty() && crls.empty(); }
};

struct ValidationDataOptions {
    // The trust anchors the path must end at (the trust store's).
    net::TimestampCertificates anchors;
    // How answers, CRLs and missing issuers are downloaded; the program's HTTP client by default.
    net::RevocationFetchFunction fetcher = net::defaultRevocationFetcher();
    // Per endpoint, connecting included.
    std::chrono::milliseconds timeout{8'000};
};

class ValidationDataCollector {
public:
    // `carried`: certificates already at hand (those the signature or the token holds). `at`: the
    // moment the path and the answers must be valid at (the signing time). `whose` names the
    // certificate in messages ("signer's", "timestamp authority's").
    static core::Result<ValidationData> collect(core::ByteView certificate, const std::vector<core::Bytes> &carried,
                                                core::DateTime at, const ValidationDataOptions &options,
                                                const std::string &whose = "signer's");

    // The HTTP(S) caIssuers addresses of a certificate's authorityInfoAccess, in order.
    static std::vector<std::string> _caIssuersUrls(core::ByteView certificate);
    // The certificates of a caIssuers download: one DER or PEM certificate, or a certs-only PKCS#7.
    static std::vector<core::Bytes> _readIssuerDownload(core::ByteView body);
};

}  // namespace tavrel::signing
