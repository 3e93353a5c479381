// A PKI whose validation data must be fetched, as a long-term signature meets it: a root that
// publishes its CRL over HTTP, an intermediate published only at its caIssuers address, and a
// signer whose status the intermediate's OCSP responder (`openssl ocsp`) gives. The signer's key
// is imported into a SoftHSM2 token of its own beside the demo token. Used by the long-term
// signing tests and by the benchmark that measures long-term signing against live responders.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/models.hpp"
#include "support/local_servers.hpp"
#include "support/test_pki.hpp"
#include "support/test_support.hpp"

namespace tavrel::test {

class LongTermPki {
public:
    // Makes the certificates, starts the HTTP server and the responder and imports the signer
    // into a token called `tokenLabel` (PIN "1234").
    explicit LongTermPki(const std::string &tokenLabel = "Tavrel Long Term");

    TempDir dir;
    std::unique_ptr<TestPki> pki;
    TestCert root, inter, signer;
    // What the HTTP server answers, by path ("/root.crl", "/inter.der"); a test may change it.
    std::map<std::string, std::string> routes;
    std::unique_ptr<LocalHttpServer> http;
    std::unique_ptr<OcspResponder> ocsp;
    std::vector<core::CertificateInfo> anchors;  // the root
};

}  // namespace tavrel::test
