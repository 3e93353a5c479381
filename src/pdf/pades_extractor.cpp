// The implementation of what pades_extractor.hpp declares;
// it may use core, crypto, asn1, platform and qpdf.
#include "pdf/pades_extractor.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "asn1/der_reader.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "pdf/pdf_source.hpp"
#include "pdf/pdf_syntax.hpp"
#include "pdf/revision_comparison.hpp"
#include "pdf/revisions.hpp"
#include "pdf/signature_fields.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t digestChunk = 1 << 20;
constexpr std::string_view noSignatureMessage = "The PDF contains no signature.";
constexpr std::string_view unreadableMessage = "The structure of the PDF cannot be read.";

[[noreturn]] void fail(std::string message) {
    throw core::FormatError(std::move(message));
}

int hexValue(std::uint8_t c) {
    return crypto::hexDigitValue(static_cast<char>(c));
}

std::string rangeText(const std::array<std::uint64_t, 4> &r) {
    std::string text = "[";
    for (std::size_t i = 0; i < r.size(); ++i) text += (i ? ", " : "") + std::to_string(r[i]);
    return text + "]";
}

bool exceeds(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset > size || length > size - offset;
}

void checkWithinFile(const std::array<std::uint64_t, 4> &r, std::uint64_t size) {
    if (exceeds(r[0], r[1], size) || exceeds(r[2], r[3], size)) {
        fail("ByteRange exceeds PDF length (file=" + std::to_string(size) + ", range=" + rangeText(r) + ").");
    }
}

// The checks that make the byte ranges safe to use: bounds first, then the shape of the gap.
void checkRanges(const std::array<std::uint64_t, 4> &r, std::uint64_t size) {
    checkWithinFile(r, size);
    const auto [a, b, c, d] = r;
    if (a != 0) fail("The signed byte range does not start at the beginning of the file.");
    if (b > c) fail("The signed byte ranges overlap.");
    if (c - b > PadesExtractor::maxGapLength) fail("The gap between the signed byte ranges is too large.");
}

constexpr const char *incompleteElement = "The /Contents hex string does not start with a complete DER element.";
// The first element of the /Contents bytes: the placeholder's zero padding after it is dropped
// by the length its header announces.
core::Bytes firstElement(core::ByteView bytes) {
    try {
        return asn1::firstElementAsDer(bytes);
    } catch (const asn1::DerError &) {
        fail(incompleteElement);
    }
}

// The "<hex>" string that fills the gap, decoded; the gap must hold nothing else.
core::Bytes readGap(Source &source, std::uint64_t gapStart, std::uint64_t gapEnd) {
    std::vector<std::uint8_t> scratch;
    const auto gap = source.view(gapStart, static_cast<std::size_t>(gapEnd - gapStart), scratch);
    // The first "<hex>" string in the gap, if any.
    std::size_t open = 0;
    std::size_t close = 0;
    for (std::size_t i = 0; i < gap.size(); ++i) {
        if (gap[i] != '<') continue;
        std::size_t j = i + 1;
        while (j < gap.size() && hexValue(gap[j]) >= 0) ++j;
        if (j > i + 1 && j < gap.size() && gap[j] == '>') {
            open = i;
            close = j;
            break;
        }
    }
    if (close == 0) fail("No /Contents <...> hex string found after /ByteRange.");
    if (open != 0 || close + 1 != gap.size()) {
        fail("The signed byte ranges leave out more than the /Contents hex string.");
    }
    // A last odd digit counts as followed by a zero, as every PDF reader (qpdf too) reads it.
    const auto hex = gap.subspan(1, close - 1);
    core::Bytes bytes((hex.size() + 1) / 2);
    for (std::size_t i = 0; i < hex.size(); ++i) {
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] | hexValue(hex[i]) << (i % 2 ? 0 : 4));
    }
    return bytes;
}

std::string nameWithoutSlash(QPDFObjectHandle h) {
    if (!h.isName()) return {};
    auto name = h.getName();
    return name.starts_with("/") ? name.substr(1) : name;
}

// Where the signature dictionary is stored: its byte range can only leave out its /Contents when
// it lies in the file as it is written, not compressed in an object stream. Gives the offset of
// the object that holds it, for ordering.
std::uint64_t storedOffset(FoundSignature s, const std::map<QPDFObjGen, QPDFXRefEntry> &xref) {
    auto holder = s.value.isIndirect() ? s.value : s.field;
    if (!holder.isIndirect()) fail("The signature dictionary is not stored as an object of its own.");
    auto at = xref.find(holder.getObjGen());
    if (at == xref.end() || at->second.getType() != 1) {
        fail("The signature dictionary is stored compressed, where no byte range can leave out its /Contents.");
    }
    return static_cast<std::uint64_t>(at->second.getOffset());
}

struct Examined {
    PadesExtractedSignature signature;
    std::uint64_t storedAt = 0;
    std::uint64_t signedEnd = 0;  // when the signature has no errors
};

// Reads one signature from its own dictionary and checks its byte range against the file.
// The certificates of an adbe.x509.rsa_sha1 signature: /Cert, one string or an array of them, the
// signer's first.
std::vector<core::Bytes> certificatesOf(QPDFObjectHandle dictionary) {
    std::vector<core::Bytes> out;
    auto cert = dictionary.getKey("/Cert");
    if (cert.isString()) out.push_back(core::toBytes(cert.getStringValue()));
    if (cert.isArray()) {
        for (int i = 0; i < cert.getArrayNItems(); ++i) {
            auto item = cert.getArrayItem(i);
            if (item.isString()) out.push_back(core::toBytes(item.getStringValue()));
        }
    }
    return out;
}

Examined examine(Source &source, FoundSignature found, const std::map<QPDFObjGen, QPDFXRefEntry> &xref,
                 const Revisions &revisions, bool encrypted) {
    Examined e;
    auto &s = e.signature;
    s.fieldName = found.fieldName;
    s.revisionCount = revisions.count();
    try {
        s.subFilter = nameWithoutSlash(found.value.getKey("/SubFilter"));
        s.documentTimestamp =
            s.subFilter == "ETSI.RFC3161" || nameWithoutSlash(found.value.getKey("/Type")) == "DocTimeStamp";
        e.storedAt = storedOffset(found, xref);

        auto range = found.value.getKey("/ByteRange");
        if (!range.isArray() || range.getArrayNItems() != 4) {
            fail("The signature dictionary has no /ByteRange of four numbers.");
        }
        for (int i = 0; i < 4; ++i) {
            auto n = range.getArrayItem(i);
            if (!n.isInteger() || n.getIntValue() < 0)
                fail("The signature dictionary has no /ByteRange of four numbers.");
            s.byteRange[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(n.getIntValue());
        }
        auto contents = found.value.getKey("/Contents");
        if (!contents.isString()) fail("The signature dictionary has no /Contents string.");

        checkRanges(s.byteRange, source.size());
        const auto [a, b, c, d] = s.byteRange;
        const auto bytes = readGap(source, a + b, c);
        // The gap must be this dictionary's own /Contents, not another hex string elsewhere. A
        // signature's /Contents is never encrypted, but the reader decrypts every string of an
        // encrypted document: there the place alone tells.
        if (contents.getParsedOffset() != static_cast<qpdf_offset_t>(b) ||
            (!encrypted && core::toBytes(contents.getStringValue()) != bytes)) {
            fail("The hex string left out of the signed byte ranges is not this signature's /Contents.");
        }
        if (bytes.size() < 2 || bytes[0] == 0) fail("The /Contents hex string holds no signature.");
        s.cms = firstElement(bytes);
        if (s.subFilter == "adbe.x509.rsa_sha1") s.certificates = certificatesOf(found.value);

        const auto signedEnd = c + d;
        const auto section = startxrefAtEnd(source, signedEnd);
        s.revision = section ? revisions.revisionOf(*section) : 0;
        if (s.revision == 0) fail("The signed byte range does not end at the end of a document revision.");
        e.signedEnd = signedEnd;
    } catch (const core::FormatError &error) {
        s.errors.push_back(error.what());
    } catch (const std::exception &) {
        s.errors.push_back("The signature dictionary cannot be read.");
    }
    return e;
}

// Whether the bytes after the signed revision are only the rest of its end of line.
bool onlyLineEnd(Source &source, std::uint64_t end) {
    const auto rest = source.size() - end;
    if (rest > 2) return false;
    std::vector<std::uint8_t> scratch;
    const auto view = source.view(end, static_cast<std::size_t>(rest), scratch);
    return std::all_of(view.begin(), view.end(), [](auto c) { return c == '\r' || c == '\n'; });
}

// What the revisions after a signed one do to it.
struct LaterRevisions {
    bool changed = true;
    std::vector<std::string> warnings{std::string(PadesExtractor::changedWarning)};
};

LaterRevisions compareLaterRevisions(Source &source, QPDF &wholePdf, std::uint64_t signedEnd) {
    LaterRevisions later;
    try {
        auto signedPdf = openWithQpdf(source, signedEnd);
        RevisionComparison comparison(*signedPdf, wholePdf);
        if (comparison.onlyAddsSignatures()) return {false, {std::string(PadesExtractor::laterSignaturesWarning)}};
    } catch (const RevisionComparison::LimitExceeded &limit) {
        later.warnings.emplace_back(limit.what());
    } catch (const std::exception &) {
        // What cannot be read cannot be shown to be harmless.
    }
    return later;
}

std::vector<PadesExtractedSignature> extractAllFrom(Source &source) {
    std::unique_ptr<QPDF> pdf;
    std::vector<FoundSignature> found;
    // A file that only qpdf's repairs can read (truncated, or with a broken last update) still
    // has its signatures reported, each with what is wrong with it; but no later revision of it
    // can be shown to be harmless.
    bool repaired = false;
    for (bool repair : {false, true}) {
        try {
            pdf = openWithQpdf(source, source.size(), repair);
            found = signatureFields(*pdf);
            repaired = repair;
            break;
        } catch (const std::exception &) {
            if (repair) fail(std::string(unreadableMessage));
        }
    }
    if (found.empty()) fail(std::string(noSignatureMessage));

    const Revisions revisions(source, *pdf);
    const auto xref = pdf->getXRefTable();
    std::vector<Examined> examined;
    const bool encrypted = pdf->isEncrypted();
    for (const auto &f : found) examined.push_back(examine(source, f, xref, revisions, encrypted));
    // Newest first: a later revision stores its signature dictionary further into the file.
    std::stable_sort(examined.begin(), examined.end(),
                     [](const Examined &x, const Examined &y) { return x.storedAt > y.storedAt; });

    std::map<std::uint64_t, LaterRevisions> laterAfter;  // by the end of the signed part
    std::vector<PadesExtractedSignature> result;
    for (auto &e : examined) {
        auto &s = e.signature;
        if (s.errors.empty()) {
            s.coversWholeDocument = e.signedEnd == source.size() || onlyLineEnd(source, e.signedEnd);
            if (!s.coversWholeDocument) {
                auto at = laterAfter.find(e.signedEnd);
                if (at == laterAfter.end()) {
                    auto later = repaired ? LaterRevisions{} : compareLaterRevisions(source, *pdf, e.signedEnd);
                    at = laterAfter.emplace(e.signedEnd, std::move(later)).first;
                }
                s.warnings.insert(s.warnings.end(), at->second.warnings.begin(), at->second.warnings.end());
                s.changedAfterSigning = at->second.changed;
            }
        }
        result.push_back(std::move(s));
    }
    return result;
}

// The newest signature, for the callers that verify one.
PadesExtractedSignature newest(std::vector<PadesExtractedSignature> all) {
    auto &s = all.front();
    if (!s.errors.empty()) fail(s.errors.front());
    return std::move(s);
}

}  // namespace

bool PadesExtractor::looksLikePdf(core::ByteView bytes) {
    return bytes.size() > 3 && core::toString(bytes.first(4)) == "%PDF";
}

std::vector<PadesExtractedSignature> PadesExtractor::extractAll(core::ByteView pdf) {
    MemorySource source(pdf);
    auto all = extractAllFrom(source);
    for (auto &s : all) {
        if (!s.errors.empty()) continue;
        const auto [a, b, c, d] = s.byteRange;
        const auto first = pdf.subspan(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
        const auto second = pdf.subspan(static_cast<std::size_t>(c), static_cast<std::size_t>(d));
        s.signedContent.reserve(static_cast<std::size_t>(b + d));
        s.signedContent.insert(s.signedContent.end(), first.begin(), first.end());
        s.signedContent.insert(s.signedContent.end(), second.begin(), second.end());
    }
    return all;
}

std::vector<PadesExtractedSignature> PadesExtractor::extractAllFile(const fs::path &pdf) {
    FileSource source(pdf);
    return extractAllFrom(source);
}

std::vector<core::Bytes> PadesExtractor::digestSignedContents(const fs::path &pdf,
                                                              const std::vector<DigestRequest> &requests) {
    FileSource source(pdf);
    std::uint64_t end = 0;
    for (const auto &r : requests) {
        checkWithinFile(r.byteRange, source.size());
        // One forward pass feeds each hasher its first range before its second.
        if (r.byteRange[0] + r.byteRange[1] > r.byteRange[2]) fail("The signed byte ranges overlap.");
        end = std::max(end, r.byteRange[2] + r.byteRange[3]);
    }
    // The signatures of one file all sign it from its first byte, most of it alike: the ranges of
    // one algorithm share one hasher up to the first gap among them, and each takes a copy where
    // its own first range ends. Hashing the file once serves every signature.
    struct Shared {
        crypto::Hasher hasher;
        std::vector<std::size_t> bySplit;  // requests in the order of the end of their first range
        std::size_t next = 0;              // the first not yet split off
    };
    std::map<crypto::Digest, Shared> shared;
    std::vector<std::optional<crypto::Hasher>> own(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].byteRange[0] != 0) {
            own[i].emplace(requests[i].hash);  // hashes both of its ranges alone
            continue;
        }
        shared.try_emplace(requests[i].hash, Shared{crypto::Hasher(requests[i].hash), {}, 0})
            .first->second.bySplit.push_back(i);
    }
    for (auto &[hash, group] : shared) {
        std::stable_sort(group.bySplit.begin(), group.bySplit.end(),
                         [&](auto x, auto y) { return requests[x].byteRange[1] < requests[y].byteRange[1]; });
    }

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(end, digestChunk)));
    auto feed = [&](crypto::Hasher &hasher, std::uint64_t offset, std::uint64_t from, std::uint64_t to) {
        if (from < to) {
            hasher.update(core::ByteView(buffer.data() + (from - offset), static_cast<std::size_t>(to - from)));
        }
    };
    for (std::uint64_t offset = 0; offset < end;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, buffer.size()));
        const auto n = source.readNext(buffer.data(), wanted);
        if (n == 0) fail("Cannot read the PDF file.");
        const auto chunkEnd = offset + n;
        for (auto &[hash, group] : shared) {
            auto position = offset;
            while (group.next < group.bySplit.size()) {
                const auto i = group.bySplit[group.next];
                const auto split = requests[i].byteRange[1];
                feed(group.hasher, offset, position, std::min(split, chunkEnd));
                if (split > chunkEnd) break;
                position = std::max(position, split);
                own[i].emplace(group.hasher.copy());
                ++group.next;
            }
        }
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (!own[i]) continue;
            const auto [a, b, c, d] = requests[i].byteRange;
            if (a != 0) feed(*own[i], offset, std::max(offset, a), std::min(chunkEnd, a + b));
            feed(*own[i], offset, std::max(offset, c), std::min(chunkEnd, c + d));
        }
        offset = chunkEnd;
    }
    for (auto &[hash, group] : shared) {  // ranges that end where the file's reading did not start
        for (; group.next < group.bySplit.size(); ++group.next)
            own[group.bySplit[group.next]].emplace(group.hasher.copy());
    }
    std::vector<core::Bytes> digests;
    for (auto &h : own) digests.push_back(h->finish());
    return digests;
}

PadesExtractedSignature PadesExtractor::extract(core::ByteView pdf) {
    return newest(extractAll(pdf));
}

PadesExtractedSignature PadesExtractor::extractFile(const fs::path &pdf) {
    return newest(extractAllFile(pdf));
}

core::Bytes PadesExtractor::digestSignedContent(const fs::path &pdf, const std::array<std::uint64_t, 4> &byteRange,
                                                crypto::Digest hash) {
    return digestSignedContents(pdf, {DigestRequest{byteRange, hash}}).front();
}

}  // namespace tavrel::pdf
