/*
 * Gathers the evidence a long-term signature carries. collect first completes the path from the
 * certificate to an anchor, validating and downloading issuers in turns, then obtains a revocation
 * answer for each certificate below the anchor and keeps its raw bytes. The two helpers with a
 * leading underscore serve the first phase, and merge joins two finished collections. The
 * certificates and revocationOf lists run in parallel, and a Source is an index into the answer
 * lists of its own object, so an answer must be stored before its index is taken. A failed step
 * returns a SigningException instead of partial data.
 */
#include "signing/validation_data.hpp"

#include <algorithm>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>

#include "crypto/openssl.hpp"
#include "x509/chain_validator.hpp"
#include "x509/revocation_checker.hpp"

namespace tavrel::signing {

namespace {

// A caIssuers download is one certificate or a small bundle; anything larger is not an issuer.
constexpr std::size_t kMaxIssuerDownload = 1 << 20;
// Enough for any real path; a loop of cross-certificates cannot keep us fetching.
constexpr int kMaxFetchRounds = 6;

// Compares whole encodings byte by byte and appends only at the end, so positions already recorded
// in a Source stay valid.
void addUnique(std::vector<core::Bytes> &to, const core::Bytes &item) {
    if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
}

// With a null output pointer i2d_X509 allocates the buffer itself, so it has to be released with
// OPENSSL_free after the copy. An encoding failure gives empty bytes.
core::Bytes derOf(X509 *cert) {
    unsigned char *out = nullptr;
    const int n = i2d_X509(cert, &out);
    if (n <= 0) return {};
    core::Bytes der(out, out + n);
    OPENSSL_free(out);
    return der;
}

std::string nameOf(const x509::CertWithDer &cert) {
    const auto cn = cert.info.subjectCN();
    return "\u201c" + (cn.empty() ? cert.info.subject : cn) + "\u201d";
}

// The answers must be current at the signing time, not at whatever moment the check runs.
class AtClock final : public core::Clock {
public:
    explicit AtClock(core::DateTime at) : at_(at) {}
    core::DateTime now() const override { return at_; }

private:
    core::DateTime at_;
};

}  // namespace

// The answers go in first because the certificates' sources are then translated to their positions
// here. Example: this object holds two OCSP answers and the other's certificate points at its
// answer 0; if that answer is new it lands at index 2 and the source becomes 2, and if it equals
// our second one the source becomes 1. A certificate already present keeps the source it has here.
void ValidationData::merge(const ValidationData &other) {
    for (const auto &o : other.ocspResponses) addUnique(ocspResponses, o);
    for (const auto &c : other.crls) addUnique(crls, c);
    for (std::size_t i = 0; i < other.certificates.size(); ++i) {
        if (std::find(certificates.begin(), certificates.end(), other.certificates[i]) != certificates.end()) continue;
        certificates.push_back(other.certificates[i]);
        std::optional<Source> source;
        if (i < other.revocationOf.size() && other.revocationOf[i]) {
            const auto &from = other.revocationOf[i]->ocsp ? other.ocspResponses : other.crls;
            const auto &to = other.revocationOf[i]->ocsp ? ocspResponses : crls;
            const auto at = std::find(to.begin(), to.end(), from[other.revocationOf[i]->index]);
            source = Source{other.revocationOf[i]->ocsp, static_cast<std::size_t>(at - to.begin())};
        }
        // Pads with empty entries when the list is shorter than the certificates before this one,
        // so that the new source lands at the same index as its certificate.
        revocationOf.resize(certificates.size() - 1);
        revocationOf.push_back(source);
    }
}

std::vector<std::string> ValidationDataCollector::_caIssuersUrls(core::ByteView certificate) {
    std::vector<std::string> urls;
    const auto cert = crypto::parseX509(certificate);
    if (!cert) return urls;
    using AiaPtr = std::unique_ptr<AUTHORITY_INFO_ACCESS, crypto::OpensslDeleter<AUTHORITY_INFO_ACCESS_free>>;
    const AiaPtr aia(
        static_cast<AUTHORITY_INFO_ACCESS *>(X509_get_ext_d2i(cert.get(), NID_info_access, nullptr, nullptr)));
    if (!aia) return urls;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(aia.get()); ++i) {
        const ACCESS_DESCRIPTION *ad = sk_ACCESS_DESCRIPTION_value(aia.get(), i);
        // The location is a union, so its type must be known to be a URI before the URI member is
        // read. Other access methods, such as the OCSP responder's address, are skipped.
        if (OBJ_obj2nid(ad->method) != NID_ad_ca_issuers || ad->location->type != GEN_URI) continue;
        const ASN1_IA5STRING *uri = ad->location->d.uniformResourceIdentifier;
        // Built from pointer and length, because an ASN.1 string is not bound to end at its first
        // zero byte.
        std::string url(reinterpret_cast<const char *>(ASN1_STRING_get0_data(uri)),
                        static_cast<std::size_t>(ASN1_STRING_length(uri)));
        if (url.starts_with("http://") || url.starts_with("https://")) urls.push_back(std::move(url));
    }
    return urls;
}

// Tries a single certificate first, then a run of PEM blocks, then a signed PKCS#7 bundle; the
// first form that yields something decides. A body that fits none of them gives an empty list.
std::vector<core::Bytes> ValidationDataCollector::_readIssuerDownload(core::ByteView body) {
    std::vector<core::Bytes> found;
    if (auto cert = crypto::parseX509(body)) {
        found.emplace_back(body.begin(), body.end());
        return found;
    }
    using BioPtr = std::unique_ptr<BIO, crypto::OpensslDeleter<BIO_free>>;
    const auto memory = [&] { return BioPtr(BIO_new_mem_buf(body.data(), static_cast<int>(body.size()))); };
    if (auto bio = memory()) {
        while (X509 *pem = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            const crypto::X509Ptr owned(pem);
            found.push_back(derOf(pem));
        }
    }
    // The PEM loop ends by failing to find another block, which leaves an error in OpenSSL's queue
    // for this thread; a later call must not mistake it for its own.
    ERR_clear_error();
    if (!found.empty()) return found;
    const unsigned char *p = body.data();
    using Pkcs7Ptr = std::unique_ptr<PKCS7, crypto::OpensslDeleter<PKCS7_free>>;
    const Pkcs7Ptr bundle(d2i_PKCS7(nullptr, &p, static_cast<long>(body.size())));
    if (bundle && PKCS7_type_is_signed(bundle.get()) && bundle->d.sign != nullptr && bundle->d.sign->cert != nullptr) {
        for (int i = 0; i < sk_X509_num(bundle->d.sign->cert); ++i) {
            found.push_back(derOf(sk_X509_value(bundle->d.sign->cert, i)));
        }
    }
    ERR_clear_error();
    return found;
}

core::Result<ValidationData> ValidationDataCollector::collect(core::ByteView certificate,
                                                              const std::vector<core::Bytes> &carried,
                                                              core::DateTime at, const ValidationDataOptions &options,
                                                              const std::string &whose) {
    const std::string failed = "The validation data of a long-term signature could not be obtained: ";
    const auto anchors = options.anchors ? options.anchors() : std::vector<core::CertificateInfo>{};
    std::vector<core::Bytes> pool = carried;
    std::vector<std::string> tried;
    x509::ChainBuildResult path;
    // Each round validates first and downloads afterwards, and the limit is tested between the
    // two. With a limit of 6 there are at most six download rounds and seven validations, so
    // issuers fetched in the last round still get judged.
    for (int round = 0;; ++round) {
        path = x509::ChainValidator::validatePath(certificate, pool, anchors, at);
        if (path.trusted || path.chain.empty() || round == kMaxFetchRounds) break;
        // The path stops below an anchor: its last certificate names where its issuer is published.
        bool fetched = false;
        for (const auto &url : _caIssuersUrls(path.chain.back().der)) {
            // An address is asked once per collection, even if its download failed or several
            // certificates name it.
            if (std::find(tried.begin(), tried.end(), url) != tried.end()) continue;
            tried.push_back(url);
            const auto body = options.fetcher(url, nullptr, options.timeout, kMaxIssuerDownload);
            if (!body) continue;
            for (const auto &issuer : _readIssuerDownload(*body)) {
                if (std::find(pool.begin(), pool.end(), issuer) == pool.end()) {
                    pool.push_back(issuer);
                    fetched = true;
                }
            }
        }
        // Without a new certificate in the pool the next validation would end at the same place.
        if (!fetched) break;
    }
    if (!path.trusted || !path.weakLinks.empty()) {
        // A link signed with a digest past its sunset proves nothing for a signature made today.
        std::string why;
        for (const auto &error : path.errors) why += (why.empty() ? "" : " ") + error.text;
        for (const auto &link : path.weakLinks) {
            why += (why.empty() ? "" : " ") + ("Certificate is signed with " + std::string(link.digest.label()) +
                                               ", a digest too weak for a signature made today: " + link.subject);
        }
        for (const auto &text : path.warnings) why += (why.empty() ? "" : " ") + text;
        // Replaces the reasons gathered so far: with no anchors no path could have succeeded, and
        // this is what the person has to change.
        if (anchors.empty()) why = "no trusted certificates are configured.";
        if (!tried.empty()) {
            std::string list;
            for (const auto &url : tried) list += (list.empty() ? "" : ", ") + url;
            why += (why.empty() ? "" : " ") + std::string("Issuers were looked for at ") + list + ".";
        }
        return core::SigningException(failed + "the " + whose + " certificate path to a trusted certificate" +
                                      (why.empty() ? "." : " (" + why + ")."));
    }

    ValidationData data;
    for (const auto &link : path.chain) data.certificates.push_back(link.der);
    // The anchor is trusted as it is; every certificate below it needs a current answer.
    for (std::size_t i = 0; i + 1 < path.chain.size(); ++i) {
        struct Fetched {
            bool ocsp;
            core::Bytes body;
        };
        std::vector<Fetched> fetched;
        x509::RevocationOptions revocation;
        revocation.timeout = options.timeout;
        const AtClock clock(at);
        revocation.clock = &clock;
        // The checker's result says which kind of answer it used but the bytes are needed here, so
        // the downloads are recorded as they pass through. A request body marks an OCSP query; a
        // CRL is fetched without one.
        revocation.fetcher = [&](const std::string &url, const core::Bytes *request, std::chrono::milliseconds timeout,
                                 std::size_t maxBytes) {
            auto body = options.fetcher(url, request, timeout, maxBytes);
            if (body) fetched.push_back({request != nullptr, *body});
            return body;
        };
        const auto status = x509::RevocationChecker::check(path.chain[i].der, path.chain[i + 1].der, revocation);
        if (!status.checked) {
            return core::SigningException(failed + "no revocation information for " + nameOf(path.chain[i]) + " (" +
                                          status.message + ")");
        }
        if (status.revoked) {
            return core::SigningException("The certificate " + nameOf(path.chain[i]) +
                                          " is revoked; no signature was made with it.");
        }
        // The checker stops at the first usable answer, so the last one of its kind is the one it used.
        const bool ocsp = status.source == "OCSP";
        // Example: an unusable OCSP answer followed by a good CRL leaves two records and the
        // source is not OCSP, so the CRL is taken and the OCSP answer stays out of the signature.
        const auto used =
            std::find_if(fetched.rbegin(), fetched.rend(), [&](const Fetched &f) { return f.ocsp == ocsp; });
        if (used == fetched.rend()) {
            return core::SigningException(failed + "the revocation answer for " + nameOf(path.chain[i]) +
                                          " was not kept.");
        }
        auto &kept = ocsp ? data.ocspResponses : data.crls;
        addUnique(kept, used->body);
        // Searched for rather than assumed to be last: when one CRL covers two certificates of the
        // path it is stored once, and both sources get the same index.
        const auto where = std::find(kept.begin(), kept.end(), used->body);
        data.revocationOf.push_back(ValidationData::Source{ocsp, static_cast<std::size_t>(where - kept.begin())});
    }
    data.revocationOf.resize(data.certificates.size());  // the anchor's: none
    return data;
}

}  // namespace tavrel::signing
