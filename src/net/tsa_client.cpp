// The implementation of what tsa_client.hpp declares;
// it may use core, crypto, platform, libcurl, OpenSSL and nlohmann/json.
#include "net/tsa_client.hpp"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/text.hpp"
#include "crypto/encoding.hpp"
#include "net/secure_http.hpp"

namespace tavrel::net {
namespace {

// The free function is a template argument, so the deleter holds no state and the pointers below
// cost no more than raw ones. unique_ptr skips the deleter for null, so a failed OpenSSL
// constructor can be wrapped first and tested afterwards.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using TsReq = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;
using MsgImprint = std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>>;
using Algor = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using Integer = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Pkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using TstInfo = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// sk_X509_pop_free releases one reference of every certificate and then the stack itself, so a
// stack held this way must own a reference to each certificate in it.
struct CertificateStackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using Certificates = std::unique_ptr<STACK_OF(X509), CertificateStackFree>;

// Thrown inside an attempt; its text follows "Timestamp request failed: ".
struct AttemptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The OpenSSL setters passed through here return 1 on success. Any other result ends the attempt
// with `what` naming the step, so buildRequest can run its setters in a row without branches.
void check(int ok, const char *what) {
    if (ok != 1) throw AttemptError(std::string("cannot build the request (") + what + ")");
}

// One DER element inside a byte range: its tag and class, content, and whole encoding.
struct Element {
    int tag = 0;
    int cls = 0;
    bool constructed = false;
    core::ByteView content;
    core::ByteView whole;
};

// Reads the element at the start of `in` and advances past it; none when `in` is empty.
std::optional<Element> next(core::ByteView &in) {
    // Running out of bytes is the normal end of a container, not an error, which lets callers loop
    // with `while (auto e = next(view))`.
    if (in.empty()) return std::nullopt;
    const unsigned char *p = in.data();
    long length = 0;
    int tag = 0, cls = 0;
    // ASN1_get_object moves `p` past the tag and length octets, so its distance from the start of
    // `in` is the header length.
    const int ret = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(in.size()));
    // Bit 0x80 reports a header that cannot be read. 0x21 is a constructed element of indefinite
    // length, which BER allows and DER forbids; it comes with no usable length to step over.
    if ((ret & 0x80) != 0 || ret == 0x21) throw AttemptError("the TSA response is not valid DER");
    const auto headerLength = static_cast<std::size_t>(p - in.data());
    const auto contentLength = static_cast<std::size_t>(length);
    // The comparison subtracts the header from what is left instead of adding two lengths, so it
    // cannot overflow, and it must come before the subspans below, which rely on it.
    if (contentLength > in.size() - headerLength) throw AttemptError("the TSA response is truncated");
    // For the bytes 02 01 00 the header is 2 bytes long, `content` is the single 00, `whole` is
    // all three bytes, and `in` then starts at the fourth byte. Both views point into the caller's
    // buffer and live only as long as it does.
    Element e{tag, cls, (ret & V_ASN1_CONSTRUCTED) != 0, in.subspan(headerLength, contentLength),
              in.first(headerLength + contentLength)};
    in = in.subspan(headerLength + contentLength);
    return e;
}

// A tag number has its usual meaning only in the universal class: a context-specific [2] has the
// same number as INTEGER.
bool isUniversal(const Element &e, int tag) {
    return e.cls == V_ASN1_UNIVERSAL && e.tag == tag;
}

struct ParsedResponse {
    long status = 0;
    std::optional<std::string> statusText;
    std::optional<core::Bytes> token;
};

// Steps through the outer SEQUENCE with `next`: first the status information, then, if bytes
// remain, the token. 30 05 30 03 02 01 00 gives status 0, no text and no token. Whether the status
// is acceptable and whether a token had to be there is left to readResponse.
ParsedResponse parseResponse(core::ByteView body) {
    core::ByteView rest = body;
    auto outer = next(rest);
    if (!outer || !isUniversal(*outer, V_ASN1_SEQUENCE) || !outer->constructed) {
        throw AttemptError("the TSA response is not a DER SEQUENCE");
    }
    core::ByteView items = outer->content;
    auto statusInfo = next(items);
    if (!statusInfo || !isUniversal(*statusInfo, V_ASN1_SEQUENCE)) {
        throw AttemptError("the TSA response has no PKIStatusInfo");
    }
    ParsedResponse parsed;
    core::ByteView info = statusInfo->content;
    auto status = next(info);
    // At most 4 content bytes are accepted, so the value built below fits a long even where that
    // type has 32 bits.
    if (!status || !isUniversal(*status, V_ASN1_INTEGER) || status->content.empty() || status->content.size() > 4) {
        throw AttemptError("the TSA response has no status");
    }
    // Small non-negative INTEGER; a negative one is simply not 0 or 1.
    long value = (status->content[0] & 0x80) != 0 ? -1 : 0;
    // The start value extends the sign: a single FF begins at -1 and gives -1, while a single 02
    // begins at 0 and gives 2.
    for (auto b : status->content) value = (value << 8) | b;
    parsed.status = value;
    // The text is optional and so is what surrounds it, so elements other than a SEQUENCE are
    // stepped over. Only the first SEQUENCE is opened, and only its first UTF8String is kept.
    while (auto element = next(info)) {
        if (isUniversal(*element, V_ASN1_SEQUENCE)) {
            core::ByteView freeText = element->content;
            while (auto text = next(freeText)) {
                if (isUniversal(*text, V_ASN1_UTF8STRING)) {
                    parsed.statusText = core::toString(text->content);
                    break;
                }
            }
            break;
        }
    }
    // The token is kept with its own tag and length, because checkToken decodes it again from the
    // first byte. It is copied since the element only views `body`.
    if (auto token = next(items)) parsed.token = core::Bytes(token->whole.begin(), token->whole.end());
    return parsed;
}

// The sentences a person reads after "TSA request failed: ".
constexpr const char *kUnreadable = "the timestamp server's answer cannot be read";
constexpr const char *kOtherRequest = "the timestamp answers another request";
constexpr const char *kOtherData = "the timestamp is for other data than was sent";
constexpr const char *kBadSignature = "the timestamp's signature does not verify";
constexpr const char *kNotForTimestamps = "the timestamp server's certificate is not meant for timestamps";

// The code of a failure the server answered with an HTTP status other than 200.
std::string httpStatusCode(long status) {
    // _attempt stores this text as the failure's code and requestTimestamp compares against it,
    // for example "http-500"; building it in one place keeps the two in step.
    return "http-" + std::to_string(status);
}

// Kept apart from AttemptError because readResponse shows this text as it stands, without the
// "Timestamp request failed: " prefix.
struct TokenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The lengths are compared first, so std::equal does not read past the end of the ASN.1 string. A
// null string matches nothing, not even empty bytes.
bool sameBytes(const ASN1_STRING *s, core::ByteView bytes) {
    return s != nullptr && static_cast<std::size_t>(ASN1_STRING_length(s)) == bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), ASN1_STRING_get0_data(s));
}

// Nonce and message imprint: a token for another request, replayed or mixed up, stops here.
void checkAnswersRequest(const TS_TST_INFO *info, const SentTimestampRequest &sent) {
    // The nonces are compared as numbers, not bytes: a DER INTEGER drops leading zero bytes, so a
    // nonce drawn as 00 12 … comes back shorter and must still match.
    Bignum sentNonce(BN_bin2bn(sent.nonce.data(), static_cast<int>(sent.nonce.size()), nullptr));
    const ASN1_INTEGER *nonce = TS_TST_INFO_get_nonce(info);
    // A token without a nonce leaves `answered` null and is refused like one with the wrong nonce.
    Bignum answered(nonce != nullptr ? ASN1_INTEGER_to_BN(nonce, nullptr) : nullptr);
    if (!sentNonce || !answered || BN_cmp(sentNonce.get(), answered.get()) != 0) throw TokenError(kOtherRequest);

    // The getter takes a non-const pointer, but the imprint is only read here. It still belongs to
    // `info` and must not be freed.
    TS_MSG_IMPRINT *imprint = TS_TST_INFO_get_msg_imprint(const_cast<TS_TST_INFO *>(info));
    const ASN1_OBJECT *algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
    // The last argument 1 asks OBJ_obj2txt for the dotted number form instead of a name, the same
    // form buildRequest feeds to OBJ_txt2obj.
    char oid[80] = {};
    if (algorithm == nullptr || OBJ_obj2txt(oid, sizeof oid, algorithm, 1) <= 0 || core::oid(sent.hash) != oid ||
        !sameBytes(TS_MSG_IMPRINT_get_msg(imprint), sent.digest)) {
        throw TokenError(kOtherData);
    }
}

// The certificate the SignerInfo names, among those the token carries and then those handed in.
Certificate findSigner(CMS_ContentInfo *cms, CMS_SignerInfo *signer, const TimestampCertificates &certificates) {
    // CMS_get1_certs hands over a stack with its own references, or null when the token carries no
    // certificates, which the loop condition allows for.
    Certificates carried(CMS_get1_certs(cms));
    for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
        X509 *cert = sk_X509_value(carried.get(), i);
        if (CMS_SignerInfo_cert_cmp(signer, cert) == 0) {
            // `carried` drops its reference when this function returns, so the returned pointer
            // needs one of its own.
            X509_up_ref(cert);
            return Certificate(cert);
        }
    }
    // An empty function object means there is nowhere else to look. Otherwise it is called only
    // now, after the token's own certificates did not match.
    if (!certificates) return nullptr;
    for (const auto &info : certificates()) {
        const unsigned char *p = info.derBytes.data();
        // d2i_X509 advances the pointer it is given, hence the local `p`. A certificate that does
        // not decode is skipped and the search goes on.
        Certificate cert(d2i_X509(nullptr, &p, static_cast<long>(info.derBytes.size())));
        if (cert && CMS_SignerInfo_cert_cmp(signer, cert.get()) == 0) return cert;
    }
    return nullptr;
}

// OpenSSL's reasons for a refusal are not shown; they must not linger for the next caller either.
struct ClearOpensslErrors {
    ~ClearOpensslErrors() { ERR_clear_error(); }
};

// Throws TokenError for a token that must not be used. A normal return means either a verified
// signature (`signerChecked` true) or a signer whose certificate was not found (`signerChecked`
// false), so callers have to look at the flag.
TimestampToken checkToken(core::ByteView token, const SentTimestampRequest &sent,
                          const TimestampCertificates &certificates) {
    // Declared first and so destroyed last: the error queue is cleared on every way out, after the
    // OpenSSL objects below have been freed.
    const ClearOpensslErrors clearErrors;
    const unsigned char *p = token.data();
    Pkcs7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(token.size())));
    TstInfo info(p7 ? PKCS7_to_TS_TST_INFO(p7.get()) : nullptr);
    // The first decoding moved `p`, so it is set back for the second. The bytes are decoded twice
    // because the timestamp content is reached through PKCS7 and the signer through CMS.
    // Afterwards `p` must stand exactly at the end of the token.
    p = token.data();
    Cms cms(info ? d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size())) : nullptr);
    STACK_OF(CMS_SignerInfo) *signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    // RFC 3161 allows exactly one signer, and nothing may follow the token.
    if (!info || !cms || p != token.data() + token.size() || sk_CMS_SignerInfo_num(signers) != 1) {
        throw TokenError(kUnreadable);
    }
    // Comes before the search for the signer, so that a token returned without a signature check
    // has at least passed this one.
    checkAnswersRequest(info.get(), sent);

    TimestampToken checked{core::Bytes(token.begin(), token.end()), false};
    const Certificate signer = findSigner(cms.get(), sk_CMS_SignerInfo_value(signers, 0), certificates);
    // Without the signer's certificate the answer is still bound to this request by nonce and
    // imprint; the caller says that the signer was not checked.
    if (!signer) return checked;

    Certificates only(sk_X509_new_null());
    // Pushing stores the pointer without taking a reference; the line below adds the one that
    // `only` will release. Taking it before the push would leak it if the push failed.
    if (!only || sk_X509_push(only.get(), signer.get()) <= 0) throw TokenError(kUnreadable);
    X509_up_ref(signer.get());
    // The path to a trusted root is the verifier's business; here the question is whether this
    // certificate's key made the signature over this content.
    const int verified =
        CMS_verify(cms.get(), only.get(), nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    // The signer's certificate was passed in through `only`, so a token that carries no
    // certificate is verified in the same way as one that does.
    if (verified != 1) throw TokenError(kBadSignature);
    // RFC 3161: a critical extended key usage holding timeStamping alone.
    if (X509_check_purpose(signer.get(), X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1) throw TokenError(kNotForTimestamps);
    checked.signerChecked = true;
    return checked;
}

std::string hintFor(long status) {
    if (status == 401 || status == 403) return " (authentication required — check TSA username/password in Settings)";
    if (status == 500) {
        return " (TSA rejected the request — common causes: invalid credentials, account not provisioned for this "
               "hash algorithm, or request not authorized for this URL)";
    }
    // An empty hint lets _attempt append the result without asking whether there is one.
    return {};
}

}  // namespace

// Reports failures by throwing AttemptError, which _attempt turns into a result. The TS_ setters
// copy what they are given, so the local objects keep their ownership and are freed on return.
core::Bytes TsaClient::buildRequest(core::ByteView digest, core::HashAlgorithm hash, core::ByteView nonce,
                                    bool certReq) {
    TsReq req(TS_REQ_new());
    MsgImprint imprint(TS_MSG_IMPRINT_new());
    Algor algorithm(X509_ALGOR_new());
    if (!req || !imprint || !algorithm) throw AttemptError("out of memory");
    check(TS_REQ_set_version(req.get(), 1), "version");
    const std::string oidText(core::oid(hash));
    ASN1_OBJECT *oid = OBJ_txt2obj(oidText.c_str(), 1);
    // X509_ALGOR_set0 takes over `oid` only when it succeeds, so the failure branch still has to
    // free it; ASN1_OBJECT_free accepts null.
    if (oid == nullptr || X509_ALGOR_set0(algorithm.get(), oid, V_ASN1_NULL, nullptr) != 1) {
        ASN1_OBJECT_free(oid);
        throw AttemptError("cannot build the request (hash algorithm)");
    }
    check(TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()), "hash algorithm");
    check(TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char *>(digest.data()),
                                 static_cast<int>(digest.size())),
          "digest");
    check(TS_REQ_set_msg_imprint(req.get(), imprint.get()), "message imprint");
    Bignum value(BN_bin2bn(nonce.data(), static_cast<int>(nonce.size()), nullptr));
    Integer nonceInteger(value ? BN_to_ASN1_INTEGER(value.get(), nullptr) : nullptr);
    if (!nonceInteger) throw AttemptError("cannot build the request (nonce)");
    check(TS_REQ_set_nonce(req.get(), nonceInteger.get()), "nonce");
    // certReq FALSE is the default and is therefore left out of the encoding.
    if (certReq) check(TS_REQ_set_cert_req(req.get(), 1), "certReq");

    // With a null output the encoder only reports the length. The second call writes the bytes and
    // advances the pointer it is given, which is why `out` is separate from `der`.
    const int length = i2d_TS_REQ(req.get(), nullptr);
    if (length <= 0) throw AttemptError("cannot encode the request");
    core::Bytes der(static_cast<std::size_t>(length));
    unsigned char *out = der.data();
    i2d_TS_REQ(req.get(), &out);
    return der;
}

std::string TsaClient::_summarizeBody(core::ByteView body) {
    if (body.empty()) return {};
    // The text is made valid UTF-8 before anything is counted, because the cut below recognises
    // letters by their lead bytes.
    const std::string text = core::trim(core::sanitizeUtf8(core::toString(body)));
    std::string collapsed;
    bool inSpace = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (space) {
            // Only the first character of a run of white space is written, as a plain space: "a
            // \r\n b" becomes "a b".
            if (!inSpace) collapsed += ' ';
            inSpace = true;
        } else {
            collapsed += c;
            inSpace = false;
        }
    }
    // Cut after 240 characters, not bytes: never in the middle of a letter.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < collapsed.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a letter and are not counted.
        if ((static_cast<unsigned char>(collapsed[i]) & 0xC0) == 0x80) continue;
        // Reached at the first byte of the 241st character, so a text of exactly 240 characters is
        // returned whole, without the ellipsis.
        if (characters == 240) return collapsed.substr(0, i) + "…";
        ++characters;
    }
    return collapsed;
}

core::Result<TimestampToken> TsaClient::readResponse(core::ByteView body, const SentTimestampRequest &sent,
                                                     const TimestampCertificates &certificates) {
    try {
        const ParsedResponse parsed = parseResponse(body);
        // 0 is granted and 1 is granted with modifications; both come with a token. Every other
        // status is a refusal, reported with the server's own text if it sent one.
        if (parsed.status != 0 && parsed.status != 1) {
            return core::CryptoException("TSA rejected request. Status: " + std::to_string(parsed.status) +
                                         (parsed.statusText ? " — " + *parsed.statusText : ""));
        }
        if (!parsed.token) return core::CryptoException("TSA response missing timestamp token");
        return checkToken(*parsed.token, sent, certificates);
    } catch (const TokenError &e) {
        return core::CryptoException(e.what());
    } catch (const AttemptError &e) {
        return core::CryptoException(std::string("Timestamp request failed: ") + e.what());
    }
}

namespace {

// Wipes the Authorization header of a request when the request is done with.
class AuthorizationWipe {
public:
    // Keeps a reference, so the request must outlive this object. The headers are searched only on
    // destruction, so one added later is found too.
    explicit AuthorizationWipe(HttpRequest &request) : request_(request) {}
    ~AuthorizationWipe() {
        for (auto &[name, value] : request_.headers) {
            if (name == "Authorization") core::secureWipe(value.data(), value.size());
        }
    }
    AuthorizationWipe(const AuthorizationWipe &) = delete;
    AuthorizationWipe &operator=(const AuthorizationWipe &) = delete;

private:
    HttpRequest &request_;
};

}  // namespace

core::Result<TimestampToken> TsaClient::_attempt(core::ByteView digest, core::HashAlgorithm hash,
                                                 const std::string &url, const std::optional<std::string> &username,
                                                 const std::optional<core::SecureString> &password, bool certReq,
                                                 const TimestampCertificates &certificates,
                                                 std::chrono::milliseconds timeout) {
    try {
        SentTimestampRequest sent{core::Bytes(digest.begin(), digest.end()), hash, core::Bytes(8)};
        if (RAND_bytes(sent.nonce.data(), static_cast<int>(sent.nonce.size())) != 1) {
            throw AttemptError("the random generator is unavailable");
        }
        // Clearing the top bit keeps the number within 8 bytes as a DER INTEGER, with no extra 00
        // in front to mark it as positive: a first byte of C3 becomes 43. 63 random bits remain.
        sent.nonce[0] &= 0x7F;
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.body = buildRequest(digest, hash, sent.nonce, certReq);
        request.timeout = timeout;
        request.headers = {{"Content-Type", "application/timestamp-query"}, {"Accept", "application/timestamp-reply"}};
        // The password goes into buffers we wipe; what the HTTP library copies is out of our hands.
        const AuthorizationWipe wipe(request);
        if (username && !username->empty()) {
            core::SecureString credentials;
            // Room for name, colon and password is set aside up front, 3 + 1 + 8 = 12 for a
            // three-letter name and an eight-letter password, so that the secret need not be moved
            // to a larger buffer while it is being appended.
            credentials.reserve(username->size() + 1 + (password ? password->size() : 0));
            for (char c : *username) credentials.push_back(c);
            credentials.push_back(':');
            if (password) {
                for (char c : password->view()) credentials.push_back(c);
            }
            std::string encoded = crypto::base64Encode(core::asBytes(credentials.view()));
            std::string value;
            // "Basic " takes 6 of the 8 extra characters. The minimum of 32 is beyond the inline
            // buffer of the usual std::string implementations, so the move below passes on the
            // heap buffer instead of leaving a second copy of the credentials behind.
            value.reserve(std::max<std::size_t>(32, encoded.size() + 8));  // on the heap, never moved
            value += "Basic ";
            value += encoded;
            core::secureWipe(encoded.data(), encoded.size());
            request.headers.reserve(request.headers.size() + 1);
            request.headers.emplace_back("Authorization", std::move(value));
        }

        auto response = SecureHttp::send(request);
        if (response.isFailure()) throw AttemptError(response.exception().message());
        if (response.value().status != 200) {
            const std::string summary = _summarizeBody(response.value().body);
            // Returned instead of thrown, since the handler below would add its own prefix and
            // lose the code that requestTimestamp decides on.
            return core::CryptoException("TSA server returned HTTP " + std::to_string(response.value().status) +
                                             hintFor(response.value().status) +
                                             (summary.empty() ? "" : ". Server said: " + summary),
                                         httpStatusCode(response.value().status));
        }
        return readResponse(response.value().body, sent, certificates);
    } catch (const std::exception &e) {
        // Also catches what is not an AttemptError, such as an exception from the `certificates`
        // callback, which readResponse lets through.
        return core::CryptoException(std::string("Timestamp request failed: ") + e.what());
    }
}

core::Result<TimestampToken> TsaClient::requestTimestamp(core::ByteView digest, core::HashAlgorithm hash,
                                                         const std::string &url,
                                                         const std::optional<std::string> &username,
                                                         const std::optional<core::SecureString> &password,
                                                         const TimestampCertificates &certificates,
                                                         std::chrono::milliseconds attemptTimeout) {
    auto first = _attempt(digest, hash, url, username, password, /*certReq=*/true, certificates, attemptTimeout);
    if (first.isSuccess()) return first;
    // Some servers answer 400 or 500 to a request that asks for their certificate.
    const auto &code = first.exception().code();
    // Any other failure, such as "http-401" or a refused token, is returned at once, because
    // leaving out the certificate would not change it.
    if (code != httpStatusCode(400) && code != httpStatusCode(500)) return first;
    // This attempt draws a new nonce. Its token may come without the signer's certificate, and
    // then `certificates` is the only place to find it.
    auto second = _attempt(digest, hash, url, username, password, /*certReq=*/false, certificates, attemptTimeout);
    return second.isSuccess() ? second : first;
}

}  // namespace tavrel::net
