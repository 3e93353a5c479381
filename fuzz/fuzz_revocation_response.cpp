// libFuzzer target: what an OCSP responder or a CRL distribution point sends back, read for a
// fixed certificate and issuer, once while the seed answers are current and once a day later, so
// that the rules for out-of-date answers are reached too. Each reader may refuse the bytes; none
// may crash.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "revocation_fixture.hpp"
#include "x509/revocation_checker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    const core::ByteView input(data, size);
    const core::ByteView certificate(fuzz::kRevocationCertificate);
    const core::ByteView issuer(fuzz::kRevocationIssuer);
    const core::DateTime current{std::chrono::seconds{fuzz::kRevocationSeedsMadeAt + 60}};
    const core::DateTime later = current + std::chrono::hours{25};
    for (const auto now : {current, later}) {
        (void)x509::RevocationChecker::_readOcspResponse(input, certificate, issuer, now);
        (void)x509::RevocationChecker::_readCrl(input, certificate, issuer, now);
    }
    return 0;
}
