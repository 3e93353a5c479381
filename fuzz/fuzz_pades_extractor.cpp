// libFuzzer target: a PDF handed in for verification, whole in memory; with bytes after the signed
// revision, qpdf reads both revisions. Seeds: make_pades_seeds.py.
#include <cstddef>
#include <cstdint>

#include "pdf/pades_extractor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    const core::ByteView pdf(data, size);
    (void)pdf::PadesExtractor::looksLikePdf(pdf);
    try {
        const auto found = pdf::PadesExtractor::extract(pdf);
        // What comes back lies inside the input: the CMS within the gap, the content the rest.
        if (found.cms.size() > size || found.signedContent.size() > size) __builtin_trap();
    } catch (const pdf::PadesExtractException &) {
    }
    return 0;
}
