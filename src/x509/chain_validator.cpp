#include "x509/chain_validator.hpp"

#include <set>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "asn1/openssl_util.hpp"
#include "x509/signature_policy.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::x509 {
namespace {

const std::string kTrustedStoreToken = "trusted-store";

}  // namespace

std::optional<core::HashAlgorithm> ChainValidator::_hashAlgFromSigOid(const std::string &oid) {
    if (oid == "1.2.840.113549.1.1.11" || oid == "1.2.840.10045.4.3.2") return core::HashAlgorithm::sha256;
    if (oid == "1.2.840.113549.1.1.12" || oid == "1.2.840.10045.4.3.3") return core::HashAlgorithm::sha384;
    if (oid == "1.2.840.113549.1.1.13" || oid == "1.2.840.10045.4.3.4") return core::HashAlgorithm::sha512;
    return std::nullopt;
}

ChainBuildResult ChainValidator::buildChain(const std::vector<core::Bytes> &intermediates, core::ByteView signer,
                                            const std::vector<core::CertificateInfo> &trusted) {
    ChainBuildResult result;

    // Intermediates that cannot be read are passed over; parse each once, in the given order.
    std::vector<CertWithDer> candidates;
    for (const auto &der : intermediates) {
        auto parsed = X509Parser::parse(der, kTrustedStoreToken, {});
        if (parsed) candidates.push_back({std::move(parsed).value(), der});
    }

    std::set<std::string> seen;
    core::Bytes currentDer(signer.begin(), signer.end());
    std::optional<core::CertificateInfo> preParsed;
    while (true) {
        core::CertificateInfo current;
        if (preParsed) {
            current = std::move(*preParsed);
            preParsed.reset();
        } else {
            auto parsed = X509Parser::parse(currentDer, kTrustedStoreToken, {});
            if (!parsed) {
                result.warnings.push_back("Chain parse error: " + parsed.exception().message());
                break;
            }
            current = std::move(parsed).value();
        }
        if (!seen.insert(current.thumbprint).second) {
            result.warnings.push_back("Loop detected at " + current.thumbprint + ".");
            break;
        }
        result.chain.push_back({current, currentDer});

        if (current.issuer == current.subject) {
            result.complete = true;
            break;
        }
        const core::CertificateInfo *anchor = nullptr;
        for (const auto &t : trusted) {
            if (t.subject == current.issuer) {
                anchor = &t;
                break;
            }
        }
        if (anchor) {
            result.chain.push_back({*anchor, anchor->derBytes});
            result.complete = true;
            result.trusted = true;
            result.anchorName = anchor->subjectCN();
            return result;
        }
        const CertWithDer *next = nullptr;
        for (const auto &c : candidates) {
            if (c.info.subject == current.issuer) {
                next = &c;
                break;
            }
        }
        if (!next) {
            result.warnings.push_back("Issuer not found for: " + current.subject);
            break;
        }
        currentDer = next->der;
        preParsed = next->info;
    }

    // A path that stopped at a certificate which is itself an anchor (a self-signed root, or a
    // CA whose own issuer we do not have) still ends in trust.
    if (!result.chain.empty()) {
        const auto &last = result.chain.back().info;
        for (const auto &t : trusted) {
            if (t.thumbprint == last.thumbprint) {
                result.trusted = true;
                result.complete = true;
                result.anchorName = t.subjectCN();
                break;
            }
        }
    }
    return result;
}

std::vector<bool> ChainValidator::verifyChainSignatures(const std::vector<CertWithDer> &chain) {
    std::vector<bool> links;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        links.push_back(verifyIssuerSignature(chain[i].der, chain[i + 1].der));
    }
    return links;
}

bool ChainValidator::verifyIssuerSignature(core::ByteView certificate, core::ByteView issuer) {
    const auto cert = parseX509(certificate);
    const auto issuerCert = parseX509(issuer);
    if (!cert || !issuerCert) return false;
    if (!acceptedSignatureAlgorithm(X509_get0_tbs_sigalg(cert.get()))) return false;
    EVP_PKEY *key = X509_get0_pubkey(issuerCert.get());
    if (!key) {
        ERR_clear_error();
        return false;
    }
    const bool ok = X509_verify(cert.get(), key) == 1;
    if (!ok) ERR_clear_error();
    return ok;
}

}  // namespace tavrel::x509
