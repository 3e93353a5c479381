// libFuzzer target: certificate bytes as they come from a token, a CMS or a trust list.
#include <cstddef>
#include <cstdint>

#include "cms/cms_builder.hpp"
#include "x509/x509_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    const core::ByteView der(data, size);
    const auto info = x509::X509Parser::parse(der, "fuzz", der.first(size < 4 ? size : 4));
    if (info) {
        (void)info.value().subjectCN();
        (void)info.value().issuerCN();
    }
    // The CMS writer reads the same certificate fields by position; it may refuse, never crash.
    (void)cms::CmsBuilder::_signatureAlgorithmOid(der, core::HashAlgorithm::sha256);
    try {
        (void)cms::CmsBuilder::computeSignedAttributesDigest(der.first(size < 32 ? size : 32),
                                                             core::HashAlgorithm::sha384, der, core::DateTime{});
    } catch (const std::runtime_error &) {
    }
    return 0;
}
