#include "pdf/pades_extractor.hpp"

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "core/hasher.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t scanChunk = 1 << 20;
constexpr std::string_view byteRangeKey = "/ByteRange";
// Room for "[" four numbers "]" and the white space around them; an array spread wider than this
// is not taken as a signature's byte range.
constexpr std::size_t byteRangeWindow = 1024;
// White space between the /Contents key and its value that we look back over.
constexpr std::size_t keyWindow = 256;

[[noreturn]] void fail(std::string message) {
    throw PadesExtractException(std::move(message));
}

// The bytes of the PDF, in memory or in a file, read a window at a time.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // The bytes [offset, offset + length), fewer at the end of the source. `scratch` holds them
    // when they have to be copied.
    virtual core::ByteView view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t> &scratch) = 0;
    virtual std::string name() const = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(core::ByteView bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    core::ByteView view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t> &) override {
        if (offset >= bytes_.size()) return {};
        const auto at = static_cast<std::size_t>(offset);
        return bytes_.subspan(at, std::min(length, bytes_.size() - at));
    }
    std::string name() const override { return "PDF in memory"; }

private:
    core::ByteView bytes_;
};

class FileSource final : public Source {
public:
    explicit FileSource(const fs::path &file) : in_(file, std::ios::binary) {
        std::error_code error;
        size_ = fs::file_size(file, error);
        if (!in_ || error) fail("Cannot read the PDF file.");
    }
    std::uint64_t size() const override { return size_; }
    core::ByteView view(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t> &scratch) override {
        if (offset >= size_) return {};
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
        scratch.resize(length);
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char *>(scratch.data()), static_cast<std::streamsize>(length));
        if (static_cast<std::size_t>(in_.gcount()) != length) fail("Cannot read the PDF file.");
        return scratch;
    }
    std::string name() const override { return "PDF file"; }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// The first `limit` bytes of a source as qpdf's input, so that the signed revision can be opened
// on its own without copying it.
class QpdfInput final : public InputSource {
public:
    QpdfInput(Source &source, std::uint64_t limit) : source_(source), limit_(limit), name_(source.name()) {}

    qpdf_offset_t findAndSkipNextEOL() override {
        std::vector<std::uint8_t> scratch;
        while (true) {
            const auto view = source_.view(position_, static_cast<std::size_t>(remaining(4096)), scratch);
            if (view.empty()) return static_cast<qpdf_offset_t>(position_);
            const auto eol = std::find_if(view.begin(), view.end(), [](auto c) { return c == '\r' || c == '\n'; });
            if (eol == view.end()) {
                position_ += view.size();
                continue;
            }
            const auto result = position_ + static_cast<std::uint64_t>(eol - view.begin());
            position_ = result;
            char c = 0;
            while (read(&c, 1) == 1) {
                if (c != '\r' && c != '\n') {
                    unreadCh(c);
                    break;
                }
            }
            return static_cast<qpdf_offset_t>(result);
        }
    }
    std::string const &getName() const override { return name_; }
    qpdf_offset_t tell() override { return static_cast<qpdf_offset_t>(position_); }
    void seek(qpdf_offset_t offset, int whence) override {
        long long base = 0;
        if (whence == SEEK_CUR) base = static_cast<long long>(position_);
        if (whence == SEEK_END) base = static_cast<long long>(limit_);
        const long long target = base + offset;
        if (target < 0) throw std::runtime_error("seek before the start of the PDF");
        position_ = static_cast<std::uint64_t>(target);
    }
    void rewind() override { position_ = 0; }
    size_t read(char *out, size_t length) override {
        last_offset = static_cast<qpdf_offset_t>(position_);
        std::vector<std::uint8_t> scratch;
        const auto view = source_.view(position_, static_cast<std::size_t>(remaining(length)), scratch);
        if (!view.empty()) std::memcpy(out, view.data(), view.size());
        position_ += view.size();
        return view.size();
    }
    void unreadCh(char) override {
        if (position_ > 0) --position_;
    }

private:
    std::uint64_t remaining(std::uint64_t wanted) const {
        return position_ >= limit_ ? 0 : std::min<std::uint64_t>(wanted, limit_ - position_);
    }

    Source &source_;
    std::uint64_t limit_;
    std::uint64_t position_ = 0;
    std::string name_;
};

bool isRegexSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

struct ByteRangeText {
    std::array<std::uint64_t, 4> values{};
    std::array<std::string, 4> text;  // for the messages: the value, or the digits when too large
};

// "[" four unsigned numbers "]" after a /ByteRange key, white space allowed around them.
std::optional<ByteRangeText> parseByteRange(core::ByteView text) {
    std::size_t i = 0;
    auto skipSpace = [&] {
        const auto start = i;
        while (i < text.size() && isRegexSpace(text[i])) ++i;
        return i - start;
    };
    skipSpace();
    if (i >= text.size() || text[i] != '[') return std::nullopt;
    ++i;
    skipSpace();
    ByteRangeText range;
    for (int n = 0; n < 4; ++n) {
        if (n > 0 && skipSpace() == 0) return std::nullopt;
        const auto start = i;
        std::uint64_t value = 0;
        bool saturated = false;
        while (i < text.size() && isDigit(text[i])) {
            const std::uint64_t digit = text[i] - '0';
            if (value > (UINT64_MAX - digit) / 10) saturated = true;
            value = saturated ? UINT64_MAX : value * 10 + digit;
            ++i;
        }
        if (i == start) return std::nullopt;
        range.values[static_cast<std::size_t>(n)] = value;
        range.text[static_cast<std::size_t>(n)] =
            saturated ? core::toString(text.subspan(start, i - start)) : std::to_string(value);
    }
    skipSpace();
    if (i >= text.size() || text[i] != ']') return std::nullopt;
    return range;
}

// The first "/ByteRange [a b c d]" of the source, scanning it in chunks that overlap by the key's
// length so that a key across a chunk boundary is found.
std::optional<ByteRangeText> findFirstByteRange(Source &source) {
    const std::boyer_moore_horspool_searcher searcher(byteRangeKey.begin(), byteRangeKey.end());
    std::vector<std::uint8_t> scratch, arrayScratch;
    std::uint64_t offset = 0;
    while (offset < source.size()) {
        const auto chunk = source.view(offset, scanChunk, scratch);
        const auto *begin = reinterpret_cast<const char *>(chunk.data());
        const auto *end = begin + chunk.size();
        for (const auto *at = begin;;) {
            at = std::search(at, end, searcher);
            if (at == end) break;
            const auto keyOffset = offset + static_cast<std::uint64_t>(at - begin);
            const auto array = source.view(keyOffset + byteRangeKey.size(), byteRangeWindow, arrayScratch);
            if (auto range = parseByteRange(array)) return range;
            ++at;
        }
        if (chunk.size() < scanChunk) break;
        offset += chunk.size() - (byteRangeKey.size() - 1);
    }
    return std::nullopt;
}

std::string describeRange(const ByteRangeText &r, std::uint64_t fileSize) {
    return "ByteRange exceeds PDF length (file=" + std::to_string(fileSize) + ", range=[" + r.text[0] + ", " +
           r.text[1] + ", " + r.text[2] + ", " + r.text[3] + "]).";
}

bool exceeds(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset > size || length > size - offset;
}

// The checks that make the byte ranges safe to use: bounds first, then the shape of the gap.
void checkRanges(const ByteRangeText &r, std::uint64_t size) {
    const auto [a, b, c, d] = r.values;
    if (exceeds(a, b, size) || exceeds(c, d, size)) fail(describeRange(r, size));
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

// Decodes the hex string that fills the gap, checks that it is the value of a /Contents key and
// keeps the first DER element of its bytes.
core::Bytes readContents(Source &source, std::uint64_t gapStart, std::uint64_t gapEnd) {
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

    // The key right before the value: "/Contents", perhaps with white space in between.
    std::vector<std::uint8_t> keyScratch;
    const auto lookBack = std::min<std::uint64_t>(gapStart, keyWindow);
    const auto before = source.view(gapStart - lookBack, static_cast<std::size_t>(lookBack), keyScratch);
    std::size_t keyEnd = before.size();
    while (keyEnd > 0 && isPdfSpace(before[keyEnd - 1])) --keyEnd;
    constexpr std::string_view contentsKey = "/Contents";
    if (keyEnd < contentsKey.size() ||
        core::toString(before.subspan(keyEnd - contentsKey.size(), contentsKey.size())) != contentsKey) {
        fail("The hex string left out of the signed byte ranges is not a /Contents value.");
    }

    // A last odd digit is ignored.
    const auto hex = gap.subspan(1, close - 1);
    core::Bytes bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    }
    if (bytes.size() < 2 || bytes[0] == 0) fail("The /Contents hex string holds no signature.");
    return firstElement(bytes);
}

// Whether `end` is the end of a revision: "%%EOF" and at most one end of line right before it.
bool endsRevision(Source &source, std::uint64_t end) {
    std::vector<std::uint8_t> scratch;
    const auto lookBack = std::min<std::uint64_t>(end, 7);
    const auto tail = core::toString(source.view(end - lookBack, static_cast<std::size_t>(lookBack), scratch));
    for (std::string_view ending : {"%%EOF", "%%EOF\n", "%%EOF\r\n", "%%EOF\r"}) {
        if (tail.ends_with(ending)) return true;
    }
    return false;
}

// Whether the bytes after the signed revision are only the rest of its end of line.
bool onlyLineEnd(Source &source, std::uint64_t end) {
    const auto rest = source.size() - end;
    if (rest > 2) return false;
    std::vector<std::uint8_t> scratch;
    const auto view = source.view(end, static_cast<std::size_t>(rest), scratch);
    return std::all_of(view.begin(), view.end(), [](auto c) { return c == '\r' || c == '\n'; });
}

// --- what the later revisions change ------------------------------------------------------------

bool sameEntry(const QPDFXRefEntry &a, const QPDFXRefEntry &b) {
    if (a.getType() != b.getType()) return false;
    if (a.getType() == 1) return a.getOffset() == b.getOffset();
    if (a.getType() == 2) {
        return a.getObjStreamNumber() == b.getObjStreamNumber() && a.getObjStreamIndex() == b.getObjStreamIndex();
    }
    return true;
}

std::string unparsed(QPDFObjectHandle h) {
    return h.isIndirect() ? h.unparse() : h.unparseResolved();
}

bool hasName(QPDFObjectHandle dict, const char *key, const char *value) {
    if (!dict.isDictionary()) return false;
    auto v = dict.getKey(key);
    return v.isName() && v.getName() == value;
}

// Compares the signed revision with the whole file, object by object. An object counts as
// changed when the newest cross-reference entry for its number differs from the signed one: the
// bytes of the signed revision themselves cannot change under a valid signature.
class RevisionComparison {
public:
    RevisionComparison(QPDF &signedPdf, QPDF &wholePdf)
        : a_(signedPdf), b_(wholePdf), xrefA_(a_.getXRefTable()), xrefB_(b_.getXRefTable()) {}

    // True when every change is a later signature or document security data.
    bool onlyAddsSignatures() {
        for (const auto &[og, entry] : xrefA_) {
            if (!xrefB_.count(og)) return false;  // an object was deleted
        }
        for (const auto &[og, entry] : xrefB_) {
            auto at = xrefA_.find(og);
            if (at == xrefA_.end() || !sameEntry(at->second, entry)) changed_.insert(og);
        }
        // Bytes after the signed revision that change no object are no update a reader would
        // show; they are not a signature either.
        if (changed_.empty()) return false;
        if (!trailersAgree()) return false;
        if (refersToLaterObjects()) return false;

        auto rootA = a_.getRoot();
        auto rootB = b_.getRoot();
        if (!checkCatalog(rootA, rootB)) return false;
        if (!checkForm(rootA.getKey("/AcroForm"), rootB.getKey("/AcroForm"))) return false;
        if (!checkSecurityStore(rootA.getKey("/DSS"), rootB.getKey("/DSS"))) return false;
        if (!checkPages()) return false;
        for (const auto &og : changed_) {
            // New objects matter only through what refers to them: a changed object, which must
            // be explained here, or a signed one, which refersToLaterObjects rules out.
            if (isNew(og) || explained_.count(og) || rewrittenAsItWas(og)) continue;
            return false;
        }
        return true;
    }

private:
    bool isNew(QPDFObjGen og) const { return !xrefA_.count(og); }
    bool isChanged(QPDFObjGen og) const { return changed_.count(og) != 0; }

    // Some signers write objects again unchanged, or only with a new modification date in the
    // document information.
    bool rewrittenAsItWas(QPDFObjGen og) {
        auto a = a_.getObjectByObjGen(og);
        auto b = b_.getObjectByObjGen(og);
        if (a.isStream() || b.isStream()) return false;
        if (a.unparseResolved() == b.unparseResolved()) return true;
        const bool isInfo =
            a_.getTrailer().getKey("/Info").isIndirect() && a_.getTrailer().getKey("/Info").getObjGen() == og;
        return isInfo && differingKeys(a, b) == std::set<std::string>{"/ModDate"};
    }

    // `b` holds everything `a` holds, unchanged or itself only added to; the added values are
    // new objects or direct ones.
    bool onlyAddsTo(QPDFObjectHandle a, QPDFObjectHandle b) {
        if (a.isNull()) return true;
        if (!a.isDictionary() || !b.isDictionary()) return false;
        if (a.isIndirect() && (!b.isIndirect() || a.getObjGen() != b.getObjGen())) return false;
        if (a.isIndirect() && isChanged(a.getObjGen())) explained_.insert(a.getObjGen());
        for (const auto &key : differingKeys(a, b)) {
            if (!a.hasKey(key)) continue;
            if (!b.hasKey(key) || !onlyAddsTo(a.getKey(key), b.getKey(key))) return false;
        }
        return true;
    }

    bool trailersAgree() {
        auto ta = a_.getTrailer();
        auto tb = b_.getTrailer();
        for (const char *key : {"/Root", "/Info", "/Encrypt"}) {
            if (unparsed(ta.getKey(key)) != unparsed(tb.getKey(key))) return false;
        }
        return true;
    }

    // An object of the signed revision that refers to an object number it does not hold would
    // pick up whatever a later revision puts there, without any change to the signed objects.
    bool refersToLaterObjects() {
        std::function<bool(QPDFObjectHandle)> walk = [&](QPDFObjectHandle h) {
            if (h.isIndirect()) {
                const auto og = h.getObjGen();
                return isNew(og) && xrefB_.count(og) != 0;
            }
            if (h.isStream()) return walk(h.getDict());
            if (h.isDictionary()) {
                for (auto [key, value] : h.ditems()) {
                    if (walk(value)) return true;
                }
            } else if (h.isArray()) {
                for (auto item : h.aitems()) {
                    if (walk(item)) return true;
                }
            }
            return false;
        };
        auto trailer = a_.getTrailer();
        for (auto [key, value] : trailer.ditems()) {
            if (walk(value)) return true;
        }
        for (auto object : a_.getAllObjects()) {
            // The object itself is indirect; its contents are what refers onwards.
            auto direct = object.isStream() ? object.getDict() : object.shallowCopy();
            if (walk(direct)) return true;
        }
        return false;
    }

    // Marks the objects new in the later revisions that hang below `h`, not following the keys
    // that point back up into the document (a widget's page, a field's parent).
    void explainNewBelow(QPDFObjectHandle h, const std::set<QPDFObjGen> &alsoChangedAllowed = {}) {
        if (h.isIndirect()) {
            const auto og = h.getObjGen();
            if (!isNew(og) && !(isChanged(og) && alsoChangedAllowed.count(og))) return;
            if (!explained_.insert(og).second) return;
            h = b_.getObjectByObjGen(og);
        }
        if (h.isStream()) {
            explainNewBelow(h.getDict(), alsoChangedAllowed);
        } else if (h.isDictionary()) {
            for (auto [key, value] : h.ditems()) {
                if (key == "/P" || key == "/Parent") continue;
                explainNewBelow(value, alsoChangedAllowed);
            }
        } else if (h.isArray()) {
            for (auto item : h.aitems()) explainNewBelow(item, alsoChangedAllowed);
        }
    }

    static std::set<std::string> keys(QPDFObjectHandle dict) {
        return dict.isDictionary() ? dict.getKeys() : std::set<std::string>{};
    }

    // The keys whose values differ between two versions of a dictionary.
    static std::set<std::string> differingKeys(QPDFObjectHandle a, QPDFObjectHandle b) {
        std::set<std::string> all = keys(a);
        for (const auto &k : keys(b)) all.insert(k);
        std::set<std::string> differing;
        for (const auto &k : all) {
            const bool inA = a.isDictionary() && a.hasKey(k);
            const bool inB = b.isDictionary() && b.hasKey(k);
            if (inA != inB || (inA && unparsed(a.getKey(k)) != unparsed(b.getKey(k)))) differing.insert(k);
        }
        return differing;
    }

    // The catalog may change only where it links the form, the security store and extensions.
    bool checkCatalog(QPDFObjectHandle rootA, QPDFObjectHandle rootB) {
        const auto og = rootB.getObjGen();
        if (!isChanged(og)) return true;
        for (const auto &key : differingKeys(rootA, rootB)) {
            if (key != "/AcroForm" && key != "/DSS" && key != "/Extensions") return false;
            if (key == "/Extensions") explainNewBelow(rootB.getKey(key));
        }
        explained_.insert(og);
        return true;
    }

    // The form may gain signature fields; nothing else of it may change, except its signature
    // flags and, where it had none, its default appearance and resources.
    bool checkForm(QPDFObjectHandle formA, QPDFObjectHandle formB) {
        const bool formChanged =
            (formB.isIndirect() && isChanged(formB.getObjGen())) || unparsed(formA) != unparsed(formB);
        auto fieldsA = formA.isDictionary() ? formA.getKey("/Fields") : QPDFObjectHandle::newNull();
        auto fieldsB = formB.isDictionary() ? formB.getKey("/Fields") : QPDFObjectHandle::newNull();
        const bool fieldsChanged = (fieldsB.isIndirect() && isChanged(fieldsB.getObjGen())) || formChanged;
        if (!formChanged && !fieldsChanged) return true;
        if (!formB.isDictionary()) return false;
        for (const auto &key : differingKeys(formA, formB)) {
            if (key == "/Fields" || key == "/SigFlags") continue;
            if (key == "/DA" && !(formA.isDictionary() && formA.hasKey(key))) continue;
            // Default resources may gain the fonts of a new signature's appearance.
            if (key == "/DR" &&
                onlyAddsTo(formA.isDictionary() ? formA.getKey(key) : QPDFObjectHandle::newNull(), formB.getKey(key))) {
                continue;
            }
            return false;
        }
        if (!fieldsB.isArray() || (!fieldsA.isNull() && !fieldsA.isArray())) return false;
        std::multiset<std::string> before;
        if (fieldsA.isArray()) {
            for (auto f : fieldsA.aitems()) before.insert(unparsed(f));
        }
        for (auto field : fieldsB.aitems()) {
            auto at = before.find(unparsed(field));
            if (at != before.end()) {
                before.erase(at);
                continue;
            }
            if (!field.isIndirect() || !isNew(field.getObjGen()) || !hasName(field, "/FT", "/Sig")) return false;
            explainNewBelow(field);
            signatureFields_.insert(field.getObjGen());
        }
        if (!before.empty()) return false;  // a field was removed
        if (formB.isIndirect()) explained_.insert(formB.getObjGen());
        if (fieldsB.isIndirect()) explained_.insert(fieldsB.getObjGen());
        return true;
    }

    // Validation data: everything below the security store, new or already part of it.
    bool checkSecurityStore(QPDFObjectHandle storeA, QPDFObjectHandle storeB) {
        if (storeB.isNull()) return storeA.isNull();
        std::set<QPDFObjGen> before;
        std::function<void(QPDFObjectHandle)> collect = [&](QPDFObjectHandle h) {
            if (h.isIndirect()) {
                if (!before.insert(h.getObjGen()).second) return;
                h = a_.getObjectByObjGen(h.getObjGen());
            }
            if (h.isStream()) {
                collect(h.getDict());
            } else if (h.isDictionary()) {
                for (auto [key, value] : h.ditems()) collect(value);
            } else if (h.isArray()) {
                for (auto item : h.aitems()) collect(item);
            }
        };
        collect(storeA);
        explainNewBelow(storeB, before);
        return true;
    }

    // A page may only gain signature widgets in its annotations.
    bool checkPages() {
        for (auto pageA : a_.getAllPages()) {
            const auto og = pageA.getObjGen();
            auto pageB = b_.getObjectByObjGen(og);
            auto annotsA = pageA.getKey("/Annots");
            auto annotsB = pageB.getKey("/Annots");
            const bool annotsObjectChanged = annotsB.isIndirect() && isChanged(annotsB.getObjGen());
            if (!isChanged(og) && !annotsObjectChanged) continue;
            for (const auto &key : differingKeys(pageA, pageB)) {
                if (key != "/Annots") return false;
            }
            if (!annotsB.isArray() || (!annotsA.isNull() && !annotsA.isArray())) return false;
            std::multiset<std::string> before;
            if (annotsA.isArray()) {
                for (auto a : annotsA.aitems()) before.insert(unparsed(a));
            }
            for (auto annot : annotsB.aitems()) {
                auto at = before.find(unparsed(annot));
                if (at != before.end()) {
                    before.erase(at);
                    continue;
                }
                if (!annot.isIndirect() || !isSignatureWidget(annot)) return false;
            }
            if (!before.empty()) return false;
            if (isChanged(og)) explained_.insert(og);
            if (annotsObjectChanged) explained_.insert(annotsB.getObjGen());
        }
        return true;
    }

    // A widget that is, or belongs to, a signature field added by the later revisions.
    bool isSignatureWidget(QPDFObjectHandle annot) {
        if (!hasName(annot, "/Subtype", "/Widget") || !isNew(annot.getObjGen())) return false;
        if (signatureFields_.count(annot.getObjGen())) return true;
        auto parent = annot.getKey("/Parent");
        return parent.isIndirect() && signatureFields_.count(parent.getObjGen()) != 0;
    }

    QPDF &a_;
    QPDF &b_;
    std::map<QPDFObjGen, QPDFXRefEntry> xrefA_, xrefB_;
    std::set<QPDFObjGen> changed_, explained_, signatureFields_;
};

std::unique_ptr<QPDF> openWithQpdf(Source &source, std::uint64_t limit) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    // A damaged update must not be patched up into something that looks harmless.
    pdf->setAttemptRecovery(false);
    pdf->processInputSource(std::make_shared<QpdfInput>(source, limit));
    return pdf;
}

std::string laterRevisionWarning(Source &source, std::uint64_t signedEnd) {
    try {
        auto signedPdf = openWithQpdf(source, signedEnd);
        auto wholePdf = openWithQpdf(source, source.size());
        RevisionComparison comparison(*signedPdf, *wholePdf);
        if (comparison.onlyAddsSignatures()) return std::string(PadesExtractor::laterSignaturesWarning);
    } catch (const std::exception &) {
        // What cannot be read cannot be shown to be harmless.
    }
    return std::string(PadesExtractor::changedWarning);
}

PadesExtractedSignature extractFrom(Source &source) {
    const auto range = findFirstByteRange(source);
    if (!range) fail("No /ByteRange found in PDF.");
    checkRanges(*range, source.size());
    const auto [a, b, c, d] = range->values;
    PadesExtractedSignature result;
    result.byteRange = range->values;
    result.cms = readContents(source, a + b, c);
    const auto signedEnd = c + d;
    if (!endsRevision(source, signedEnd)) fail("The signed byte range does not end at the end of a document revision.");
    if (signedEnd < source.size() && !onlyLineEnd(source, signedEnd)) {
        result.warnings.push_back(laterRevisionWarning(source, signedEnd));
    }
    return result;
}

}  // namespace

bool PadesExtractor::looksLikePdf(core::ByteView bytes) {
    return bytes.size() > 3 && core::toString(bytes.first(4)) == "%PDF";
}

PadesExtractedSignature PadesExtractor::extract(core::ByteView pdf) {
    MemorySource source(pdf);
    auto result = extractFrom(source);
    const auto [a, b, c, d] = result.byteRange;
    result.signedContent.reserve(static_cast<std::size_t>(b + d));
    const auto first = pdf.subspan(static_cast<std::size_t>(a), static_cast<std::size_t>(b));
    const auto second = pdf.subspan(static_cast<std::size_t>(c), static_cast<std::size_t>(d));
    result.signedContent.insert(result.signedContent.end(), first.begin(), first.end());
    result.signedContent.insert(result.signedContent.end(), second.begin(), second.end());
    return result;
}

PadesExtractedSignature PadesExtractor::extractFile(const fs::path &pdf) {
    FileSource source(pdf);
    return extractFrom(source);
}

core::Bytes PadesExtractor::digestSignedContent(const fs::path &pdf, const std::array<std::uint64_t, 4> &byteRange,
                                                core::HashAlgorithm hash) {
    FileSource source(pdf);
    const auto [a, b, c, d] = byteRange;
    if (exceeds(a, b, source.size()) || exceeds(c, d, source.size())) {
        fail("ByteRange exceeds PDF length (file=" + std::to_string(source.size()) + ", range=[" + std::to_string(a) +
             ", " + std::to_string(b) + ", " + std::to_string(c) + ", " + std::to_string(d) + "]).");
    }
    core::Hasher hasher(hash);
    std::vector<std::uint8_t> scratch;
    for (auto [offset, length] : {std::pair{a, b}, std::pair{c, d}}) {
        while (length > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, scanChunk));
            hasher.update(source.view(offset, n, scratch));
            offset += n;
            length -= n;
        }
    }
    return hasher.finish();
}

}  // namespace tavrel::pdf
