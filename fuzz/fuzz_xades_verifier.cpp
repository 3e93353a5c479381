// libFuzzer target: an XML signature document, every signature in it checked end to end (parsing,
// identifiers, references with their transforms, canonicalisation, signature values, signing
// certificates, issuer names and what each signature covers).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xml/xades_verifier.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        (void)tavrel::xml::XadesVerifier::verifyAll(std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const tavrel::core::FormatError &) {
    }
    return 0;
}
