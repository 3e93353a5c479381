// libFuzzer target: a .p7s file or a PDF signature's /Contents, and the signature checks on it.
#include <cstddef>
#include <cstdint>

#include "cms/cms_oids.hpp"
#include "cms/cms_parser.hpp"
#include "cms/cms_verifier.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    try {
        const auto parsed = cms::CmsParser::parse(core::ByteView(data, size));
        for (const auto &signer : parsed.signerInfos) {
            (void)signer.serialNumber.toHex();
            const auto hash = cms::hashAlgorithmForOid(signer.digestAlgorithmOid).value_or(core::HashAlgorithm::sha256);
            // The signer lookup, every signature algorithm and the attribute checks read outside bytes too.
            (void)cms::CmsVerifier::findSignerCertificate(signer, parsed.certificates);
            for (const auto &certificate : parsed.certificates) {
                (void)cms::CmsVerifier::verifySignerSignature(signer, hash, signer.signedAttributesDer, certificate);
                (void)cms::CmsVerifier::checkSignedAttributes(signer, parsed.encapsulatedContentType, certificate);
            }
        }
    } catch (const core::FormatError &) {
    }
    return 0;
}
