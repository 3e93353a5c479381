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
            for (const auto &certificate : parsed.certificates) {
                const auto hash =
                    cms::hashAlgorithmForOid(signer.digestAlgorithmOid).value_or(core::HashAlgorithm::sha256);
                (void)cms::CmsVerifier::verifyRsaSignature(hash, signer.signature, signer.signedAttributesDer,
                                                           certificate);
                (void)cms::CmsVerifier::verifyEcdsaSignature(
                    signer.signature, cms::CmsVerifier::computeHash(signer.signedAttributesDer, hash), certificate);
            }
        }
    } catch (const cms::CmsParseException &) {
    }
    return 0;
}
