// libFuzzer target: a PDF handed in for verification, whole in memory. qpdf reads its structure,
// the form's field tree is walked for signatures, each byte range is checked against the bytes,
// and later revisions are compared with the signed ones; the document security store is read as
// verification reads it. Seeds: make_pades_seeds.py.
#include <cstddef>
#include <cstdint>

#include "pdf/dss_reader.hpp"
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
    try {
        // The store's items are bounded whatever their streams claim.
        const auto store = pdf::DssReader::read(pdf);
        std::size_t items = store.all.certificates.size() + store.all.ocspResponses.size() + store.all.crls.size();
        for (const auto &[key, entry] : store.bySignature) {
            items += entry.certificates.size() + entry.ocspResponses.size() + entry.crls.size();
        }
        if (items > pdf::DssReader::maxItems) __builtin_trap();
        for (const auto &item : store.all.certificates) {
            if (item.size() > pdf::DssReader::maxItemBytes) __builtin_trap();
        }
    } catch (const core::FormatError &) {
    }
    return 0;
}
