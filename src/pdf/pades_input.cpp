// Reading the input PDF for the signing update: its tail (startxref, /ID), its last
// cross-reference section, and through qpdf its trailer, catalog and form. The catalog object is
// copied as the file writes it, with /AcroForm pointed at the new form. May use core, crypto and
// qpdf.
#include "pdf/pades_input.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

#include "core/format_error.hpp"
#include "crypto/encoding.hpp"
#include "pdf/pdf_syntax.hpp"
#include "pdf/signature_appearance.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

namespace {

// How much of the file's end is searched as text for "startxref" and "/ID". A "startxref" further
// from the end is not found and signing fails, while an "/ID" further away only costs the original
// spelling, since its value comes from qpdf.
constexpr std::size_t tailLength = 16384;
// A catalog is a few hundred bytes; this only bounds the search for its "endobj".
constexpr std::size_t maxObjectLength = 1 << 20;

// Returns fewer than `length` bytes, possibly none, when the file ends early, so callers must
// check what they got. The clear() drops the end-of-file and fail bits that an earlier short read
// left on the shared stream; with the fail bit still set, the seek and the read would do nothing.
std::string readAt(std::ifstream &in, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(out.data(), static_cast<std::streamsize>(length));
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return out;
}

// Reads a decimal number at `pos`, moving past it; none when there is no digit or it overflows.
std::optional<std::uint64_t> readNumber(std::string_view s, std::size_t &pos) {
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < s.size() && isPdfDigit(s[pos])) {
        // At most 18 digits are taken, leading zeros included, so the value stays below 10^18 and
        // also fits the signed 64-bit types it is later cast to or compared with.
        if (pos - start >= 18) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(s[pos] - '0');
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
}

std::size_t skipWhiteSpace(std::string_view s, std::size_t pos) {
    while (pos < s.size() && isPdfWhiteSpace(s[pos])) ++pos;
    return pos;
}

// The number after the last "startxref" that is followed by white space and digits.
std::optional<std::uint64_t> lastStartXref(std::string_view tail) {
    // Walks backwards from the last match. The test for 0 matters: at - 1 would wrap to npos,
    // rfind would start from the end again and the loop would not finish. For "startxref\n1234",
    // at is 0, the digits start at 10 and the result is 1234.
    for (std::size_t at = tail.rfind("startxref"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : tail.rfind("startxref", at - 1)) {
        std::size_t pos = at + 9;
        const std::size_t digits = skipWhiteSpace(tail, pos);
        if (digits == pos) continue;
        pos = digits;
        if (auto n = readNumber(tail, pos)) return n;
    }
    return std::nullopt;
}

// Matches "/ID" ws* "[" ws* "<hex>" ws* "<hex>" ws* "]" at `at`; gives the two hex texts.
std::optional<std::pair<std::string, std::string>> idAt(std::string_view s, std::size_t at) {
    // Skips the three characters of "/ID". A longer name such as "/IDTree" fails at the bracket
    // test below and is passed over by lastIdInTail. For "/ID [<0A><0B>]" the result is "0A" and
    // "0B", with the case of the digits kept.
    std::size_t pos = skipWhiteSpace(s, at + 3);
    if (pos >= s.size() || s[pos] != '[') return std::nullopt;
    ++pos;
    std::array<std::string, 2> parts;
    for (auto &part : parts) {
        pos = skipWhiteSpace(s, pos);
        if (pos >= s.size() || s[pos] != '<') return std::nullopt;
        const std::size_t start = ++pos;
        while (pos < s.size() && crypto::hexDigitValue(s[pos]) >= 0) ++pos;
        // An empty string, white space between digits or a missing ">" all count as no match;
        // _parsePdf then writes the identifier from qpdf's decoded bytes.
        if (pos == start || pos >= s.size() || s[pos] != '>') return std::nullopt;
        part = std::string(s.substr(start, pos - start));
        ++pos;
    }
    pos = skipWhiteSpace(s, pos);
    if (pos >= s.size() || s[pos] != ']') return std::nullopt;
    return std::pair{parts[0], parts[1]};
}

// The last match in the file wins, but it is only a candidate: the text could belong to something
// other than the current trailer, so _parsePdf compares it with the value qpdf found.
std::optional<std::pair<std::string, std::string>> lastIdInTail(std::string_view tail) {
    for (std::size_t at = tail.rfind("/ID"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : tail.rfind("/ID", at - 1)) {
        if (auto id = idAt(tail, at)) return id;
    }
    return std::nullopt;
}

// qpdf hands out dictionary keys with their #xx escapes decoded, so a key must be escaped again
// before it goes into PDF text: "/A B" becomes "/A#20B".
std::string nameText(const std::string &key) {
    return QPDFObjectHandle::newName(key).unparse();
}

// Anything that is not a number counts as 0, so a box of unusable entries ends up with no width or
// height and a stamp of positive size is refused as not fitting.
double numberOf(QPDFObjectHandle value) {
    return value.isNumber() ? value.getNumericValue() : 0;
}

// A page that can show a stamp: it exists and is not rotated.
QPDFObjectHandle stampPage(QPDF &pdf, int number) {
    const auto &pages = pdf.getAllPages();
    const auto count = static_cast<long long>(pages.size());
    // Page numbers start at 1, the vector at 0. The check must come before the index below.
    if (number < 1 || number > count) {
        throw core::FormatError("Page " + std::to_string(number) + " does not exist: the document has " +
                                std::to_string(count) + (count == 1 ? " page." : " pages."));
    }
    QPDFObjectHandle page = pages[static_cast<std::size_t>(number - 1)];
    // getAttribute also looks in the parent page-tree nodes, from which /Rotate may be inherited.
    // The double remainder brings negative angles into range: -90 gives 270 and is refused, while
    // 360 and -360 give 0 and pass.
    if (auto rotate = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
        rotate.isInteger() && ((rotate.getIntValue() % 360) + 360) % 360 != 0) {
        throw core::FormatError("A visible signature cannot be placed on page " + std::to_string(number) +
                                " because the page is rotated; choose another page or sign invisibly.");
    }
    return page;
}

// The page's area in PDF points. The lower-left corner need not be at 0 0, so positions relative
// to the page have left and bottom added before they are written.
struct PageBox {
    double left = 0;
    double bottom = 0;
    double width = 0;
    double height = 0;
};

PageBox mediaBox(QPDFObjectHandle page, int number) {
    // Like /Rotate, the box may be inherited from a parent node, so reading the page's own
    // dictionary alone would miss it.
    auto box = QPDFPageObjectHelper(page).getAttribute("/MediaBox", false);
    if (!box.isArray() || box.getArrayNItems() != 4) {
        throw core::FormatError("The size of page " + std::to_string(number) +
                                " cannot be read, so the signature cannot be placed on it.");
    }
    const double x1 = numberOf(box.getArrayItem(0));
    const double y1 = numberOf(box.getArrayItem(1));
    const double x2 = numberOf(box.getArrayItem(2));
    const double y2 = numberOf(box.getArrayItem(3));
    // A PDF rectangle may name any two opposite corners. [612 792 0 0] therefore gives left 0,
    // bottom 0, width 612 and height 792, the same as [0 0 612 792].
    return {std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), std::abs(y2 - y1)};
}

// The page that will show the widget `fieldNumber`, its rectangle checked against the page.
VisiblePage visiblePage(QPDF &pdf, const core::VisibleSignature &visible, long long fieldNumber) {
    QPDFObjectHandle page = stampPage(pdf, visible.page);
    const std::string which = "page " + std::to_string(visible.page);
    const auto [left, bottom, pageWidth, pageHeight] = mediaBox(page, visible.page);
    // The request is measured from the page's lower-left corner, so it is compared with the width
    // and height and not with the box's coordinates. Touching an edge is allowed. Comparisons with
    // NaN are false and would pass here, which is why _parsePdf refuses such values beforehand.
    if (visible.x < 0 || visible.y < 0 || visible.x + visible.width > pageWidth ||
        visible.y + visible.height > pageHeight) {
        char size[64];
        std::snprintf(size, sizeof size, "%g by %g points", pageWidth, pageHeight);
        throw core::FormatError("The signature's rectangle does not fit on " + which + ", which measures " + size +
                                ".");
    }

    VisiblePage out;
    // The page keeps its object number and generation, so the rewritten object takes the place of
    // the old one and references to the page stay valid.
    out.number = page.getObjectID();
    out.generation = page.getGeneration();
    char rect[128];
    // Moves the rectangle into the page's own coordinates. With a box of [10 20 622 812] and a
    // request of x 100, y 50, width 200, height 60, the text is [110.00 70.00 310.00 130.00].
    std::snprintf(rect, sizeof rect, "[%.2f %.2f %.2f %.2f]", left + visible.x, bottom + visible.y,
                  left + visible.x + visible.width, bottom + visible.y + visible.height);
    out.widgetRect = rect;
    // The page as it stands, its annotations (an inline or a referenced array) kept and the
    // widget added after them.
    std::string annots = "[";
    if (auto existing = page.getKey("/Annots"); existing.isArray()) {
        // An annotation that is an indirect object is written as its reference, an inline one as
        // its full text.
        for (auto &item : existing.aitems()) annots += item.unparse() + " ";
    }
    annots += std::to_string(fieldNumber) + " 0 R]";
    std::string dict = "<<";
    // Indirect values such as contents and resources stay references, so only the page dictionary
    // is repeated. Inherited attributes are not among these keys; they still apply through
    // /Parent, which is copied.
    for (const auto &key : page.getKeys()) {
        if (key == "/Annots") continue;
        dict += " " + nameText(key) + " " + page.getKey(key).unparse();
    }
    out.dict = dict + " /Annots " + annots + " >>";
    return out;
}

}  // namespace

// Runs the same page checks as signing, so a missing or rotated page is reported here with the
// same sentence. Nothing is thrown for an unreadable file: both handlers turn the exception into a
// failed result.
core::Result<std::pair<double, double>> pdfPageSize(const fs::path &file, int page) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        const auto utf8 = file.u8string();
        pdf.processFile(std::string(utf8.begin(), utf8.end()).c_str());
        // qpdf opens a file whose user password is empty without complaint, so a successful
        // processFile does not mean the file is unencrypted.
        if (pdf.isEncrypted()) return core::SigningException("Encrypted PDFs cannot be signed.");
        const auto box = mediaBox(stampPage(pdf, page), page);
        return std::pair{box.width, box.height};
    } catch (const core::FormatError &e) {
        return core::SigningException(e.what());
    } catch (const std::exception &) {
        return core::SigningException("PDF could not be read.");
    }
}

// Returns an open stream or throws, so callers need no check of their own.
std::ifstream openInput(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw core::FormatError("Cannot open the PDF file.");
    return in;
}

std::string objectNumberText(long long number, long long generation) {
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// Collects all that the update needs before any of it is written. The raw tail gives the offset
// and kind of the last cross-reference section, qpdf gives the trailer and objects, and from these
// come the new catalog, form and, if asked for, page as finished text. The new object numbers are
// fixed here and already appear in those texts, so the writer must use the same ones. Failures are
// thrown as FormatError.
PadesHelper::PdfInfo PadesHelper::_parsePdf(const fs::path &input, const VisibleAppearance *visible) {
    PdfInfo info;
    // Written as a negated "greater than zero" so that a NaN size fails too; the finite tests
    // cover infinities and the position.
    if (const auto *place = visible != nullptr ? &visible->place : nullptr;
        place && !(place->width > 0 && place->height > 0 && std::isfinite(place->width) &&
                   std::isfinite(place->height) && std::isfinite(place->x) && std::isfinite(place->y))) {
        throw core::FormatError("The visible signature needs a width and a height greater than zero.");
    }
    std::uint64_t fileSize = 0;
    {
        // The overload with an error code does not throw, so a missing file gives the same
        // sentence as one that cannot be opened.
        std::error_code ec;
        fileSize = fs::file_size(input, ec);
        if (ec) throw core::FormatError("Cannot open the PDF file.");
    }
    auto in = openInput(input);
    // A file shorter than the tail is read whole; without the minimum, the subtraction below would
    // wrap around.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, tailLength));
    const std::string tail = readAt(in, fileSize - tailSize, tailSize);

    const auto startXref = lastStartXref(tail);
    if (!startXref) throw core::FormatError("startxref not found near end of PDF.");
    info.previousXref = *startXref;

    // The kind of the last cross-reference section decides the kind of the one we append.
    {
        // An offset past the end of the file gives an empty string, which matches neither form
        // below and ends in the "not found" error.
        const std::string head = readAt(in, info.previousXref, 64);
        std::size_t pos = skipWhiteSpace(head, 0);
        if (head.compare(pos, 4, "xref") == 0) {
            info.xrefIsStream = false;
        } else {
            // A cross-reference stream starts with an object header. In "12 0 obj" the first
            // number ends at 2, the second runs from 3 to 4 and "obj" is found at 5. White space
            // is required between the parts.
            bool header = readNumber(head, pos).has_value();
            std::size_t next = skipWhiteSpace(head, pos);
            header = header && next > pos;
            pos = next;
            header = header && readNumber(head, pos).has_value();
            next = skipWhiteSpace(head, pos);
            header = header && next > pos && head.compare(next, 3, "obj") == 0;
            if (!header) {
                throw core::FormatError("Cross-reference section not found at offset " +
                                        std::to_string(info.previousXref) + ".");
            }
            info.xrefIsStream = true;
        }
    }

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    try {
        // qpdf takes file names as UTF-8 on every platform.
        const auto utf8 = input.u8string();
        pdf.processFile(std::string(utf8.begin(), utf8.end()).c_str());
    } catch (const QPDFExc &e) {
        // A file that needs a password fails while opening and is told apart by its error code;
        // one with an empty user password gets through and is caught by isEncrypted below.
        if (e.getErrorCode() == qpdf_e_password) throw core::FormatError("Encrypted PDFs cannot be signed.");
        throw core::FormatError("PDF could not be read.");
    } catch (const std::exception &) {
        throw core::FormatError("PDF could not be read.");
    }

    try {
        if (pdf.isEncrypted()) throw core::FormatError("Encrypted PDFs cannot be signed.");

        auto trailer = pdf.getTrailer();
        auto root = trailer.getKey("/Root");
        // The update replaces the catalog under its existing number, so there must be an object
        // number to reuse.
        if (!root.isIndirect()) throw core::FormatError("/Root reference not found in trailer.");
        info.rootNumber = root.getObjectID();
        info.rootGeneration = root.getGeneration();
        const std::string rootHeader =
            std::to_string(info.rootNumber) + " " + std::to_string(info.rootGeneration) + " obj";

        if (auto size = trailer.getKey("/Size"); size.isInteger() && size.getIntValue() >= 0) {
            info.previousSize = size.getIntValue();
        }
        // Only an indirect /Info is carried over, since it is kept as a reference.
        if (auto infoDict = trailer.getKey("/Info"); infoDict.isIndirect()) {
            info.infoText = objectNumberText(infoDict.getObjectID(), infoDict.getGeneration());
        }
        if (auto id = trailer.getKey("/ID"); id.isArray() && id.getArrayNItems() == 2 &&
                                             id.getArrayItem(0).isString() && id.getArrayItem(1).isString()) {
            const std::string first = id.getArrayItem(0).getStringValue();
            const std::string second = id.getArrayItem(1).getStringValue();
            // Repeat the identifier exactly as the file spells it when it is written in hex.
            const auto spelled = lastIdInTail(tail);
            // Compares decoded bytes, so the spelling is reused only when it stands for the same
            // identifier. If the file has <ab12>, "ab12" is kept, where encoding it again would
            // give "AB12".
            if (spelled && crypto::fromHex(spelled->first) == core::toBytes(first) &&
                crypto::fromHex(spelled->second) == core::toBytes(second)) {
                info.idText = "[<" + spelled->first + "><" + spelled->second + ">]";
            } else {
                // Used when the identifier is written as a literal string, lies outside the tail
                // or does not match what was found there.
                info.idText = "[<" + crypto::toHexUpper(core::asBytes(first)) + "><" +
                              crypto::toHexUpper(core::asBytes(second)) + ">]";
            }
        }

        const auto xref = pdf.getXRefTable();
        const auto catalogEntry =
            xref.find(QPDFObjGen(static_cast<int>(info.rootNumber), static_cast<int>(info.rootGeneration)));
        if (catalogEntry == xref.end()) throw core::FormatError("Catalog object (" + rootHeader + ") not found.");
        // New numbers must lie above every number in the cross-reference table, or the update
        // would replace an existing object. With 57 as the highest, the form becomes 58 and the
        // field 59.
        info.highestObject = info.rootNumber;
        for (const auto &[objGen, entry] : xref) {
            info.highestObject = std::max<long long>(info.highestObject, objGen.getObj());
        }
        const long long acroFormNumber = info.highestObject + 1;
        const long long fieldNumber = info.highestObject + 2;

        // A catalog that does not parse as a dictionary is reported by the text search below.
        auto existingForm = root.isDictionary() ? root.getKey("/AcroForm") : QPDFObjectHandle::newNull();
        // An inline form rules out the text copy: _addAcroFormToCatalog removes only a reference,
        // so the old dictionary would stay beside the new /AcroForm entry.
        const bool inlineForm = existingForm.isDictionary() && !existingForm.isIndirect();
        // Type 1 is an object stored directly at a file offset; type 2 is one inside an object
        // stream, which has no readable text of its own in the file.
        if (catalogEntry->second.getType() == 1 && !inlineForm) {
            // The catalog is plain text in the file: keep its bytes and only swap the /AcroForm entry.
            const auto offset = static_cast<std::uint64_t>(catalogEntry->second.getOffset());
            // Checks that the offset really leads to the catalog's header before its bytes are
            // copied. The 32 extra bytes leave room for more white space than the single blanks of
            // rootHeader.
            const std::string header = readAt(in, offset, rootHeader.size() + 32);
            std::size_t pos = 0;
            bool matches = readNumber(header, pos) == static_cast<std::uint64_t>(info.rootNumber);
            std::size_t next = skipWhiteSpace(header, pos);
            matches = matches && next > pos;
            pos = next;
            matches = matches && readNumber(header, pos) == static_cast<std::uint64_t>(info.rootGeneration);
            next = skipWhiteSpace(header, pos);
            matches = matches && next > pos && header.compare(next, 3, "obj") == 0;
            if (!matches) throw core::FormatError("Catalog object (" + rootHeader + ") not found.");
            info.catalogDict = _addAcroFormToCatalog(_readObjectContent(input, offset), acroFormNumber);
        } else {
            // The catalog sits in an object stream, or holds its form inline: write it out anew.
            if (!root.isDictionary()) throw core::FormatError("Catalog dict not found.");
            // Indirect values are written as references and direct ones in full, so the catalog's
            // other entries keep their meaning although their spelling may change.
            std::string dict = "<<";
            for (const auto &key : root.getKeys()) {
                if (key == "/AcroForm") continue;
                dict += ' ';
                dict += nameText(key);
                dict += ' ';
                dict += root.getKey(key).unparse();
            }
            info.catalogDict = dict + " /AcroForm " + std::to_string(acroFormNumber) + " 0 R >>";
        }

        // The new form keeps every entry and field of the existing one.
        std::string entries;
        std::string fields;
        std::set<std::string> names;
        if (existingForm.isDictionary()) {
            for (const auto &key : existingForm.getKeys()) {
                // These two are built again below; copying them as well would give the form
                // duplicate keys.
                if (key == "/Fields" || key == "/SigFlags") continue;
                entries += nameText(key) + " " + existingForm.getKey(key).unparse() + " ";
            }
            if (auto list = existingForm.getKey("/Fields"); list.isArray()) {
                for (auto &field : list.aitems()) {
                    fields += field.unparse() + " ";
                    // Only the names of fields listed directly in /Fields are collected, because
                    // the new field is added at that level and must differ from them. An entry
                    // that is no dictionary is kept but has no name to collect.
                    if (field.isDictionary() && field.getKey("/T").isString()) {
                        names.insert(field.getKey("/T").getUTF8Value());
                    }
                }
            }
        }
        // Takes the first free number, not the one after the highest: with Signature1 and
        // Signature2 present the result is Signature3, with only Signature5 it is Signature1.
        int suffix = 1;
        while (names.count("Signature" + std::to_string(suffix)) != 0) ++suffix;
        info.fieldName = "Signature" + std::to_string(suffix);
        // /SigFlags 3 sets both flag bits: the document contains signatures, and it should be
        // changed only by appending.
        info.acroFormDict =
            "<< " + entries + "/Fields [" + fields + std::to_string(fieldNumber) + " 0 R] /SigFlags 3 >>";
        if (visible) info.page = visiblePage(pdf, visible->place, fieldNumber);
    } catch (const core::FormatError &) {
        // Passes the specific sentence on; without this handler the general one below could
        // replace it.
        throw;
    } catch (const QPDFExc &e) {
        throw core::FormatError("PDF could not be read.");
    } catch (const std::exception &) {
        throw core::FormatError("PDF could not be read.");
    }
    return info;
}

// Returns the text between the object's "obj" and "endobj", trimmed of white space. It opens its
// own stream, so the caller's read position does not matter.
std::string PadesHelper::_readObjectContent(const fs::path &input, std::uint64_t offset) {
    auto in = openInput(input);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string text;
    std::array<char, 4096> chunk{};
    std::size_t bodyStart = std::string::npos;
    // A short last read sets the stream's fail bit, but that chunk is still searched before this
    // condition is tested again.
    while (text.size() < maxObjectLength && in) {
        in.read(chunk.data(), chunk.size());
        const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
        if (got == 0) break;
        // Backs up six characters, the length of "endobj", so that a keyword split between chunks
        // is found. If the first 4096 bytes end in "end", the next search starts at 4090 and finds
        // the word at 4093.
        const std::size_t searchFrom = text.size() >= 6 ? text.size() - 6 : 0;
        text.append(chunk.data(), got);
        if (bodyStart == std::string::npos) {
            const auto obj = text.find("obj");
            if (obj == std::string::npos) continue;
            bodyStart = obj + 3;
        }
        // Starting no earlier than bodyStart keeps the result from ending before it begins;
        // starting no earlier than searchFrom avoids scanning old chunks again.
        const auto end = text.find("endobj", std::max(bodyStart, searchFrom));
        if (end != std::string::npos) {
            std::size_t first = bodyStart;
            std::size_t last = end;
            while (first < last && isPdfWhiteSpace(text[first])) ++first;
            while (last > first && isPdfWhiteSpace(text[last - 1])) --last;
            return text.substr(first, last - first);
        }
    }
    throw core::FormatError("endobj not found after offset " + std::to_string(offset) + ".");
}

// Finds the extent of the outermost dictionary, then copies its inside without the old form
// reference. With form number 58, "<< /Type /Catalog /AcroForm 9 0 R >>" keeps /Type and ends in
// "/AcroForm 58 0 R >>". Text outside the outer brackets is dropped.
std::string PadesHelper::_addAcroFormToCatalog(std::string_view body, long long acroFormNumber) {
    const auto open = body.find("<<");
    if (open == std::string_view::npos) throw core::FormatError("Catalog dict not found.");
    std::size_t close = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = open; i < body.size();) {
        // The double bracket must be tested before the single "<" further down, or each nested
        // dictionary would be taken for a hex string.
        if (body.compare(i, 2, "<<") == 0) {
            ++depth;
            i += 2;
        } else if (body.compare(i, 2, ">>") == 0) {
            // Brackets are consumed in pairs, so the ">>>>" that ends "<</A<</B 1>>>>" counts as
            // two ends and the second one closes the catalog.
            if (--depth == 0) {
                close = i;
                break;
            }
            i += 2;
        } else if (body[i] == '(') {
            // Brackets inside a literal string do not count. The scan starts on the opening
            // parenthesis, which raises the count to 1. In "(a\)b(c))" the escaped parenthesis is
            // skipped, the inner pair goes to 2 and back to 1, and the last one reaches 0.
            int parens = 0;
            for (; i < body.size(); ++i) {
                if (body[i] == '\\') {
                    ++i;
                } else if (body[i] == '(') {
                    ++parens;
                } else if (body[i] == ')' && --parens == 0) {
                    break;
                }
            }
            ++i;
        } else if (body[i] == '<') {
            // A hex string; its ">" must not pair with a following ">" as a dictionary end.
            const auto end = body.find('>', i + 1);
            // With no closing ">" the scan jumps to the end, `close` stays unset and the error
            // below is thrown.
            i = end == std::string_view::npos ? body.size() : end + 1;
        } else {
            ++i;
        }
    }
    if (close == std::string_view::npos) throw core::FormatError("Could not find matching >> in catalog.");

    // Drop every "/AcroForm <n> <g> R"; the catalog gets the new form instead.
    const std::string_view inner = body.substr(open + 2, close - open - 2);
    std::string kept;
    for (std::size_t i = 0; i < inner.size();) {
        if (inner.compare(i, 9, "/AcroForm") == 0) {
            std::size_t pos = i + 9;
            bool matches = true;
            for (int part = 0; part < 2 && matches; ++part) {
                const std::size_t next = skipWhiteSpace(inner, pos);
                // The assignment in the argument moves `pos` to the number's first digit, and
                // readNumber then moves it past the last one. White space is required before each
                // number, so a longer name such as /AcroFormX fails here and is copied like other
                // text.
                matches = next > pos && readNumber(inner, pos = next).has_value();
            }
            const std::size_t next = skipWhiteSpace(inner, pos);
            if (matches && next > pos && next < inner.size() && inner[next] == 'R') {
                i = next + 1;
                continue;
            }
        }
        // Reached for all text that is not a form reference, one byte at a time, which leaves the
        // spacing and spelling of the other entries as the file has them.
        kept += inner[i++];
    }
    return "<< " + kept + " /AcroForm " + std::to_string(acroFormNumber) + " 0 R >>";
}

}  // namespace tavrel::pdf
