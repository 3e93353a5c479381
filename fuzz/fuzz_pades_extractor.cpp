// libFuzzer target: a PDF handed in for verification, whole in memory. qpdf reads its structure,
// the form's field tree is walked for signatures, each byte range is checked against the bytes,
// and later revisions are compared with the signed ones. Seeds: make_pades_seeds.py.
#include <cstddef>
#include <cstdint>

#include "pdf/pades_extractor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    const core::ByteView pdf(data, size);
    (void)pdf::PadesExtractor::looksLikePdf(pdf);
    try {
        for (const auto &found : pdf::PadesExtractor::extractAll(pdf)) {
            // What comes back lies inside the input: the CMS within the gap, the content the rest;
            // a signature with errors carries no content, one without names a revision.
            if (found.cms.size() > size || found.signedContent.size() > size) __builtin_trap();
            if (!found.errors.empty() && !found.signedContent.empty()) __builtin_trap();
            if (found.errors.empty() && (found.revision < 1 || found.revision > found.revisionCount)) __builtin_trap();
        }
    } catch (const core::FormatError &) {
    }
    return 0;
}
