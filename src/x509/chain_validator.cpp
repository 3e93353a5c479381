// The implementation of what chain_validator.hpp declares;
// it may use core, crypto, asn1 and OpenSSL.
#include "x509/chain_validator.hpp"

#include <set>
#include <utility>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "core/callback_guard.hpp"
#include "crypto/openssl.hpp"
#include "crypto/signature_check.hpp"
#include "x509/signature_policy.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::x509 {
namespace {

// Checks one certificate path with OpenSSL and translates the outcome into findings. validatePath
// loads the anchors into a store and the carried certificates into a stack, then starts
// X509_verify_cert with collect as its callback. Each refusal goes through record into one
// Findings object, as an error, a warning, a weak link or the untrusted flag, and the check goes
// on. validatePath then walks the path that was built, adds its own findings to the same object
// and moves them into the result. Since refusals are overridden on the way, trust is decided at
// the end from all of these together.
const std::string kTrustedStoreToken = "trusted-store";

struct StoreFree {
    void operator()(X509_STORE *store) const noexcept { X509_STORE_free(store); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX *ctx) const noexcept { X509_STORE_CTX_free(ctx); }
};
// Frees the certificates along with the stack, so the stack must hold its own reference to each
// one. Both uses below meet this: the intermediates are handed over on push, and the built chain
// comes with its own references.
struct StackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, StoreCtxFree>;
using StackPtr = std::unique_ptr<STACK_OF(X509), StackFree>;

core::Bytes derOf(const X509 *cert) {
    // A null pointer makes i2d_X509 allocate the buffer, which is then ours to release with
    // OPENSSL_free. On failure the error queue is cleared, so that a later OpenSSL call is not
    // blamed for it, and the caller gets empty bytes.
    unsigned char *out = nullptr;
    const int length = i2d_X509(cert, &out);
    if (length <= 0) {
        ERR_clear_error();
        return {};
    }
    core::Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

std::optional<core::CertificateInfo> describe(core::ByteView der) {
    auto parsed = X509Parser::parse(der, kTrustedStoreToken, {});
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

// A certificate that cannot be parsed gets a fixed phrase, so a refusal can still be worded.
// Findings are told apart by their text, so the same refusal of two such certificates is listed
// once.
std::string subjectOf(const X509 *cert) {
    const auto info = describe(derOf(cert));
    return info ? info->subject : std::string("an unreadable certificate");
}

using core::SubIndication;

// What OpenSSL refused, in our words and with the sub-indication it leads to.
core::Finding refusal(int error, const std::string &subject) {
    // Both lambdas append the subject directly to the text, which is why the literals passed to
    // them end in a space.
    const auto constraint = [&](std::string text) {
        return core::Finding{SubIndication::chainConstraintsFailure, std::move(text) + subject};
    };
    const auto general = [&](std::string text) {
        return core::Finding{SubIndication::certificateChainGeneralFailure, std::move(text) + subject};
    };
    switch (error) {
        case X509_V_ERR_INVALID_CA: return constraint("Issuer certificate is not a CA: ");
        case X509_V_ERR_CERT_SIGNATURE_FAILURE: return general("Certificate signature failure at ");
        case X509_V_ERR_PATH_LENGTH_EXCEEDED: return constraint("Certificate path is longer than allowed by ");
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN: return constraint("Issuer certificate may not sign certificates: ");
        // record passes the two date errors on only for certificates above the signer, so these
        // texts are about issuers.
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return {SubIndication::outOfBoundsNoPoe, "Certificate is expired: " + subject};
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return {SubIndication::outOfBoundsNoPoe, "Certificate is not yet valid: " + subject};
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return general("Certificate has an unreadable validity period: ");
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return general("The issuer's public key cannot be read for ");
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return constraint("Certificate has a critical extension we do not understand: ");
        case X509_V_ERR_INVALID_EXTENSION: return constraint("Certificate has a malformed extension: ");
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
            return constraint("Certificate name is outside its CA's name constraints: ");
        case X509_V_ERR_INVALID_PURPOSE: return constraint("Certificate may not be used for this purpose: ");
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_EE_KEY_TOO_SMALL:
            return {SubIndication::cryptoConstraintsFailureNoPoe, "Certificate key is too weak: " + subject};
        default: break;
    }
    // A code without a wording of ours keeps OpenSSL's own text and still becomes an error, so a
    // refusal that this switch does not know cannot leave the path trusted.
    const char *reason = X509_verify_cert_error_string(error);
    return {SubIndication::certificateChainGeneralFailure,
            "Certificate path refused at " + subject + ": " + (reason != nullptr ? reason : "unknown reason")};
}

// The digest a certificate's issuer signed it with, when that digest has a sunset.
std::optional<crypto::Digest> weakDigestOf(const X509 *cert) {
    // Nothing is returned for an unknown algorithm, for one without a digest of its own, or for a
    // digest that is not weak. An empty answer therefore does not show that the digest is strong;
    // record relies on this difference.
    const auto algorithm = crypto::signatureAlgorithmForOid(algorithmOid(X509_get0_tbs_sigalg(cert)));
    if (algorithm && algorithm->digest && algorithm->digest->weak()) return algorithm->digest;
    return std::nullopt;
}

// Collects every refusal OpenSSL reports and lets it go on, so that one answer lists all of them.
struct Findings {
    std::vector<core::Finding> errors;
    std::vector<std::string> warnings;
    std::vector<WeakLink> weakLinks;
    // Shared by the three lists and keyed by text. If OpenSSL reports an issuer as not a CA and
    // the walk in validatePath finds the same, both produce the same sentence and one error
    // remains; changing one of the two wordings would list it twice.
    std::set<std::string> seen;
    // Kept apart from the errors because a path that misses the anchors is not a faulty link; it
    // still rules out trust at the end of validatePath.
    bool untrusted = false;
    core::CallbackGuard guard;  // collect() runs inside X509_verify_cert

    void add(core::Finding finding) {
        if (seen.insert(finding.text).second) errors.push_back(std::move(finding));
    }
    void warn(std::string text) {
        if (seen.insert(text).second) warnings.push_back(std::move(text));
    }
    void weak(const std::string &subject, crypto::Digest digest) {
        // The prefix keeps these keys apart from the sentences in the same set. The key is the
        // subject alone, so a link named by the callback is not added again by the later walk.
        if (seen.insert("weak:" + subject).second) weakLinks.push_back({subject, digest});
    }
};

void record(Findings *findings, X509_STORE_CTX *ctx) {
    const int error = X509_STORE_CTX_get_error(ctx);
    const int depth = X509_STORE_CTX_get_error_depth(ctx);
    const X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
    const std::string subject = cert != nullptr ? subjectOf(cert) : std::string("an unknown certificate");
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            // A missing issuer is a warning, not an error: the links found so far may be sound,
            // but the path cannot be trusted.
            findings->untrusted = true;
            findings->warn("Issuer not found for: " + subject);
            break;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        // Only the flag is set and no text is recorded, so the caller learns of these cases from
        // the result's trusted field being false.
        case X509_V_ERR_CERT_REJECTED: findings->untrusted = true; break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            // The signer's own period is reported by the caller in its own words.
            if (depth > 0) findings->add(refusal(error, subject));
            break;
        case X509_V_ERR_CA_MD_TOO_WEAK:
            // Named with its digest for the caller, who knows what proves the signature's time.
            if (const auto digest = cert != nullptr ? weakDigestOf(cert) : std::nullopt) {
                findings->weak(subject, *digest);
            } else {
                // Without a digest to name, the caller could not weigh the link against a proof of
                // time, so it is refused outright.
                findings->add({SubIndication::cryptoConstraintsFailureNoPoe,
                               "Certificate is signed with a weak algorithm: " + subject});
            }
            break;
        default: findings->add(refusal(error, subject));
    }
}

// OpenSSL calls this for steps that pass as well, with ok at 1. Returning 1 after a refusal
// overrides it and lets the check continue; 0, the guard's fallback when record throws, stops it.
// The exception must not cross OpenSSL's C code, so validatePath rethrows it afterwards.
int collect(int ok, X509_STORE_CTX *ctx) {
    if (ok == 1) return 1;
    auto *findings = static_cast<Findings *>(X509_STORE_CTX_get_app_data(ctx));
    return findings->guard.run(
        [&] {
            record(findings, ctx);
            return 1;
        },
        0);
}

// The flag is derived from the names and extensions of the certificate; no signature is verified
// here.
bool selfSigned(X509 *cert) {
    return (X509_get_extension_flags(cert) & EXFLAG_SS) != 0;
}

// X509_cmp compares whole certificates, so one that shares only its name and key with an anchor
// does not match.
bool isAnchor(X509 *cert, const std::vector<crypto::X509Ptr> &anchors) {
    for (const auto &anchor : anchors) {
        if (X509_cmp(cert, anchor.get()) == 0) return true;
    }
    return false;
}

}  // namespace

std::optional<core::HashAlgorithm> ChainValidator::_hashAlgFromSigOid(const std::string &oid) {
    if (oid == "1.2.840.113549.1.1.11" || oid == "1.2.840.10045.4.3.2") return core::HashAlgorithm::sha256;
    if (oid == "1.2.840.113549.1.1.12" || oid == "1.2.840.10045.4.3.3") return core::HashAlgorithm::sha384;
    if (oid == "1.2.840.113549.1.1.13" || oid == "1.2.840.10045.4.3.4") return core::HashAlgorithm::sha512;
    return std::nullopt;
}

ChainBuildResult ChainValidator::validatePath(core::ByteView signer, const std::vector<core::Bytes> &untrusted,
                                              const std::vector<core::CertificateInfo> &anchors, core::DateTime at) {
    ChainBuildResult result;
    // The signer must be readable twice over: by OpenSSL to build the path, and by our parser to
    // describe it in the result.
    const auto leaf = crypto::parseX509(signer);
    const auto leafInfo = describe(signer);
    if (!leaf || !leafInfo) {
        result.errors.push_back({SubIndication::formatFailure, "The signer's certificate cannot be read."});
        return result;
    }

    StorePtr store(X509_STORE_new());
    StackPtr intermediates(sk_X509_new_null());
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !intermediates || !ctx) {
        ERR_clear_error();
        result.errors.push_back({SubIndication::certificateChainGeneralFailure,
                                 "The certificate path could not be checked (out of memory)."});
        return result;
    }
    std::vector<crypto::X509Ptr> anchorCerts;
    for (const auto &anchor : anchors) {
        auto cert = crypto::parseX509(anchor.derBytes);
        // The store takes its own reference, so the pointer kept in anchorCerts stays valid for
        // isAnchor. An anchor that cannot be read or added is skipped, and a path that needs it
        // ends untrusted.
        if (!cert || X509_STORE_add_cert(store.get(), cert.get()) != 1) {
            ERR_clear_error();
            continue;
        }
        anchorCerts.push_back(std::move(cert));
    }
    for (const auto &der : untrusted) {
        auto cert = crypto::parseX509(der);
        // The push stores the bare pointer without taking a reference, so ownership is released
        // only once it has succeeded; otherwise cert still frees the certificate.
        if (!cert || sk_X509_push(intermediates.get(), cert.get()) <= 0) continue;
        cert.release();  // now owned by the stack
    }

    Findings findings;
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1) {
        ERR_clear_error();
        result.errors.push_back(
            {SubIndication::certificateChainGeneralFailure, "The certificate path could not be checked."});
        return result;
    }
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    // Validity periods are compared with this moment instead of the system clock; fractions of a
    // second are dropped.
    X509_VERIFY_PARAM_set_time(
        param, static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count()));
    // An anchor of the trust list may be an intermediate CA: the path may end there.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // collect reaches the findings through this pointer, so it must be set before X509_verify_cert
    // runs, and findings must outlive that call.
    X509_STORE_CTX_set_app_data(ctx.get(), &findings);
    X509_STORE_CTX_set_verify_cb(ctx.get(), collect);
    // A 1 does not mean that nothing was refused, because collect overrides refusals; the findings
    // must be read with it.
    const int verified = X509_verify_cert(ctx.get());
    ERR_clear_error();
    findings.guard.rethrow();

    StackPtr built(X509_STORE_CTX_get1_chain(ctx.get()));
    if (!built || sk_X509_num(built.get()) == 0) {
        // Nothing was built at all: the signer alone.
        result.chain.push_back({*leafInfo, core::Bytes(signer.begin(), signer.end())});
        result.errors = std::move(findings.errors);
        result.warnings = std::move(findings.warnings);
        // If only the untrusted flag was set, both lists are empty here, and the result would give
        // no reason for its failure; a general error fills the gap.
        if (result.errors.empty() && result.warnings.empty())
            result.errors.push_back(
                {SubIndication::certificateChainGeneralFailure, "The certificate path could not be checked."});
        return result;
    }

    const int count = sk_X509_num(built.get());
    for (int i = 0; i < count; ++i) {
        X509 *cert = sk_X509_value(built.get(), i);
        auto der = derOf(cert);
        auto info = describe(der);
        if (!info) {
            findings.add({SubIndication::certificateChainGeneralFailure, "A certificate of the path cannot be read."});
            continue;
        }
        const auto flags = X509_get_extension_flags(cert);
        // OpenSSL lets a version 3 issuer without basicConstraints act as a CA when its key usage
        // allows certificate signing; we do not: only a certificate that says it is a CA issues.
        const bool v1Root = (flags & EXFLAG_V1) != 0 && selfSigned(cert);
        // The signer at index 0 need not be a CA. A self-signed version 1 root is exempt because
        // that version has no extensions to say so in; an anchor of version 3 is held to the rule
        // like other issuers.
        if (i > 0 && !v1Root && ((flags & EXFLAG_BCONS) == 0 || (flags & EXFLAG_CA) == 0)) {
            findings.add({SubIndication::chainConstraintsFailure, "Issuer certificate is not a CA: " + info->subject});
        }
        // The links below the last certificate were signed by the next one (OpenSSL checked those
        // signatures); one made with a digest past its sunset proves little by itself.
        if (i + 1 < count) {
            // In a path of three this runs for indexes 0 and 1. The last certificate's own
            // signature is left out, since no further certificate of the path vouches for it.
            if (const auto digest = weakDigestOf(cert)) findings.weak(info->subject, *digest);
        }
        // Moves the description away, so the checks above that use the subject must come first.
        result.chain.push_back({std::move(*info), std::move(der)});
    }

    X509 *last = sk_X509_value(built.get(), count - 1);
    const bool endsAtAnchor = isAnchor(last, anchorCerts);
    // A path ending at a self-signed root outside the anchors is complete but not anchored; one
    // ending at an intermediate CA that is an anchor is both.
    result.complete = endsAtAnchor || selfSigned(last);
    result.anchored = endsAtAnchor;
    result.errors = std::move(findings.errors);
    result.warnings = std::move(findings.warnings);
    result.weakLinks = std::move(findings.weakLinks);
    // Weak links are not part of this condition, so a path can be trusted and still list some.
    result.trusted = verified == 1 && endsAtAnchor && !findings.untrusted && result.errors.empty();
    // The last entry is the anchor here: a certificate skipped as unreadable would have left an
    // error, and the path would not be trusted.
    if (result.trusted) result.anchorName = result.chain.back().info.subjectCN();
    return result;
}

}  // namespace tavrel::x509
