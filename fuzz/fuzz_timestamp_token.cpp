// libFuzzer target: an RFC 3161 timestamp token as a signature's unsigned attribute, an XAdES
// EncapsulatedTimeStamp or a PDF document timestamp carries it, through every check the token
// makes on its own.
#include <cstddef>
#include <cstdint>

#include "cms/timestamp_verifier.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    const auto token = cms::TimestampVerifier::read(core::ByteView(data, size));
    // The imprint comparison reads what the token declared.
    (void)cms::TimestampVerifier::covers(token, token.imprint);
    return 0;
}
