// libFuzzer target: an XML signature document, checked end to end (parsing, references with their
// transforms, canonicalisation, signature value).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xml/xades_verifier.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        (void)tavrel::xml::XadesVerifier::verify(std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const tavrel::xml::XadesVerifyException &) {
    }
    return 0;
}
