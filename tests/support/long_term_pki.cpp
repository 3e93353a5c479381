/*
 * Builds a three-level certificate chain along with the running services its certificates point
 * to, then puts the signer's key in a token. It all happens in one constructor whose order
 * matters, because an address must exist before it can be written into a certificate. So the HTTP
 * server starts before the sub CA is issued, and the OCSP responder, which signs with the sub CA's
 * key, starts before the signer is issued. The parsed root ends up as the sole trust anchor.
 */
#include "support/long_term_pki.hpp"

#include <stdexcept>

#include <httplib.h>
#include <openssl/x509v3.h>

#include "pkcs11/pkcs11_token_provider.hpp"
#include "support/demo_token.hpp"
#include "x509/x509_parser.hpp"

namespace tavrel::test {

LongTermPki::LongTermPki(const std::string &tokenLabel) {
    (void)demoToken();
    pki = std::make_unique<TestPki>(dir.path() / "pki");
    // Routes are looked up when a request arrives, so entries added after the server starts are
    // served too. A path without an entry gets 404.
    http = std::make_unique<LocalHttpServer>([this](const httplib::Request &req, httplib::Response &res) {
        const auto it = routes.find(req.path);
        res.status = it == routes.end() ? 404 : 200;
        if (it != routes.end()) res.set_content(it->second, "application/octet-stream");
    });
    const auto rootKey = generateKey(KeyKind::rsa2048);
    CertSpec ca;
    ca.subject = {{"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, "Long Term Root"}};
    ca.extensions = {{"basicConstraints", "critical,CA:TRUE"},
                     {"keyUsage", "critical,keyCertSign,cRLSign"},
                     {"subjectKeyIdentifier", "hash"}};
    root = pki->issue("lt-root", ca, rootKey.get(), nullptr);

    const auto interKey = generateKey(KeyKind::p256);
    ca.subject = {{"O", V_ASN1_UTF8STRING, "Tavrel Test"}, {"CN", V_ASN1_UTF8STRING, "Long Term Sub CA"}};
    // The spec still holds the root's three extensions; these two are added only now because the
    // root was issued without them.
    ca.extensions.emplace_back("authorityKeyIdentifier", "keyid");
    ca.extensions.emplace_back("crlDistributionPoints", "URI:" + http->url("/root.crl"));
    inter = pki->issue("lt-inter", ca, interKey.get(), &root);
    routes["/root.crl"] = core::toString(makeCrl(root, root.key.get(), EVP_sha256(), {0x77}));
    routes["/inter.der"] = core::toString(inter.der);

    const auto index = dir.path() / "index.txt";
    // Serial 1001 must match leaf.serial below (bytes 0x10 0x01), or the responder would not find
    // the signer. V means valid, and the empty third field is the revocation date.
    writeFile(index, "V\t491231235959Z\t\t1001\tunknown\t/CN=Long Term Signer\n");
    ocsp = std::make_unique<OcspResponder>(dir.path(), "inter", index, inter.pemFile, inter.pemFile, inter.keyFile);

    const auto signerKey = generateKey(KeyKind::p256);
    CertSpec leaf;
    leaf.subject = {{"C", V_ASN1_PRINTABLESTRING, "TR"}, {"CN", V_ASN1_UTF8STRING, "Long Term Signer"}};
    leaf.serial = {0x10, 0x01};
    leaf.extensions = {
        {"basicConstraints", "critical,CA:FALSE"},
        {"keyUsage", "critical,digitalSignature,nonRepudiation"},
        {"authorityKeyIdentifier", "keyid"},
        {"authorityInfoAccess", "OCSP;URI:" + ocsp->url() + ",caIssuers;URI:" + http->url("/inter.der")}};
    signer = pki->issue("lt-signer", leaf, signerKey.get(), &inter);
    importToken(tokenLabel, "1234", signer.keyFile, signer.derFile);
    // The module re-reads its token list only when loaded afresh.
    pkcs11::Pkcs11TokenProvider::disposeSharedLibraries();

    auto anchor = x509::X509Parser::parse(root.der, "", {});
    if (anchor.isFailure()) throw std::runtime_error(anchor.exception().message());
    anchors = {anchor.value()};
}

}  // namespace tavrel::test
