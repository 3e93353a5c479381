#include "x509/revocation_checker.hpp"

#include <cctype>
#include <ctime>
#include <memory>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "asn1/openssl_util.hpp"
#include "net/secure_http.hpp"
#include "x509/signature_policy.hpp"

namespace tavrel::x509 {
namespace {

using asn1::OpensslDeleter;
using OcspRequestPtr = std::unique_ptr<OCSP_REQUEST, OpensslDeleter<OCSP_REQUEST_free>>;
using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, OpensslDeleter<OCSP_RESPONSE_free>>;
using OcspBasicPtr = std::unique_ptr<OCSP_BASICRESP, OpensslDeleter<OCSP_BASICRESP_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, OpensslDeleter<OCSP_CERTID_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, OpensslDeleter<X509_CRL_free>>;
using AiaPtr = std::unique_ptr<AUTHORITY_INFO_ACCESS, OpensslDeleter<AUTHORITY_INFO_ACCESS_free>>;
using CdpPtr = std::unique_ptr<CRL_DIST_POINTS, OpensslDeleter<CRL_DIST_POINTS_free>>;

struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// Answers larger than this are not revocation data we are willing to hold in memory.
constexpr std::size_t kMaxOcspResponse = 1u << 20;
constexpr std::size_t kMaxCrl = 64u << 20;
// Clock skew allowed between us and whoever dated an OCSP answer or a CRL.
constexpr long kClockLeewaySeconds = 300;

// The URL in a URI GeneralName when it is HTTP(S), cut at the first white space or NUL.
std::optional<std::string> httpUrl(const GENERAL_NAME *name) {
    if (!name || name->type != GEN_URI || !name->d.uniformResourceIdentifier) return std::nullopt;
    const ASN1_IA5STRING *uri = name->d.uniformResourceIdentifier;
    std::string text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(uri)),
                     static_cast<std::size_t>(ASN1_STRING_length(uri)));
    const auto end = text.find_first_of(std::string(" \t\r\n\v\f\0", 7));
    if (end != std::string::npos) text.resize(end);
    std::string lower = text;
    for (auto &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool http = lower.starts_with("http://") && lower.size() > 7;
    const bool https = lower.starts_with("https://") && lower.size() > 8;
    if (!http && !https) return std::nullopt;
    return text;
}

bool validAt(const X509 *cert, std::time_t now) {
    std::time_t t = now;
    return X509_cmp_time(X509_get0_notBefore(cert), &t) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &t) > 0;
}

// Whether `signer` may sign OCSP answers about certificates of `issuer`: the issuer itself, or a
// responder certificate the issuer signed for OCSP signing (RFC 6960, 4.2.2.2) that is valid now.
bool authorisedResponder(X509 *signer, X509 *issuer, std::time_t now) {
    if (X509_cmp(signer, issuer) == 0) return true;
    if (X509_check_issued(issuer, signer) != X509_V_OK) return false;
    if (!acceptedSignatureAlgorithm(X509_get0_tbs_sigalg(signer))) return false;
    EVP_PKEY *issuerKey = X509_get0_pubkey(issuer);
    if (!issuerKey || X509_verify(signer, issuerKey) != 1) return false;
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0) return false;
    if ((X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN) == 0) return false;
    return validAt(signer, now);
}

std::time_t toTimeT(core::DateTime t) {
    return static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// Downloads with a size cap; none on a transport failure, a status other than 200 or a body
// beyond the cap.
std::optional<core::Bytes> fetch(net::HttpRequest request, std::size_t maxBytes) {
    core::Bytes body;
    bool tooLarge = false;
    const net::BodySink sink = [&](core::ByteView chunk) {
        if (body.size() + chunk.size() > maxBytes) {
            tooLarge = true;
            return false;
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        return true;
    };
    const auto response = net::SecureHttp::send(request, sink);
    if (!response || tooLarge || response.value().status != 200) return std::nullopt;
    return body;
}

}  // namespace

RevocationStatus RevocationStatus::notChecked(std::string message) {
    return RevocationStatus{false, false, "none", std::move(message)};
}

std::vector<std::string> RevocationChecker::_extractOcspUrls(core::ByteView certificate) {
    std::vector<std::string> urls;
    const auto cert = parseX509(certificate);
    if (!cert) return urls;
    AiaPtr aia(static_cast<AUTHORITY_INFO_ACCESS *>(X509_get_ext_d2i(cert.get(), NID_info_access, nullptr, nullptr)));
    ERR_clear_error();
    if (!aia) return urls;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
        const ACCESS_DESCRIPTION *ad = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
        if (OBJ_obj2nid(ad->method) != NID_ad_OCSP) continue;
        if (auto url = httpUrl(ad->location)) urls.push_back(std::move(*url));
    }
    return urls;
}

std::vector<std::string> RevocationChecker::_extractCdpUrls(core::ByteView certificate) {
    std::vector<std::string> urls;
    const auto cert = parseX509(certificate);
    if (!cert) return urls;
    CdpPtr points(
        static_cast<CRL_DIST_POINTS *>(X509_get_ext_d2i(cert.get(), NID_crl_distribution_points, nullptr, nullptr)));
    ERR_clear_error();
    if (!points) return urls;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT *point = sk_DIST_POINT_value(points.get(), i);
        if (!point->distpoint || point->distpoint->type != 0) continue;
        const GENERAL_NAMES *names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            if (auto url = httpUrl(sk_GENERAL_NAME_value(names, j))) urls.push_back(std::move(*url));
        }
    }
    return urls;
}

std::optional<core::Bytes> RevocationChecker::_buildOcspRequest(core::ByteView certificate, core::ByteView issuer) {
    const auto cert = parseX509(certificate);
    const auto issuerCert = parseX509(issuer);
    if (!cert || !issuerCert) return std::nullopt;
    OcspRequestPtr request(OCSP_REQUEST_new());
    OcspCertIdPtr id(OCSP_cert_to_id(EVP_sha1(), cert.get(), issuerCert.get()));
    if (!request || !id || !OCSP_request_add0_id(request.get(), id.get())) {
        ERR_clear_error();
        return std::nullopt;
    }
    id.release();  // owned by the request now
    unsigned char *der = nullptr;
    const int length = i2d_OCSP_REQUEST(request.get(), &der);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    core::Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

std::optional<RevocationStatus> RevocationChecker::_readOcspResponse(core::ByteView response,
                                                                     core::ByteView certificate, core::ByteView issuer,
                                                                     core::DateTime now) {
    const auto cert = parseX509(certificate);
    const auto issuerCert = parseX509(issuer);
    if (!cert || !issuerCert) return std::nullopt;

    const unsigned char *p = response.data();
    OcspResponsePtr parsed(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(response.size())));
    if (!parsed || p != response.data() + response.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    const int status = OCSP_response_status(parsed.get());
    if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        return RevocationStatus{false, false, "OCSP", "OCSP responder status=" + std::to_string(status)};
    }
    OcspBasicPtr basic(OCSP_response_get1_basic(parsed.get()));
    if (!basic) {
        ERR_clear_error();
        return std::nullopt;
    }

    // The responder is found by its ResponderID among the certificates in the answer and the
    // issuer; its signature is checked here, and whether it may speak for the issuer below.
    X509StackPtr extra(sk_X509_new_null());
    if (!extra || !sk_X509_push(extra.get(), issuerCert.get())) return std::nullopt;
    X509 *signer = nullptr;
    if (OCSP_resp_get0_signer(basic.get(), &signer, extra.get()) != 1 || !signer ||
        OCSP_basic_verify(basic.get(), extra.get(), nullptr, OCSP_NOVERIFY) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    const std::time_t nowT = toTimeT(now);
    if (!authorisedResponder(signer, issuerCert.get(), nowT)) {
        ERR_clear_error();
        return std::nullopt;
    }

    OcspCertIdPtr id(OCSP_cert_to_id(EVP_sha1(), cert.get(), issuerCert.get()));
    int certStatus = -1;
    int reason = -1;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr;
    ASN1_GENERALIZEDTIME *thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME *nextUpdate = nullptr;
    if (!id ||
        OCSP_resp_find_status(basic.get(), id.get(), &certStatus, &reason, &revokedAt, &thisUpdate, &nextUpdate) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // A replayed old answer, or one from a responder whose clock is far ahead, is not current.
    std::time_t latest = nowT + kClockLeewaySeconds;
    std::time_t earliest = nowT - kClockLeewaySeconds;
    if (!thisUpdate || X509_cmp_time(thisUpdate, &latest) >= 0) return std::nullopt;
    if (nextUpdate && X509_cmp_time(nextUpdate, &earliest) <= 0) return std::nullopt;

    if (certStatus == V_OCSP_CERTSTATUS_GOOD)
        return RevocationStatus{true, false, "OCSP", "OCSP indicates not revoked."};
    if (certStatus == V_OCSP_CERTSTATUS_REVOKED) return RevocationStatus{true, true, "OCSP", "OCSP indicates revoked."};
    return std::nullopt;
}

std::optional<RevocationStatus> RevocationChecker::_readCrl(core::ByteView crlDer, core::ByteView certificate,
                                                            core::ByteView issuer, core::DateTime now) {
    const auto cert = parseX509(certificate);
    const auto issuerCert = parseX509(issuer);
    if (!cert || !issuerCert) return std::nullopt;
    const unsigned char *p = crlDer.data();
    CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(crlDer.size())));
    if (!crl || p != crlDer.data() + crlDer.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    const ASN1_BIT_STRING *signature = nullptr;
    const X509_ALGOR *algorithm = nullptr;
    X509_CRL_get0_signature(crl.get(), &signature, &algorithm);
    EVP_PKEY *issuerKey = X509_get0_pubkey(issuerCert.get());
    if (!acceptedSignatureAlgorithm(algorithm) || !issuerKey || X509_CRL_verify(crl.get(), issuerKey) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    X509_REVOKED *entry = nullptr;
    // 1: listed; 2: listed as removeFromCRL (a delta CRL lifting a hold), which is not revoked.
    if (X509_CRL_get0_by_serial(crl.get(), &entry, X509_get0_serialNumber(cert.get())) == 1) {
        return RevocationStatus{true, true, "CRL", "Serial number found in CRL."};
    }
    ERR_clear_error();
    std::time_t earliest = toTimeT(now) - kClockLeewaySeconds;
    const ASN1_TIME *nextUpdate = X509_CRL_get0_nextUpdate(crl.get());
    if (nextUpdate && X509_cmp_time(nextUpdate, &earliest) <= 0) return std::nullopt;
    const STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl.get());
    if (!revoked || sk_X509_REVOKED_num(revoked) == 0) {
        return RevocationStatus{true, false, "CRL", "CRL has no revoked entries."};
    }
    return RevocationStatus{true, false, "CRL", "Not in CRL."};
}

std::optional<RevocationStatus> RevocationChecker::_checkOcsp(const std::string &url, core::ByteView certificate,
                                                              core::ByteView issuer, const RevocationOptions &options) {
    auto body = _buildOcspRequest(certificate, issuer);
    if (!body) return std::nullopt;
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/ocsp-request"}};
    request.body = std::move(*body);
    request.timeout = options.timeout;
    request.connectTimeout = options.timeout;
    const auto response = fetch(std::move(request), kMaxOcspResponse);
    if (!response) return std::nullopt;
    const core::Clock &clock = options.clock ? *options.clock : core::SystemClock::instance();
    return _readOcspResponse(*response, certificate, issuer, clock.now());
}

std::optional<RevocationStatus> RevocationChecker::_checkCrl(const std::string &url, core::ByteView certificate,
                                                             core::ByteView issuer, const RevocationOptions &options) {
    net::HttpRequest request;
    request.url = url;
    request.timeout = options.timeout;
    request.connectTimeout = options.timeout;
    const auto crl = fetch(std::move(request), kMaxCrl);
    if (!crl) return std::nullopt;
    const core::Clock &clock = options.clock ? *options.clock : core::SystemClock::instance();
    return _readCrl(*crl, certificate, issuer, clock.now());
}

RevocationStatus RevocationChecker::check(core::ByteView certificate, core::ByteView issuer,
                                          const RevocationOptions &options) {
    const auto ocspUrls = _extractOcspUrls(certificate);
    const auto crlUrls = _extractCdpUrls(certificate);
    if (!ocspUrls.empty()) {
        if (auto status = _checkOcsp(ocspUrls.front(), certificate, issuer, options)) return *status;
    }
    for (const auto &url : crlUrls) {
        if (auto status = _checkCrl(url, certificate, issuer, options)) return *status;
    }
    if (ocspUrls.empty() && crlUrls.empty()) {
        return RevocationStatus::notChecked("No CRL/OCSP endpoints in certificate.");
    }
    return RevocationStatus::notChecked("All revocation endpoints unreachable.");
}

}  // namespace tavrel::x509
