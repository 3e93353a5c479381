// libFuzzer target: what a timestamp server sends back, read for one fixed request, with and
// without certificates handed in for a token that carries none. The reader may refuse the bytes;
// it may not crash.
#include <cstddef>
#include <cstdint>

#include "tsa_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    static const auto sent = fuzz::tsaFuzzRequest();
    const core::ByteView input(data, size);
    (void)net::TsaClient::readResponse(input, sent);
    // A certificate that names no signer: the search goes through the list and finds nothing.
    (void)net::TsaClient::readResponse(input, sent, [] { return std::vector<core::CertificateInfo>(2); });
    return 0;
}
