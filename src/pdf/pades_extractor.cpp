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

#include "core/hasher.hpp"
#include "pdf/pdf_source.hpp"
#include "pdf/revision_comparison.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t digestChunk = 1 << 20;
// How far before the end of a revision its "startxref" may be looked for.
constexpr std::size_t startxrefWindow = 1024;
// Bounds for crafted files: field trees deeper or larger, or more cross-reference sections, than
// any real document has.
constexpr int maxFieldDepth = 32;
constexpr std::size_t maxFieldNodes = 100000;
constexpr std::size_t maxSections = 100000;
constexpr std::string_view noSignatureMessage = "The PDF contains no signature.";
constexpr std::string_view unreadableMessage = "The structure of the PDF cannot be read.";

[[noreturn]] void fail(std::string message) {
    throw core::FormatError(std::move(message));
}

bool isPdfSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\0';
}
bool isDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}
int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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
constexpr int maxNesting = 64;

struct Element {
    std::size_t header = 0;  // tag and length octets
    std::size_t end = 0;     // one past the element, end-of-contents octets included
    bool constructed = false;
    bool indefinite = false;  // here or anywhere below
};

// The element at `at`. Definite lengths, and the indefinite lengths of BER that some signers
// (NSS among them) write: those run to the end-of-contents octets after their last child.
Element readElement(core::ByteView bytes, std::size_t at, int depth) {
    if (depth > maxNesting) fail(incompleteElement);
    Element e;
    std::size_t i = at;
    if (i >= bytes.size()) fail(incompleteElement);
    e.constructed = (bytes[i] & 0x20) != 0;
    if ((bytes[i++] & 0x1F) == 0x1F) {
        while (i < bytes.size() && (bytes[i] & 0x80)) ++i;
        ++i;
    }
    if (i >= bytes.size()) fail(incompleteElement);
    const std::uint8_t first = bytes[i++];
    if (first == 0x80) {
        if (!e.constructed) fail(incompleteElement);
        e.indefinite = true;
        e.header = i - at;
        while (true) {
            if (i + 1 < bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0) {
                e.end = i + 2;
                return e;
            }
            i = readElement(bytes, i, depth + 1).end;
        }
    }
    std::uint64_t length = first;
    if (first > 0x80) {
        const std::size_t count = first & 0x7F;
        if (count > 8 || bytes.size() - i < count) fail(incompleteElement);
        length = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (length > (UINT64_MAX >> 8)) fail(incompleteElement);
            length = length << 8 | bytes[i++];
        }
    }
    if (length > bytes.size() - i) fail(incompleteElement);
    e.header = i - at;
    e.end = i + static_cast<std::size_t>(length);
    if (e.constructed) {
        // Only to learn whether an indefinite length hides below.
        for (std::size_t child = i; child < e.end;) {
            const auto c = readElement(bytes.first(e.end), child, depth + 1);
            e.indefinite = e.indefinite || c.indefinite;
            child = c.end;
        }
    }
    return e;
}

void appendLength(core::Bytes &out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t octets[sizeof(std::size_t)];
    std::size_t n = 0;
    for (auto l = length; l != 0; l >>= 8) octets[n++] = static_cast<std::uint8_t>(l);
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
    while (n > 0) out.push_back(octets[--n]);
}

// The element with every indefinite length replaced by the definite one; the content octets
// are kept as they are.
void appendDefinite(core::ByteView bytes, std::size_t at, core::Bytes &out, int depth) {
    const auto e = readElement(bytes, at, depth);
    if (!e.indefinite) {
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(e.end));
        return;
    }
    std::size_t tagLength = 1;
    if ((bytes[at] & 0x1F) == 0x1F) {
        while (bytes[at + tagLength] & 0x80) ++tagLength;
        ++tagLength;
    }
    core::Bytes content;
    const std::size_t contentEnd = bytes[at + tagLength] == 0x80 ? e.end - 2 : e.end;
    for (std::size_t child = at + e.header; child < contentEnd;) {
        const auto c = readElement(bytes, child, depth + 1);
        appendDefinite(bytes, child, content, depth + 1);
        child = c.end;
    }
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + tagLength));
    appendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

// The first element of the /Contents bytes: the placeholder's zero padding after it is dropped
// by the length its header announces.
core::Bytes firstElement(core::ByteView bytes) {
    const auto e = readElement(bytes, 0, 0);
    if (!e.indefinite) return core::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(e.end));
    core::Bytes der;
    appendDefinite(bytes, 0, der, 0);
    return der;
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

// The offset that the startxref right before `end` names, when `end` is the end of a revision:
// "startxref", the offset, "%%EOF" and at most one end of line.
std::optional<std::uint64_t> startxrefAtEnd(Source &source, std::uint64_t end) {
    std::vector<std::uint8_t> scratch;
    const auto lookBack = std::min<std::uint64_t>(end, startxrefWindow);
    const auto tail = core::toString(source.view(end - lookBack, static_cast<std::size_t>(lookBack), scratch));
    std::string_view text = tail;
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with("\n") || text.ends_with("\r")) {
        text.remove_suffix(1);
    }
    if (!text.ends_with("%%EOF")) return std::nullopt;
    text.remove_suffix(5);
    while (!text.empty() && isPdfSpace(static_cast<std::uint8_t>(text.back()))) text.remove_suffix(1);
    std::size_t digits = text.size();
    while (digits > 0 && isDigit(static_cast<std::uint8_t>(text[digits - 1]))) --digits;
    if (digits == text.size() || text.size() - digits > 18) return std::nullopt;
    const auto offset = std::stoull(std::string(text.substr(digits)));
    text = text.substr(0, digits);
    while (!text.empty() && isPdfSpace(static_cast<std::uint8_t>(text.back()))) text.remove_suffix(1);
    if (!text.ends_with("startxref")) return std::nullopt;
    return offset;
}

// The last "startxref" offset near the end of the source, found as leniently as qpdf finds it.
std::optional<std::uint64_t> lastStartxref(Source &source) {
    std::vector<std::uint8_t> scratch;
    const auto lookBack = std::min<std::uint64_t>(source.size(), startxrefWindow);
    const auto tail =
        core::toString(source.view(source.size() - lookBack, static_cast<std::size_t>(lookBack), scratch));
    const auto at = tail.rfind("startxref");
    if (at == std::string::npos) return std::nullopt;
    std::size_t i = at + 9;
    while (i < tail.size() && isPdfSpace(static_cast<std::uint8_t>(tail[i]))) ++i;
    const auto start = i;
    while (i < tail.size() && isDigit(static_cast<std::uint8_t>(tail[i])) && i - start < 18) ++i;
    if (i == start) return std::nullopt;
    return std::stoull(tail.substr(start, i - start));
}

// The file's revisions, from its chain of cross-reference sections (startxref, then /Prev).
class Revisions {
public:
    Revisions(Source &source, QPDF &pdf) {
        std::set<std::uint64_t> seen;
        auto section = lastStartxref(source);
        try {
            while (section && seen.insert(*section).second && sections_.size() < maxSections) {
                sections_.push_back(*section);
                section = previousSection(source, pdf, *section);
            }
        } catch (const std::exception &) {
            // The sections read so far stand; qpdf has opened the file, so its chain is readable.
        }
        // A linearized file's first-page section points forward to its main one: both belong to
        // the first revision. Otherwise every section is a revision of its own.
        for (std::size_t i = 0; i < sections_.size(); ++i) {
            if (i > 0 && sections_[i] > sections_[i - 1]) {
                groupOf_[sections_[i]] = groupOf_[sections_[i - 1]];
                groupEnds_[groupOf_[sections_[i]]] = sections_[i];
                continue;
            }
            groupOf_[sections_[i]] = groupEnds_.size();
            groupEnds_.push_back(sections_[i]);
        }
    }

    int count() const { return static_cast<int>(groupEnds_.size()); }

    // 1-based index, in file order, of the revision that holds the section; 0 when none does.
    int revisionOf(std::uint64_t section) const {
        auto at = groupOf_.find(section);
        if (at == groupOf_.end()) return 0;
        const auto end = groupEnds_[at->second];
        return static_cast<int>(std::count_if(groupEnds_.begin(), groupEnds_.end(), [&](auto e) { return e <= end; }));
    }

private:
    // The /Prev of the section at `offset`: a classic table's trailer, or a cross-reference
    // stream's dictionary. The table itself is passed over, not read.
    static std::optional<std::uint64_t> previousSection(Source &source, QPDF &pdf, std::uint64_t offset) {
        std::vector<std::uint8_t> scratch;
        auto head = core::toString(source.view(offset, 64, scratch));
        std::size_t i = 0;
        while (i < head.size() && isPdfSpace(static_cast<std::uint8_t>(head[i]))) ++i;
        std::uint64_t dictionaryAt = 0;
        if (head.compare(i, 4, "xref") == 0) {
            const auto trailer = findForward(source, offset + i, "trailer");
            if (!trailer) return std::nullopt;
            dictionaryAt = *trailer + 7;
        } else {
            const auto obj = head.find("obj", i);
            if (obj == std::string::npos) return std::nullopt;
            dictionaryAt = offset + obj + 3;
        }
        auto input = std::make_shared<QpdfInput>(source, source.size());
        input->seek(static_cast<qpdf_offset_t>(dictionaryAt), SEEK_SET);
        QPDFTokenizer tokenizer;
        bool empty = false;
        auto dictionary = QPDFObjectHandle::parse(input, "cross-reference section", tokenizer, empty, nullptr, &pdf);
        if (!dictionary.isDictionary()) return std::nullopt;
        auto prev = dictionary.getKey("/Prev");
        if (!prev.isInteger() || prev.getIntValue() < 0) return std::nullopt;
        return static_cast<std::uint64_t>(prev.getIntValue());
    }

    // A classic table holds only digits, "n", "f" and white space before its trailer, so the first
    // "trailer" after it is the one; reading it costs the table's size, not the file's.
    static std::optional<std::uint64_t> findForward(Source &source, std::uint64_t from, std::string_view word) {
        std::vector<std::uint8_t> scratch;
        constexpr std::size_t window = 1 << 16;
        for (auto offset = from; offset < source.size(); offset += window - word.size()) {
            const auto text = core::toString(source.view(offset, window, scratch));
            const auto at = text.find(word);
            if (at != std::string::npos) return offset + at;
            if (text.size() < window) break;
        }
        return std::nullopt;
    }

    std::vector<std::uint64_t> sections_;  // newest first
    std::map<std::uint64_t, std::size_t> groupOf_;
    std::vector<std::uint64_t> groupEnds_;  // per revision, its highest section offset
};

// A signature field's value found in the form, with the full name of its field.
struct FoundSignature {
    std::string fieldName;
    QPDFObjectHandle field;
    QPDFObjectHandle value;
};

// A field's full name and type as a reader takes them: the partial names and the first /FT up
// the field's /Parent chain, whatever path through /Kids led to it.
std::pair<std::string, std::string> nameAndType(QPDFObjectHandle field) {
    std::string name;
    std::string type;
    std::set<QPDFObjGen> seen;
    for (int depth = 0; field.isDictionary() && depth <= maxFieldDepth; ++depth) {
        if (field.isIndirect() && !seen.insert(field.getObjGen()).second) break;
        if (auto t = field.getKey("/T"); t.isString() && !t.getUTF8Value().empty()) {
            name = name.empty() ? t.getUTF8Value() : t.getUTF8Value() + "." + name;
        }
        if (auto ft = field.getKey("/FT"); type.empty() && ft.isName()) type = ft.getName();
        field = field.getKey("/Parent");
    }
    return {name, type};
}

// The signed signature fields of the form, in the order of its field tree. The tree is walked
// with a list of its own, not by recursion, and each field visited once, so that a crafted tree
// (a cycle, a depth of thousands) costs bounded time and stack.
std::vector<FoundSignature> signatureFields(QPDF &pdf) {
    std::vector<FoundSignature> found;
    auto form = pdf.getRoot().getKey("/AcroForm");
    auto fields = form.isDictionary() ? form.getKey("/Fields") : QPDFObjectHandle::newNull();
    if (!fields.isArray()) return found;
    std::vector<std::pair<QPDFObjectHandle, int>> pending;  // field, depth
    auto push = [&](QPDFObjectHandle list, int depth) {
        const auto items = list.getArrayAsVector();
        for (auto it = items.rbegin(); it != items.rend(); ++it) pending.emplace_back(*it, depth);
    };
    push(fields, 0);
    std::set<QPDFObjGen> seen, values;
    std::size_t visited = 0;
    while (!pending.empty() && visited++ < maxFieldNodes) {
        auto [field, depth] = pending.back();
        pending.pop_back();
        if (!field.isDictionary() || depth > maxFieldDepth) continue;
        if (field.isIndirect() && !seen.insert(field.getObjGen()).second) continue;
        auto value = field.getKey("/V");
        if (value.isDictionary()) {
            auto [name, type] = nameAndType(field);
            // Two fields sharing one signature dictionary hold one signature.
            if (type == "/Sig" && (!value.isIndirect() || values.insert(value.getObjGen()).second)) {
                found.push_back({name, field, value});
            }
            if (type == "/Sig") continue;
        }
        if (auto kids = field.getKey("/Kids"); kids.isArray()) push(kids, depth + 1);
    }
    return found;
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
Examined examine(Source &source, FoundSignature found, const std::map<QPDFObjGen, QPDFXRefEntry> &xref,
                 const Revisions &revisions) {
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
        // The gap must be this dictionary's own /Contents, not another hex string elsewhere.
        if (contents.getParsedOffset() != static_cast<qpdf_offset_t>(b) ||
            core::toBytes(contents.getStringValue()) != bytes) {
            fail("The hex string left out of the signed byte ranges is not this signature's /Contents.");
        }
        if (bytes.size() < 2 || bytes[0] == 0) fail("The /Contents hex string holds no signature.");
        s.cms = firstElement(bytes);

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
    for (const auto &f : found) examined.push_back(examine(source, f, xref, revisions));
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
        core::Hasher hasher;
        std::vector<std::size_t> bySplit;  // requests in the order of the end of their first range
        std::size_t next = 0;              // the first not yet split off
    };
    std::map<core::HashAlgorithm, Shared> shared;
    std::vector<std::optional<core::Hasher>> own(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].byteRange[0] != 0) {
            own[i].emplace(requests[i].hash);  // hashes both of its ranges alone
            continue;
        }
        shared.try_emplace(requests[i].hash, Shared{core::Hasher(requests[i].hash), {}, 0})
            .first->second.bySplit.push_back(i);
    }
    for (auto &[hash, group] : shared) {
        std::stable_sort(group.bySplit.begin(), group.bySplit.end(),
                         [&](auto x, auto y) { return requests[x].byteRange[1] < requests[y].byteRange[1]; });
    }

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(end, digestChunk)));
    auto feed = [&](core::Hasher &hasher, std::uint64_t offset, std::uint64_t from, std::uint64_t to) {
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
                                                core::HashAlgorithm hash) {
    return digestSignedContents(pdf, {DigestRequest{byteRange, hash}}).front();
}

}  // namespace tavrel::pdf
