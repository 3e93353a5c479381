#include "pdf/pades_helper.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/format_error.hpp"
#include "core/hasher.hpp"
#include "core/text.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t tailLength = 16384;
constexpr std::size_t copyChunk = 1 << 20;
// A catalog is a few hundred bytes; this only bounds the search for its "endobj".
constexpr std::size_t maxObjectLength = 1 << 20;
constexpr std::string_view byteRangePlaceholder = "/ByteRange [0 0000000000 0000000000 0000000000]";

bool isPdfWhiteSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::ifstream openInput(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw core::FormatError("Cannot open the PDF file.");
    return in;
}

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
    while (pos < s.size() && isDigit(s[pos])) {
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

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Matches "/ID" ws* "[" ws* "<hex>" ws* "<hex>" ws* "]" at `at`; gives the two hex texts.
std::optional<std::pair<std::string, std::string>> idAt(std::string_view s, std::size_t at) {
    std::size_t pos = skipWhiteSpace(s, at + 3);
    if (pos >= s.size() || s[pos] != '[') return std::nullopt;
    ++pos;
    std::array<std::string, 2> parts;
    for (auto &part : parts) {
        pos = skipWhiteSpace(s, pos);
        if (pos >= s.size() || s[pos] != '<') return std::nullopt;
        const std::size_t start = ++pos;
        while (pos < s.size() && isHexDigit(s[pos])) ++pos;
        if (pos == start || pos >= s.size() || s[pos] != '>') return std::nullopt;
        part = std::string(s.substr(start, pos - start));
        ++pos;
    }
    pos = skipWhiteSpace(s, pos);
    if (pos >= s.size() || s[pos] != ']') return std::nullopt;
    return std::pair{parts[0], parts[1]};
}

std::optional<std::pair<std::string, std::string>> lastIdInTail(std::string_view tail) {
    for (std::size_t at = tail.rfind("/ID"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : tail.rfind("/ID", at - 1)) {
        if (auto id = idAt(tail, at)) return id;
    }
    return std::nullopt;
}

std::string hexUpper(const std::string &bytes) {
    return core::toHexUpper(core::asBytes(bytes));
}

std::string nameText(const std::string &key) {
    return QPDFObjectHandle::newName(key).unparse();
}

std::string objectNumberText(long long number, long long generation) {
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// Object numbers grouped into runs of consecutive numbers: (first, count).
std::vector<std::pair<long long, long long>> runsOf(std::vector<long long> numbers) {
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::pair<long long, long long>> runs;
    for (long long n : numbers) {
        if (!runs.empty() && runs.back().first + runs.back().second == n) {
            ++runs.back().second;
        } else {
            runs.emplace_back(n, 1);
        }
    }
    return runs;
}

// Decodes UTF-8 into code points; none when the text is not valid UTF-8.
std::optional<std::vector<char32_t>> codePoints(std::string_view utf8) {
    if (!core::isValidUtf8(utf8)) return std::nullopt;
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

// What the update needs to know about the input.
struct PadesHelper::PdfInfo {
    std::uint64_t previousXref = 0;
    bool xrefIsStream = false;
    long long rootNumber = 0;
    long long rootGeneration = 0;
    std::optional<long long> previousSize;
    std::optional<std::string> idText;    // "[<..><..>]"
    std::optional<std::string> infoText;  // "N G R"
    long long highestObject = 0;
    std::string catalogDict;   // rewritten, with the new /AcroForm
    std::string acroFormDict;  // existing entries and fields plus the new field
    std::string fieldName;
};

PadesHelper::PdfInfo PadesHelper::_parsePdf(const fs::path &input) {
    PdfInfo info;
    std::uint64_t fileSize = 0;
    {
        std::error_code ec;
        fileSize = fs::file_size(input, ec);
        if (ec) throw core::FormatError("Cannot open the PDF file.");
    }
    auto in = openInput(input);
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, tailLength));
    const std::string tail = readAt(in, fileSize - tailSize, tailSize);

    const auto startXref = lastStartXref(tail);
    if (!startXref) throw core::FormatError("startxref not found near end of PDF.");
    info.previousXref = *startXref;

    // The kind of the last cross-reference section decides the kind of the one we append.
    {
        const std::string head = readAt(in, info.previousXref, 64);
        std::size_t pos = skipWhiteSpace(head, 0);
        if (head.compare(pos, 4, "xref") == 0) {
            info.xrefIsStream = false;
        } else {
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
        if (e.getErrorCode() == qpdf_e_password) throw core::FormatError("Encrypted PDFs cannot be signed.");
        throw core::FormatError("PDF could not be read.");
    } catch (const std::exception &) {
        throw core::FormatError("PDF could not be read.");
    }

    try {
        if (pdf.isEncrypted()) throw core::FormatError("Encrypted PDFs cannot be signed.");

        auto trailer = pdf.getTrailer();
        auto root = trailer.getKey("/Root");
        if (!root.isIndirect()) throw core::FormatError("/Root reference not found in trailer.");
        info.rootNumber = root.getObjectID();
        info.rootGeneration = root.getGeneration();
        const std::string rootHeader =
            std::to_string(info.rootNumber) + " " + std::to_string(info.rootGeneration) + " obj";

        if (auto size = trailer.getKey("/Size"); size.isInteger() && size.getIntValue() >= 0) {
            info.previousSize = size.getIntValue();
        }
        if (auto infoDict = trailer.getKey("/Info"); infoDict.isIndirect()) {
            info.infoText = objectNumberText(infoDict.getObjectID(), infoDict.getGeneration());
        }
        if (auto id = trailer.getKey("/ID"); id.isArray() && id.getArrayNItems() == 2 &&
                                             id.getArrayItem(0).isString() && id.getArrayItem(1).isString()) {
            const std::string first = id.getArrayItem(0).getStringValue();
            const std::string second = id.getArrayItem(1).getStringValue();
            // Repeat the identifier exactly as the file spells it when it is written in hex.
            const auto spelled = lastIdInTail(tail);
            if (spelled && core::fromHex(spelled->first) == core::toBytes(first) &&
                core::fromHex(spelled->second) == core::toBytes(second)) {
                info.idText = "[<" + spelled->first + "><" + spelled->second + ">]";
            } else {
                info.idText = "[<" + hexUpper(first) + "><" + hexUpper(second) + ">]";
            }
        }

        const auto xref = pdf.getXRefTable();
        const auto catalogEntry =
            xref.find(QPDFObjGen(static_cast<int>(info.rootNumber), static_cast<int>(info.rootGeneration)));
        if (catalogEntry == xref.end()) throw core::FormatError("Catalog object (" + rootHeader + ") not found.");
        info.highestObject = info.rootNumber;
        for (const auto &[objGen, entry] : xref) {
            info.highestObject = std::max<long long>(info.highestObject, objGen.getObj());
        }
        const long long acroFormNumber = info.highestObject + 1;
        const long long fieldNumber = info.highestObject + 2;

        // A catalog that does not parse as a dictionary is reported by the text search below.
        auto existingForm = root.isDictionary() ? root.getKey("/AcroForm") : QPDFObjectHandle::newNull();
        const bool inlineForm = existingForm.isDictionary() && !existingForm.isIndirect();
        if (catalogEntry->second.getType() == 1 && !inlineForm) {
            // The catalog is plain text in the file: keep its bytes and only swap the /AcroForm entry.
            const auto offset = static_cast<std::uint64_t>(catalogEntry->second.getOffset());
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
            std::string dict = "<<";
            for (const auto &key : root.getKeys()) {
                if (key == "/AcroForm") continue;
                dict += " " + nameText(key) + " " + root.getKey(key).unparse();
            }
            info.catalogDict = dict + " /AcroForm " + std::to_string(acroFormNumber) + " 0 R >>";
        }

        // The new form keeps every entry and field of the existing one.
        std::string entries;
        std::string fields;
        std::set<std::string> names;
        if (existingForm.isDictionary()) {
            for (const auto &key : existingForm.getKeys()) {
                if (key == "/Fields" || key == "/SigFlags") continue;
                entries += nameText(key) + " " + existingForm.getKey(key).unparse() + " ";
            }
            if (auto list = existingForm.getKey("/Fields"); list.isArray()) {
                for (auto &field : list.aitems()) {
                    fields += field.unparse() + " ";
                    if (field.isDictionary() && field.getKey("/T").isString()) {
                        names.insert(field.getKey("/T").getUTF8Value());
                    }
                }
            }
        }
        int suffix = 1;
        while (names.count("Signature" + std::to_string(suffix)) != 0) ++suffix;
        info.fieldName = "Signature" + std::to_string(suffix);
        info.acroFormDict =
            "<< " + entries + "/Fields [" + fields + std::to_string(fieldNumber) + " 0 R] /SigFlags 3 >>";
    } catch (const core::FormatError &) {
        throw;
    } catch (const QPDFExc &e) {
        throw core::FormatError("PDF could not be read.");
    } catch (const std::exception &) {
        throw core::FormatError("PDF could not be read.");
    }
    return info;
}

std::string PadesHelper::_readObjectContent(const fs::path &input, std::uint64_t offset) {
    auto in = openInput(input);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string text;
    std::array<char, 4096> chunk{};
    std::size_t bodyStart = std::string::npos;
    while (text.size() < maxObjectLength && in) {
        in.read(chunk.data(), chunk.size());
        const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
        if (got == 0) break;
        const std::size_t searchFrom = text.size() >= 6 ? text.size() - 6 : 0;
        text.append(chunk.data(), got);
        if (bodyStart == std::string::npos) {
            const auto obj = text.find("obj");
            if (obj == std::string::npos) continue;
            bodyStart = obj + 3;
        }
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

std::string PadesHelper::_addAcroFormToCatalog(std::string_view body, long long acroFormNumber) {
    const auto open = body.find("<<");
    if (open == std::string_view::npos) throw core::FormatError("Catalog dict not found.");
    std::size_t close = std::string_view::npos;
    int depth = 0;
    for (std::size_t i = open; i < body.size();) {
        if (body.compare(i, 2, "<<") == 0) {
            ++depth;
            i += 2;
        } else if (body.compare(i, 2, ">>") == 0) {
            if (--depth == 0) {
                close = i;
                break;
            }
            i += 2;
        } else if (body[i] == '(') {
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
                matches = next > pos && readNumber(inner, pos = next).has_value();
            }
            const std::size_t next = skipWhiteSpace(inner, pos);
            if (matches && next > pos && next < inner.size() && inner[next] == 'R') {
                i = next + 1;
                continue;
            }
        }
        kept += inner[i++];
    }
    return "<< " + kept + " /AcroForm " + std::to_string(acroFormNumber) + " 0 R >>";
}

std::string PadesHelper::_formatPdfDate(core::DateTime t) {
    const auto c = core::toUtcCalendar(t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d+00'00'", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return text;
}

std::string PadesHelper::_pdfStringEscape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '(': out += "\\("; break;
            case ')': out += "\\)"; break;
            // A bare carriage return in a literal string is read back as a line feed.
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string PadesHelper::_pdfTextBytes(std::string_view utf8) {
    const auto points = codePoints(utf8);
    if (!points) return std::string(utf8);  // not UTF-8: the bytes as they are
    const bool oneByte = std::all_of(points->begin(), points->end(), [](char32_t cp) {
        return cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF);
    });
    std::string out;
    if (oneByte) {
        for (char32_t cp : *points) out += static_cast<char>(cp);
        return out;
    }
    out = "\xFE\xFF";
    auto unit = [&out](char32_t u) {
        out += static_cast<char>((u >> 8) & 0xFF);
        out += static_cast<char>(u & 0xFF);
    };
    for (char32_t cp : *points) {
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

void PadesHelper::_replaceByteRangePlaceholder(std::string &update, std::uint64_t contentsOffset,
                                               std::uint64_t contentsEnd, std::uint64_t totalLength) {
    // Searched in the appended bytes only: the input may itself contain such text.
    const auto at = update.find(byteRangePlaceholder);
    if (at == std::string::npos) throw core::FormatError("ByteRange placeholder not found in assembled PDF.");
    char text[96];
    const int n = std::snprintf(
        text, sizeof text, "/ByteRange [0 %10llu %10llu %10llu]", static_cast<unsigned long long>(contentsOffset),
        static_cast<unsigned long long>(contentsEnd), static_cast<unsigned long long>(totalLength - contentsEnd));
    if (n != static_cast<int>(byteRangePlaceholder.size())) {
        throw core::FormatError("ByteRange replacement length mismatch: " + std::to_string(n) + " vs " +
                                std::to_string(byteRangePlaceholder.size()));
    }
    update.replace(at, byteRangePlaceholder.size(), text, static_cast<std::size_t>(n));
}

core::Result<PadesPrepareResult> PadesHelper::prepareForSigning(core::HashAlgorithm hash, const fs::path &input,
                                                                const fs::path &output,
                                                                const std::optional<std::string> &reason,
                                                                core::DateTime signingTime,
                                                                const core::ProgressCallback &progress) {
    bool outputStarted = false;
    try {
        {
            std::error_code ec;
            if (fs::equivalent(input, output, ec)) throw core::FormatError("The output must not be the input PDF.");
        }
        const PdfInfo info = _parsePdf(input);

        // Copy the input unchanged, hashing it on the way: all of it lies before /Contents.
        core::Hasher hasher(hash);
        auto in = openInput(input);
        outputStarted = true;
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        if (!out) throw core::FormatError("Cannot write the signed PDF file.");
        std::vector<char> buffer(copyChunk);
        std::uint64_t inputSize = 0;
        std::error_code sizeError;
        const auto expectedSize = progress ? fs::file_size(input, sizeError) : 0;
        char lastByte = '\n';
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
            if (got == 0) break;
            hasher.update(std::string_view(buffer.data(), got));
            out.write(buffer.data(), static_cast<std::streamsize>(got));
            inputSize += got;
            lastByte = buffer[got - 1];
            if (progress) progress(inputSize, std::max<std::uint64_t>(expectedSize, inputSize));
        }
        if (in.bad()) throw core::FormatError("Cannot read the PDF file.");
        if (inputSize == 0) throw core::FormatError("startxref not found near end of PDF.");
        std::vector<char>().swap(buffer);

        const long long m = info.highestObject;
        const std::string acroForm = std::to_string(m + 1);
        const std::string field = std::to_string(m + 2);
        const std::string sig = std::to_string(m + 3);

        std::string u;
        if (lastByte != '\n') u += '\n';
        auto offset = [&] { return inputSize + u.size(); };
        std::vector<std::pair<long long, std::pair<std::uint64_t, long long>>> entries;  // number, offset, gen

        entries.push_back({info.rootNumber, {offset(), info.rootGeneration}});
        u += std::to_string(info.rootNumber) + " " + std::to_string(info.rootGeneration) + " obj\n" + info.catalogDict +
             "\nendobj\n";
        entries.push_back({m + 1, {offset(), 0}});
        u += acroForm + " 0 obj\n" + info.acroFormDict + "\nendobj\n";
        entries.push_back({m + 2, {offset(), 0}});
        u += field + " 0 obj\n<< /FT /Sig /T (" + info.fieldName + ") /V " + sig +
             " 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 >>\nendobj\n";
        entries.push_back({m + 3, {offset(), 0}});
        u += sig + " 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:" +
             _formatPdfDate(signingTime) + ")";
        if (reason && !reason->empty()) u += " /Reason (" + _pdfStringEscape(_pdfTextBytes(*reason)) + ")";
        u += " ";
        u += byteRangePlaceholder;
        u += " /Contents ";
        const std::uint64_t contentsOffset = offset();
        u += '<';
        u.append(placeholderDigits, '0');
        u += '>';
        const std::uint64_t contentsEnd = offset();
        u += " >>\nendobj\n";

        const std::uint64_t xrefOffset = offset();
        std::string trailerEntries = " /Root " + objectNumberText(info.rootNumber, info.rootGeneration) + " /Prev " +
                                     std::to_string(info.previousXref);
        if (info.idText) trailerEntries += " /ID " + *info.idText;
        if (info.infoText) trailerEntries += " /Info " + *info.infoText;

        if (!info.xrefIsStream) {
            std::vector<long long> numbers;
            for (const auto &e : entries) numbers.push_back(e.first);
            std::sort(entries.begin(), entries.end());
            u += "xref\n";
            std::size_t next = 0;
            for (const auto &[first, count] : runsOf(numbers)) {
                u += std::to_string(first) + " " + std::to_string(count) + "\n";
                for (long long k = 0; k < count; ++k, ++next) {
                    char line[32];
                    std::snprintf(line, sizeof line, "%010llu %05lld n \n",
                                  static_cast<unsigned long long>(entries[next].second.first),
                                  entries[next].second.second);
                    u += line;
                }
            }
            const long long size = std::max(info.previousSize.value_or(0), m + 4);
            u += "trailer\n<< /Size " + std::to_string(size) + trailerEntries + " >>\n";
        } else {
            // The input's last section is a cross-reference stream; readers that follow /Prev
            // into stream sections expect the newest one to be a stream too.
            const long long xrefNumber = m + 4;
            entries.push_back({xrefNumber, {xrefOffset, 0}});
            std::sort(entries.begin(), entries.end());
            std::vector<long long> numbers;
            for (const auto &e : entries) numbers.push_back(e.first);
            int width = 1;
            while (width < 8 && (xrefOffset >> (8 * width)) != 0) ++width;
            std::string data;
            for (const auto &e : entries) {
                data += '\x01';
                for (int b = width - 1; b >= 0; --b) data += static_cast<char>((e.second.first >> (8 * b)) & 0xFF);
                data += static_cast<char>((e.second.second >> 8) & 0xFF);
                data += static_cast<char>(e.second.second & 0xFF);
            }
            std::string index;
            for (const auto &[first, count] : runsOf(numbers)) {
                index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);
            }
            const long long size = std::max(info.previousSize.value_or(0), m + 5);
            u += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + trailerEntries +
                 " /W [1 " + std::to_string(width) + " 2] /Index [" + index + "] /Length " +
                 std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        }
        u += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";

        const std::uint64_t totalLength = offset();
        _replaceByteRangePlaceholder(u, contentsOffset, contentsEnd, totalLength);

        hasher.update(std::string_view(u).substr(0, contentsOffset - inputSize));
        hasher.update(std::string_view(u).substr(contentsEnd - inputSize));
        out.write(u.data(), static_cast<std::streamsize>(u.size()));
        out.flush();
        if (!out) throw core::FormatError("Cannot write the signed PDF file.");
        out.close();
        if (!out) throw core::FormatError("Cannot write the signed PDF file.");

        return PadesPrepareResult{hasher.finish(), contentsOffset, placeholderDigits + 2};
    } catch (const std::exception &e) {
        // The provider boundary: our own sentences (core::FormatError) and what the file system or
        // qpdf report alike leave no output behind.
        if (outputStarted) {
            std::error_code ignored;
            fs::remove(output, ignored);
        }
        return core::SigningException(e.what());
    }
}

core::VoidResult PadesHelper::embedSignature(core::ByteView cms, const fs::path &prepared, std::size_t hexStringLength,
                                             std::uint64_t contentsOffset) {
    const std::string hex = core::toHexLower(cms);
    const std::size_t capacity = hexStringLength >= 2 ? hexStringLength - 2 : 0;
    if (hex.size() > capacity) {
        return core::SigningException("CMS signature (" + std::to_string(hex.size()) +
                                      " hex chars) exceeds placeholder (" + std::to_string(capacity) + ").");
    }
    std::fstream file(prepared, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) return core::SigningException("Cannot open the prepared PDF file.");

    // Only ever overwrite an unsigned placeholder of exactly this shape.
    std::string current(hexStringLength, '\0');
    file.seekg(static_cast<std::streamoff>(contentsOffset));
    file.read(current.data(), static_cast<std::streamsize>(current.size()));
    const bool isPlaceholder = file.gcount() == static_cast<std::streamsize>(current.size()) && hexStringLength >= 2 &&
                               current.front() == '<' && current.back() == '>' &&
                               current.find_first_not_of('0', 1) == current.size() - 1;
    if (!isPlaceholder) {
        return core::SigningException("Signature placeholder not found at offset " + std::to_string(contentsOffset) +
                                      ".");
    }
    std::string contents = "<" + hex;
    contents.append(capacity - hex.size(), '0');
    contents += '>';
    file.clear();
    file.seekp(static_cast<std::streamoff>(contentsOffset));
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    file.flush();
    if (!file) return core::SigningException("Cannot write the signed PDF file.");
    return core::ok();
}

}  // namespace tavrel::pdf
