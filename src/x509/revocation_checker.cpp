// The implementation of what revocation_checker.hpp declares;
// it may use core, crypto, asn1 and OpenSSL.
#include "x509/revocation_checker.hpp"

#include <cctype>
#include <ctime>
#include <memory>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "crypto/openssl.hpp"
#include "x509/signature_policy.hpp"

namespace tavrel::x509 {
namespace {

using OcspRequestPtr = std::unique_ptr<OCSP_REQUEST, crypto::OpensslDeleter<OCSP_REQUEST_free>>;
using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, crypto::OpensslDeleter<OCSP_RESPONSE_free>>;
using OcspBasicPtr = std::unique_ptr<OCSP_BASICRESP, crypto::OpensslDeleter<OCSP_BASICRESP_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, crypto::OpensslDeleter<OCSP_CERTID_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, crypto::OpensslDeleter<X509_CRL_free>>;
using AiaPtr = std::unique_ptr<AUTHORITY_INFO_ACCESS, crypto::OpensslDeleter<AUTHORITY_INFO_ACCESS_free>>;
using CdpPtr = std::unique_ptr<CRL_DIST_POINTS, crypto::OpensslDeleter<CRL_DIST_POINTS_free>>;

// Frees the stack but not the certificates on it, as sk_X509_free does. _readOcspResponse pushes a
// certificate that another smart pointer owns, so sk_X509_pop_free with X509_free here would free
// it twice.
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// Answers larger than this are not revocation data we are willing to hold in memory.
constexpr std::size_t kMaxOcspResponse = 1u << 20;
// 64 MiB against 1 MiB for OCSP: a CRL lists the revoked certificates of an issuer and can grow
// with them, while an OCSP answer here is about one certificate.
constexpr std::size_t kMaxCrl = 64u << 20;
// Clock skew allowed between us and whoever dated an OCSP answer or a CRL.
constexpr long kClockLeewaySeconds = 300;
// The certificate decides how many endpoints there are; with a time limit each, it must not also
// decide how long a verification may wait. Real certificates name one or two of each.
constexpr std::size_t kMaxEndpointsPerKind = 8;
// Longest URL quoted back in a message; the rest of a hostile one is of no use to the reader.
constexpr std::size_t kMaxQuotedUrl = 200;

// The URL in a URI GeneralName when it is HTTP(S), cut at the first white space or NUL.
std::optional<std::string> httpUrl(const GENERAL_NAME *name) {
    // The union member may be read only after the type test, since a GeneralName of another type
    // keeps something else in the same place.
    if (!name || name->type != GEN_URI || !name->d.uniformResourceIdentifier) return std::nullopt;
    const ASN1_IA5STRING *uri = name->d.uniformResourceIdentifier;
    // Built from pointer and length because an IA5String may hold a NUL; the cut below then
    // decides where the URL ends.
    std::string text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(uri)),
                     static_cast<std::size_t>(ASN1_STRING_length(uri)));
    // The explicit length 7 keeps the final NUL in the set of stop characters. Without it the
    // literal would end there and a NUL inside the URL would pass through.
    const auto end = text.find_first_of(std::string(" \t\r\n\v\f\0", 7));
    if (end != std::string::npos) text.resize(end);
    std::string lower = text;
    for (auto &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool http = lower.starts_with("http://") && lower.size() > 7;
    const bool https = lower.starts_with("https://") && lower.size() > 8;
    if (!http && !https) return std::nullopt;
    // The lower-case copy serves the scheme test alone. The URL goes back in its own spelling
    // because paths can be case sensitive.
    return text;
}

// A URL from a certificate as it may appear in a message: printable ASCII only, bounded.
std::string quotedUrl(const std::string &url) {
    std::string out;
    // A space becomes '?' too, and so do bytes above 0x7f whether char is signed or not: they are
    // either negative or too large for the range.
    for (const char c : url.substr(0, kMaxQuotedUrl)) out += (c > 0x20 && c < 0x7f) ? c : '?';
    // A URL of 250 characters gives its first 200 and "...", so the result is at most 203
    // characters long.
    if (url.size() > kMaxQuotedUrl) out += "...";
    return out;
}

bool validAt(const X509 *cert, std::time_t now) {
    std::time_t t = now;
    // X509_cmp_time gives -1 for a time earlier than or equal to t, 1 for a later one and 0 for
    // one it cannot read. The strict comparisons thus make an unreadable date count as not valid;
    // a certificate is valid at the second of notBefore but no longer at that of notAfter.
    return X509_cmp_time(X509_get0_notBefore(cert), &t) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &t) > 0;
}

// Whether `signer` may sign OCSP answers about certificates of `issuer`: the issuer itself, or a
// responder certificate the issuer signed for OCSP signing (RFC 6960, 4.2.2.2) that is valid now.
bool authorisedResponder(X509 *signer, X509 *issuer, std::time_t now) {
    // The issuer speaks for itself, so the delegation rules below, extended key usage and validity
    // among them, apply to a separate responder certificate.
    if (X509_cmp(signer, issuer) == 0) return true;
    // This compares names and key identifiers but verifies no signature, which is why X509_verify
    // must still follow.
    if (X509_check_issued(issuer, signer) != X509_V_OK) return false;
    // The responder certificate's own signature has to meet the same algorithm policy as a CRL's.
    if (!acceptedSignatureAlgorithm(X509_get0_tbs_sigalg(signer))) return false;
    EVP_PKEY *issuerKey = X509_get0_pubkey(issuer);
    if (!issuerKey || X509_verify(signer, issuerKey) != 1) return false;
    // The flag must be tested before the usage bits: X509_get_extended_key_usage returns all bits
    // set when the extension is absent, so a certificate without it would otherwise seem to allow
    // OCSP signing.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) == 0) return false;
    if ((X509_get_extended_key_usage(signer) & XKU_OCSP_SIGN) == 0) return false;
    return validAt(signer, now);
}

// Whole seconds since the epoch, as X509_cmp_time wants a time_t; a finer fraction is dropped.
std::time_t toTimeT(core::DateTime t) {
    return static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// An answer that proves nothing, with the reason as a phrase (see _readOcspResponse).
RevocationStatus noAnswer(const char *source, std::string why) {
    // Failed OpenSSL calls leave entries in the thread's error queue. Emptying it here keeps them
    // from being taken for the error of a later, unrelated call.
    ERR_clear_error();
    return RevocationStatus{false, false, source, std::move(why)};
}

std::string hoursText(std::chrono::hours h) {
    return std::to_string(h.count()) + (h.count() == 1 ? " hour" : " hours");
}

// An ASN.1 time as ours; none when absent or unreadable.
std::optional<core::DateTime> timeOf(const ASN1_TIME *time) {
    std::tm parts{};
    // The null test is needed because ASN1_TIME_to_tm converts the current time when given null,
    // which would turn an absent revocation date into today's.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // tm_year counts from 1900 and tm_mon from 0, so March 2025 arrives as 125 and 2.
    const auto day = std::chrono::year(parts.tm_year + 1900) /
                     std::chrono::month(static_cast<unsigned>(parts.tm_mon + 1)) /
                     std::chrono::day(static_cast<unsigned>(parts.tm_mday));
    return core::DateTime(std::chrono::sys_days(day) + std::chrono::hours(parts.tm_hour) +
                          std::chrono::minutes(parts.tm_min) + std::chrono::seconds(parts.tm_sec));
}

// The outcomes that the OCSP and CRL readers each turn into a phrase of their own; current is the
// one that lets an answer count.
enum class Dating { current, future, outOfDate, tooOld };

// The dating rules shared by OCSP answers and CRLs: issued no later than now (with leeway), and
// either current by their next update or, naming none, no older than `maxAge`.
Dating dating(const ASN1_TIME *thisUpdate, const ASN1_TIME *nextUpdate, std::time_t now, std::chrono::hours maxAge) {
    std::time_t latest = now + kClockLeewaySeconds;
    std::time_t earliest = now - kClockLeewaySeconds;
    // With now at 12:00:00, an issue time up to 12:05:00 passes and 12:05:01 is in the future. An
    // unreadable time compares as 0 and is refused here as well.
    if (!thisUpdate || X509_cmp_time(thisUpdate, &latest) >= 0) return Dating::future;
    // A next update settles the matter alone, and maxAge is then not consulted. With now at
    // 12:00:00, one at 11:55:00 is out of date and one at 11:55:01 still current; an unreadable
    // one counts as out of date.
    if (nextUpdate) return X509_cmp_time(nextUpdate, &earliest) <= 0 ? Dating::outOfDate : Dating::current;
    std::time_t oldest = now - static_cast<std::time_t>(std::chrono::seconds(maxAge).count());
    // No leeway is added here. With maxAge at 24 hours and now at 12:00:00, an issue time of
    // 12:00:00 yesterday is too old and one second later is current.
    return X509_cmp_time(thisUpdate, &oldest) < 0 ? Dating::tooOld : Dating::current;
}

// Each text continues a sentence that check begins with "the OCSP responder at" and the URL, so it
// starts with a verb and has no full stop.
std::string ocspStatusProblem(int status) {
    switch (status) {
        case OCSP_RESPONSE_STATUS_MALFORMEDREQUEST: return "refused the request as malformed";
        case OCSP_RESPONSE_STATUS_INTERNALERROR: return "reported an internal error";
        case OCSP_RESPONSE_STATUS_TRYLATER: return "asked to try later";
        case OCSP_RESPONSE_STATUS_SIGREQUIRED: return "asked for a signed request";
        case OCSP_RESPONSE_STATUS_UNAUTHORIZED: return "refused the request as unauthorised";
        default: return "refused the request";
    }
}

// Returns a reference, so a clock set in the options must live as long as the result is used.
const core::Clock &clockOf(const RevocationOptions &options) {
    return options.clock ? *options.clock : core::SystemClock::instance();
}

RevocationStatus checkOcsp(const std::string &url, core::ByteView certificate, core::ByteView issuer,
                           const RevocationOptions &options) {
    const auto request = RevocationChecker::_buildOcspRequest(certificate, issuer);
    if (!request) return noAnswer("OCSP", "was not asked, since no request could be made for this certificate");
    // The non-null request pointer is what makes the fetcher POST; checkCrl passes null to get a
    // plain GET.
    const auto response = options.fetcher(url, &*request, options.timeout, kMaxOcspResponse);
    if (!response) return noAnswer("OCSP", "gave no answer");
    // The clock is read after the download, so the answer is judged at the moment it arrived and
    // not before a wait that may last the whole timeout.
    return RevocationChecker::_readOcspResponse(*response, certificate, issuer, clockOf(options).now(),
                                                options.maxRevocationAge);
}

RevocationStatus checkCrl(const std::string &url, core::ByteView certificate, core::ByteView issuer,
                          const RevocationOptions &options) {
    const auto crl = options.fetcher(url, nullptr, options.timeout, kMaxCrl);
    if (!crl) return noAnswer("CRL", "could not be downloaded");
    return RevocationChecker::_readCrl(*crl, certificate, issuer, clockOf(options).now(), options.maxRevocationAge);
}

}  // namespace

// Leaves revokedAt empty and sets revoked to false, so a caller must look at checked before it
// reads revoked as an answer.
RevocationStatus RevocationStatus::notChecked(std::string message) {
    return RevocationStatus{false, false, "none", std::move(message)};
}

std::vector<std::string> RevocationChecker::_extractOcspUrls(core::ByteView certificate) {
    std::vector<std::string> urls;
    const auto cert = crypto::parseX509(certificate);
    if (!cert) return urls;
    // X509_get_ext_d2i returns null when the extension is absent, cannot be decoded or, with a
    // null index, occurs more than once. Each of these gives an empty list.
    AiaPtr aia(static_cast<AUTHORITY_INFO_ACCESS *>(X509_get_ext_d2i(cert.get(), NID_info_access, nullptr, nullptr)));
    ERR_clear_error();
    if (!aia) return urls;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
        const ACCESS_DESCRIPTION *ad = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
        // The extension also carries other access methods, such as where to get the issuer's
        // certificate; those URLs are not OCSP responders.
        if (OBJ_obj2nid(ad->method) != NID_ad_OCSP) continue;
        if (auto url = httpUrl(ad->location)) urls.push_back(std::move(*url));
    }
    return urls;
}

std::vector<std::string> RevocationChecker::_extractCdpUrls(core::ByteView certificate) {
    std::vector<std::string> urls;
    const auto cert = crypto::parseX509(certificate);
    if (!cert) return urls;
    CdpPtr points(
        static_cast<CRL_DIST_POINTS *>(X509_get_ext_d2i(cert.get(), NID_crl_distribution_points, nullptr, nullptr)));
    ERR_clear_error();
    if (!points) return urls;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT *point = sk_DIST_POINT_value(points.get(), i);
        // Type 0 is the fullName choice. The other one is a name relative to the CRL issuer, so
        // reading name.fullname for it would take the wrong union member.
        if (!point->distpoint || point->distpoint->type != 0) continue;
        const GENERAL_NAMES *names = point->distpoint->name.fullname;
        // One distribution point may have several names. Each HTTP(S) one becomes an endpoint of
        // its own and counts towards the limit in check.
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            if (auto url = httpUrl(sk_GENERAL_NAME_value(names, j))) urls.push_back(std::move(*url));
        }
    }
    return urls;
}

std::optional<core::Bytes> RevocationChecker::_buildOcspRequest(core::ByteView certificate, core::ByteView issuer) {
    const auto cert = crypto::parseX509(certificate);
    const auto issuerCert = crypto::parseX509(issuer);
    if (!cert || !issuerCert) return std::nullopt;
    OcspRequestPtr request(OCSP_REQUEST_new());
    // SHA-1 serves here to name the issuer and key, not to protect anything. _readOcspResponse
    // must build its id with the same digest, because the lookup compares the algorithm along with
    // the hashes.
    OcspCertIdPtr id(OCSP_cert_to_id(EVP_sha1(), cert.get(), issuerCert.get()));
    // OCSP_request_add0_id takes the id over only when it succeeds. On failure the smart pointer
    // still owns and frees it, so the release has to come after this test.
    if (!request || !id || !OCSP_request_add0_id(request.get(), id.get())) {
        ERR_clear_error();
        return std::nullopt;
    }
    id.release();  // owned by the request now
    unsigned char *der = nullptr;
    // Given a null pointer, i2d allocates the buffer itself, which is why it is copied out and
    // then freed with OPENSSL_free.
    const int length = i2d_OCSP_REQUEST(request.get(), &der);
    if (length <= 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    core::Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

RevocationStatus RevocationChecker::_readOcspResponse(core::ByteView response, core::ByteView certificate,
                                                      core::ByteView issuer, core::DateTime now,
                                                      std::chrono::hours maxAge) {
    const auto cert = crypto::parseX509(certificate);
    const auto issuerCert = crypto::parseX509(issuer);
    if (!cert || !issuerCert) return noAnswer("OCSP", "could not be checked, since the certificate cannot be read");

    const unsigned char *p = response.data();
    OcspResponsePtr parsed(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(response.size())));
    // d2i moves p past what it read. If p stops short of the end, bytes follow the structure and
    // the whole answer is refused.
    if (!parsed || p != response.data() + response.size())
        return noAnswer("OCSP", "sent an answer that cannot be read");
    const int status = OCSP_response_status(parsed.get());
    // Must come before the basic response is taken out, since an answer with an error status
    // carries none.
    if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL) return noAnswer("OCSP", ocspStatusProblem(status));
    OcspBasicPtr basic(OCSP_response_get1_basic(parsed.get()));
    if (!basic) return noAnswer("OCSP", "sent an answer that cannot be read");

    // The responder is found by its ResponderID among the certificates in the answer and the
    // issuer; its signature is checked here, and whether it may speak for the issuer below.
    X509StackPtr extra(sk_X509_new_null());
    // The issuer is added because a responder need not send its certificate when the issuer itself
    // signed. The stack merely borrows it from issuerCert.
    if (!extra || !sk_X509_push(extra.get(), issuerCert.get())) return noAnswer("OCSP", "could not be checked");
    X509 *signer = nullptr;
    // OCSP_NOVERIFY leaves out the chain check, so no trust store is needed, but the signature
    // over the answer is still verified. Both calls search the same certificates, so the signer
    // judged by authorisedResponder is the one whose key verified. The signer is borrowed from the
    // answer or the stack and must not be freed.
    if (OCSP_resp_get0_signer(basic.get(), &signer, extra.get()) != 1 || !signer ||
        OCSP_basic_verify(basic.get(), extra.get(), nullptr, OCSP_NOVERIFY) != 1) {
        return noAnswer("OCSP", "sent an answer whose signature does not verify");
    }
    const std::time_t nowT = toTimeT(now);
    if (!authorisedResponder(signer, issuerCert.get(), nowT)) {
        return noAnswer("OCSP", "sent an answer signed by a responder the issuer has not authorised");
    }

    OcspCertIdPtr id(OCSP_cert_to_id(EVP_sha1(), cert.get(), issuerCert.get()));
    int certStatus = -1;
    int reason = -1;
    ASN1_GENERALIZEDTIME *revokedAt = nullptr;
    ASN1_GENERALIZEDTIME *thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME *nextUpdate = nullptr;
    // The three times are borrowed from the basic response. nextUpdate stays null when the answer
    // names none, which makes dating fall back to maxAge.
    if (!id ||
        OCSP_resp_find_status(basic.get(), id.get(), &certStatus, &reason, &revokedAt, &thisUpdate, &nextUpdate) != 1) {
        return noAnswer("OCSP", "sent no status for this certificate");
    }
    // A replayed old answer, or one from a responder whose clock is far ahead, is not current.
    switch (dating(thisUpdate, nextUpdate, nowT, maxAge)) {
        case Dating::future: return noAnswer("OCSP", "sent an answer dated in the future");
        case Dating::outOfDate: return noAnswer("OCSP", "sent an answer that is out of date");
        case Dating::tooOld:
            return noAnswer("OCSP", "sent an answer older than " + hoursText(maxAge) + " that names no next update");
        case Dating::current: break;
    }
    // Reached only by current answers. An out-of-date "revoked" from OCSP therefore counts as no
    // answer, whereas _readCrl looks for the serial number before it looks at the dates.
    if (certStatus == V_OCSP_CERTSTATUS_GOOD)
        return RevocationStatus{true, false, "OCSP", "OCSP indicates not revoked."};
    if (certStatus == V_OCSP_CERTSTATUS_REVOKED) {
        // A revocation date that cannot be read leaves revokedAt empty but does not weaken the
        // verdict.
        return RevocationStatus{true, true, "OCSP", "OCSP indicates revoked.", timeOf(revokedAt)};
    }
    // The status "unknown" is neither good nor revoked, so checked stays false and check goes on
    // to the next endpoint.
    return noAnswer("OCSP", "does not know this certificate");
}

RevocationStatus RevocationChecker::_readCrl(core::ByteView crlDer, core::ByteView certificate, core::ByteView issuer,
                                             core::DateTime now, std::chrono::hours maxAge) {
    const auto cert = crypto::parseX509(certificate);
    const auto issuerCert = crypto::parseX509(issuer);
    if (!cert || !issuerCert) return noAnswer("CRL", "could not be checked, since the certificate cannot be read");
    const unsigned char *p = crlDer.data();
    CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(crlDer.size())));
    // As with OCSP, bytes left over after the CRL make it unreadable.
    if (!crl || p != crlDer.data() + crlDer.size()) return noAnswer("CRL", "cannot be read");
    const ASN1_BIT_STRING *signature = nullptr;
    const X509_ALGOR *algorithm = nullptr;
    X509_CRL_get0_signature(crl.get(), &signature, &algorithm);
    // The algorithm is judged before the signature, so a CRL signed with a refused algorithm is
    // turned away even if its signature would verify.
    if (!acceptedSignatureAlgorithm(algorithm)) return noAnswer("CRL", "is signed with an algorithm we do not accept");
    EVP_PKEY *issuerKey = X509_get0_pubkey(issuerCert.get());
    // The list must be signed with the issuer's own key. One signed by a separate CRL issuer
    // proves nothing here.
    if (!issuerKey || X509_CRL_verify(crl.get(), issuerKey) != 1) {
        return noAnswer("CRL", "is not signed by the certificate's issuer");
    }
    X509_REVOKED *entry = nullptr;
    // 1: listed; 2: listed as removeFromCRL (a delta CRL lifting a hold), which is not revoked.
    if (X509_CRL_get0_by_serial(crl.get(), &entry, X509_get0_serialNumber(cert.get())) == 1) {
        // This return has to stay above the switch on the dates; below it, an expired list could
        // no longer prove a listed certificate revoked.
        return RevocationStatus{true, true, "CRL", "Serial number found in CRL.",
                                timeOf(X509_REVOKED_get0_revocationDate(entry))};
    }
    ERR_clear_error();
    switch (dating(X509_CRL_get0_lastUpdate(crl.get()), X509_CRL_get0_nextUpdate(crl.get()), toTimeT(now), maxAge)) {
        case Dating::future: return noAnswer("CRL", "is dated in the future");
        case Dating::outOfDate: return noAnswer("CRL", "is out of date");
        case Dating::tooOld: return noAnswer("CRL", "is older than " + hoursText(maxAge) + " and names no next update");
        case Dating::current: break;
    }
    const STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl.get());
    // A CRL may leave out the list of entries altogether, which gives null here. The verdict is
    // the same as for a list without this serial number; just the message differs.
    if (!revoked || sk_X509_REVOKED_num(revoked) == 0) {
        return RevocationStatus{true, false, "CRL", "CRL has no revoked entries."};
    }
    return RevocationStatus{true, false, "CRL", "Not in CRL."};
}

RevocationStatus RevocationChecker::check(core::ByteView certificate, core::ByteView issuer,
                                          const RevocationOptions &options) {
    auto ocspUrls = _extractOcspUrls(certificate);
    auto crlUrls = _extractCdpUrls(certificate);
    // Tested before the fetcher, so that a certificate without endpoints is reported as such even
    // in an offline check.
    if (ocspUrls.empty() && crlUrls.empty()) {
        return RevocationStatus::notChecked("No CRL/OCSP endpoints in certificate.");
    }
    // Calling an empty std::function would throw, so this test must come before the first endpoint
    // is asked.
    if (!options.fetcher) {
        return RevocationStatus::notChecked("The revocation endpoints were not asked, since this check runs offline.");
    }
    std::string tried;
    // Endpoints of one kind in order; the first usable answer ends the check, every other one is
    // recorded for the message.
    auto ask = [&](std::vector<std::string> &urls, const std::string &subject,
                   auto &&askOne) -> std::optional<RevocationStatus> {
        // With 11 URLs, 3 are skipped, the first 8 are asked and the message ends with "; 3 more
        // were not asked".
        const std::size_t skipped = urls.size() > kMaxEndpointsPerKind ? urls.size() - kMaxEndpointsPerKind : 0;
        urls.resize(urls.size() - skipped);
        for (const auto &url : urls) {
            auto status = askOne(url, certificate, issuer, options);
            // Both verdicts, revoked and not revoked, end the search here; a later endpoint is not
            // asked to confirm.
            if (status.checked) return status;
            // Subject, URL and the phrase from noAnswer join into one clause, such as "the CRL
            // at", the URL, "is out of date". Clauses of both kinds gather in the same string,
            // parted by semicolons.
            tried += (tried.empty() ? "" : "; ") + subject + quotedUrl(url) + " " + status.message;
        }
        // Skipped endpoints mean that eight were asked without success, so tried is not empty and
        // the text can start with a semicolon.
        if (skipped > 0) {
            tried +=
                skipped == 1 ? "; one more was not asked" : "; " + std::to_string(skipped) + " more were not asked";
        }
        return std::nullopt;
    };
    // OCSP goes first, so a usable answer from a responder spares the download of a CRL, which may
    // be far larger.
    if (auto status = ask(ocspUrls, "the OCSP responder at ", checkOcsp)) return *status;
    if (auto status = ask(crlUrls, "the CRL at ", checkCrl)) return *status;
    return RevocationStatus::notChecked("No revocation endpoint answered: " + tried + ".");
}

}  // namespace tavrel::x509
