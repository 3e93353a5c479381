// The implementation of what pades_helper.hpp declares;
// it may use core, crypto, asn1, platform and qpdf.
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
#include "core/text.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "pdf/pades_input.hpp"
#include "pdf/pdf_syntax.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copyChunk = 1 << 20;
// Three ten-digit fields make the text 47 characters long. _replaceByteRangePlaceholder overwrites
// it with text of the same length, so no byte after it moves.
constexpr std::string_view byteRangePlaceholder = "/ByteRange [0 0000000000 0000000000 0000000000]";

// Object numbers grouped into runs of consecutive numbers: (first, count).
std::vector<std::pair<long long, long long>> runsOf(std::vector<long long> numbers) {
    // Sorting first lets one pass find the runs: 12, 3, 11, 4 gives (3, 2) and (11, 2). A repeated
    // number does not extend a run but opens a second one, so callers pass each object once.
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
    // The validity check is what lets the loop below read `utf8[i + k]` without a bounds test and
    // take each lead byte at its word.
    if (!core::isValidUtf8(utf8)) return std::nullopt;
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many continuation bytes follow, each adding six bits. C3 A9 has
        // one: 0x03 shifted by six, joined with 0x29, gives U+00E9.
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

// The calendar is taken in UTC, so the offset at the end can be a constant. The "D:" in front
// comes from the caller.
std::string PadesHelper::_formatPdfDate(core::DateTime t) {
    const auto c = core::toUtcCalendar(t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d+00'00'", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return text;
}

// Works on bytes, not characters, so it also suits the UTF-16 output of _pdfTextBytes: U+0128 is
// stored as 01 28, and its second byte, an opening parenthesis, must be escaped like any other.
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

// One character outside the one-byte ranges switches the whole string to big-endian UTF-16 behind
// a byte order mark: "é" alone becomes E9, while "éł" becomes FE FF 00 E9 01 42.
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
        // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves v = 0xF600, whose
        // upper ten bits give D83D and lower ten bits DE00.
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
    // Numbers are padded with spaces, which PDF allows between array elements. With /Contents from
    // 1200 to 1300 in a file of 1500 bytes the array reads 0, 1200, 1300, 200.
    const int n = std::snprintf(
        text, sizeof text, "/ByteRange [0 %10llu %10llu %10llu]", static_cast<unsigned long long>(contentsOffset),
        static_cast<unsigned long long>(contentsEnd), static_cast<unsigned long long>(totalLength - contentsEnd));
    // A number of eleven digits, from 10,000,000,000 on, would lengthen the text and shift the
    // objects behind it, making the written cross-reference offsets wrong; it is refused instead.
    if (n != static_cast<int>(byteRangePlaceholder.size())) {
        throw core::FormatError("ByteRange replacement length mismatch: " + std::to_string(n) + " vs " +
                                std::to_string(byteRangePlaceholder.size()));
    }
    update.replace(at, byteRangePlaceholder.size(), text, static_cast<std::size_t>(n));
}

// Builds everything appended after the input as one string. New objects are numbered from the
// highest existing one: form m + 1, field m + 2, signature m + 3, appearance from m + 4. The
// catalog and, for a visible signature, the page are written again under their old numbers, which
// replaces them for readers of the newest revision.
PadesHelper::SignatureUpdate PadesHelper::_signatureUpdate(const PdfInfo &info, std::uint64_t inputSize, char lastByte,
                                                           std::string_view sigEntries,
                                                           const std::vector<std::string> &appearance) {
    const long long m = info.highestObject;
    const std::string acroForm = std::to_string(m + 1);
    const std::string field = std::to_string(m + 2);
    const std::string sig = std::to_string(m + 3);

    std::string u;
    if (lastByte != '\n') u += '\n';
    // Gives the position in the finished file, not in `u`. Each entry must therefore be recorded
    // immediately before its object is appended.
    auto offset = [&] { return inputSize + u.size(); };
    XrefEntries entries;

    entries.push_back({info.rootNumber, {offset(), info.rootGeneration}});
    u += std::to_string(info.rootNumber) + " " + std::to_string(info.rootGeneration) + " obj\n" + info.catalogDict +
         "\nendobj\n";
    entries.push_back({m + 1, {offset(), 0}});
    u += acroForm + " 0 obj\n" + info.acroFormDict + "\nendobj\n";
    entries.push_back({m + 2, {offset(), 0}});
    u += field + " 0 obj\n<< /FT /Sig /T (" + info.fieldName + ") /V " + sig + " 0 R /Type /Annot /Subtype /Widget ";
    if (info.page && !appearance.empty()) {
        // Printed (4), on its page, drawn by the stamp that follows the signature dictionary.
        u += "/Rect " + info.page->widgetRect + " /F 4 /P " +
             objectNumberText(info.page->number, info.page->generation) + " /AP << /N " + std::to_string(m + 4) +
             " 0 R >> >>\nendobj\n";
    } else {
        // Without an appearance the rectangle has no area and the field names no page, so the page
        // object is not rewritten either.
        u += "/Rect [0 0 0 0] /F 132 >>\nendobj\n";
    }
    entries.push_back({m + 3, {offset(), 0}});
    u += sig + " 0 obj\n<< ";
    u += sigEntries;
    u += " ";
    u += byteRangePlaceholder;
    u += " /Contents ";
    // The offsets take in both angle brackets: the first is that of "<", the second lies just past
    // ">". The extractor insists on this, as it accepts nothing but the bracketed string in the
    // gap.
    const std::uint64_t contentsOffset = offset();
    u += '<';
    u.append(placeholderDigits, '0');
    u += '>';
    const std::uint64_t contentsEnd = offset();
    u += " >>\nendobj\n";
    long long next = m + 4;
    if (info.page && !appearance.empty()) {
        entries.push_back({info.page->number, {offset(), info.page->generation}});
        u += std::to_string(info.page->number) + " " + std::to_string(info.page->generation) + " obj\n" +
             info.page->dict + "\nendobj\n";
        for (const auto &object : appearance) {
            entries.push_back({next, {offset(), 0}});
            u += std::to_string(next++) + " 0 obj\n" + object + "\nendobj\n";
        }
    }
    // `offset()` is read before the section is appended, so it is the section's own position, as
    // startxref needs it.
    u += _xrefAndTrailer(info, std::move(entries), offset(), next);

    // Must come last, because the final number of the range depends on the total length,
    // cross-reference section included.
    _replaceByteRangePlaceholder(u, contentsOffset, contentsEnd, offset());
    return {std::move(u), contentsOffset, contentsEnd};
}

// Lists only the objects of this update; /Prev leads readers to the older sections for the rest.
// The returned text must be placed exactly at `xrefOffset`, since both forms start with the
// section itself.
std::string PadesHelper::_xrefAndTrailer(const PdfInfo &info, XrefEntries entries, std::uint64_t xrefOffset,
                                         long long nextNumber) {
    std::string u;
    std::string trailerEntries = " /Root " + objectNumberText(info.rootNumber, info.rootGeneration) + " /Prev " +
                                 std::to_string(info.previousXref);
    if (info.idText) trailerEntries += " /ID " + *info.idText;
    if (info.infoText) trailerEntries += " /Info " + *info.infoText;

    if (!info.xrefIsStream) {
        std::vector<long long> numbers;
        for (const auto &e : entries) numbers.push_back(e.first);
        // `next` walks the entries in step with the runs, so both must be in ascending order. A
        // catalog numbered 1 and new objects 21 to 23 give the subsections "1 1" and "21 3".
        std::sort(entries.begin(), entries.end());
        u += "xref\n";
        std::size_t next = 0;
        for (const auto &[first, count] : runsOf(numbers)) {
            u += std::to_string(first) + " " + std::to_string(count) + "\n";
            for (long long k = 0; k < count; ++k, ++next) {
                char line[32];
                // Each entry must be exactly 20 bytes, the space before the line feed included,
                // because readers may jump to an entry by its index.
                std::snprintf(line, sizeof line, "%010llu %05lld n \n",
                              static_cast<unsigned long long>(entries[next].second.first), entries[next].second.second);
                u += line;
            }
        }
        // /Size is one more than the highest object number and must not shrink below the earlier
        // one, or readers could treat existing objects as absent.
        const long long size = std::max(info.previousSize.value_or(0), nextNumber);
        u += "trailer\n<< /Size " + std::to_string(size) + trailerEntries + " >>\n";
    } else {
        // The input's last section is a cross-reference stream; readers that follow /Prev
        // into stream sections expect the newest one to be a stream too.
        const long long xrefNumber = nextNumber;
        // The stream is an object too and lists itself, which is why /Size below counts one number
        // more than in the table form. It has to be added before the sort.
        entries.push_back({xrefNumber, {xrefOffset, 0}});
        std::sort(entries.begin(), entries.end());
        std::vector<long long> numbers;
        for (const auto &e : entries) numbers.push_back(e.first);
        // The section is written after the other objects, so its offset is the largest and sets
        // the width for all: 70,000 is 0x11170 and needs three bytes. The limit of 8 keeps the
        // shift below 64 bits.
        int width = 1;
        while (width < 8 && (xrefOffset >> (8 * width)) != 0) ++width;
        std::string data;
        for (const auto &e : entries) {
            // Each row follows /W: type 1 for an object stored uncompressed, the offset with its
            // high byte first, then two bytes of generation. Offset 70,000 with generation 0 gives
            // 01 01 11 70 00 00.
            data += '\x01';
            for (int b = width - 1; b >= 0; --b) data += static_cast<char>((e.second.first >> (8 * b)) & 0xFF);
            data += static_cast<char>((e.second.second >> 8) & 0xFF);
            data += static_cast<char>(e.second.second & 0xFF);
        }
        std::string index;
        // Without /Index readers would assume the rows run from object 0 without gaps.
        for (const auto &[first, count] : runsOf(numbers)) {
            if (!index.empty()) index += ' ';
            index += std::to_string(first);
            index += ' ';
            index += std::to_string(count);
        }
        const long long size = std::max(info.previousSize.value_or(0), nextNumber + 1);
        u += std::to_string(xrefNumber) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + trailerEntries +
             " /W [1 " + std::to_string(width) + " 2] /Index [" + index + "] /Length " + std::to_string(data.size()) +
             " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }
    u += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    return u;
}

core::Result<PadesPrepareResult> PadesHelper::prepareForSigning(core::HashAlgorithm hash, const fs::path &input,
                                                                const fs::path &output,
                                                                const std::optional<std::string> &reason,
                                                                core::DateTime signingTime,
                                                                const core::ProgressCallback &progress) {
    return prepareForSigning(hash, input, output, reason, signingTime, std::nullopt, progress);
}

// Writes the input plus the update to `output` and returns the digest of all but the /Contents
// string, with the position and length that embedSignature needs to fill it in later. Exceptions
// derived from std::exception come back as a SigningException.
core::Result<PadesPrepareResult> PadesHelper::prepareForSigning(core::HashAlgorithm hash, const fs::path &input,
                                                                const fs::path &output,
                                                                const std::optional<std::string> &reason,
                                                                core::DateTime signingTime,
                                                                const std::optional<VisibleAppearance> &visible,
                                                                const core::ProgressCallback &progress) {
    // Tells the handler whether `output` has been touched. While it is false nothing is deleted,
    // which matters most when the output turns out to be the input itself.
    bool outputStarted = false;
    try {
        {
            // Compares the files rather than the path texts, so a link to the input is caught
            // before truncation could empty it. An output that does not exist yet only sets `ec`.
            std::error_code ec;
            if (fs::equivalent(input, output, ec)) throw core::FormatError("The output must not be the input PDF.");
        }
        const PdfInfo info = _parsePdf(input, visible ? &*visible : nullptr);
        // Drawn before the copy starts, so that a missing font or a bad picture costs no writing.
        std::vector<std::string> appearance;
        // The first number must agree with the m + 4 that _signatureUpdate gives these objects and
        // names in the field's /AP.
        if (visible) appearance = appearanceObjects(*visible, signingTime, reason, info.highestObject + 4);

        // Copy the input unchanged, hashing it on the way: all of it lies before /Contents.
        crypto::Hasher hasher(hash);
        auto in = openInput(input);
        // Set before the open, because opening with trunc already creates the file or discards its
        // content.
        outputStarted = true;
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        if (!out) throw core::FormatError("Cannot write the signed PDF file.");
        std::vector<char> buffer(copyChunk);
        std::uint64_t inputSize = 0;
        std::error_code sizeError;
        const auto expectedSize = progress ? fs::file_size(input, sizeError) : 0;
        char lastByte = '\n';
        while (in) {
            // The last read usually comes up short and sets the fail state, yet its bytes count:
            // gcount() tells how many to process before the loop ends.
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
            if (got == 0) break;
            hasher.update(std::string_view(buffer.data(), got));
            out.write(buffer.data(), static_cast<std::streamsize>(got));
            inputSize += got;
            lastByte = buffer[got - 1];
            if (progress) progress(inputSize, std::max<std::uint64_t>(expectedSize, inputSize));
        }
        // An ordinary end of file also sets the fail state; bad() picks out a real read error.
        if (in.bad()) throw core::FormatError("Cannot read the PDF file.");
        if (inputSize == 0) throw core::FormatError("startxref not found near end of PDF.");
        std::vector<char>().swap(buffer);

        std::string sigEntries =
            "/Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /M (D:" + _formatPdfDate(signingTime) +
            ")";
        // Encoding comes before escaping. The other way round, bytes of the UTF-16 form that equal
        // a parenthesis or backslash would stay unescaped and break the literal string.
        if (reason && !reason->empty()) sigEntries += " /Reason (" + _pdfStringEscape(_pdfTextBytes(*reason)) + ")";
        const auto update = _signatureUpdate(info, inputSize, lastByte, sigEntries, appearance);
        const std::string &u = update.bytes;
        const std::uint64_t contentsOffset = update.contentsOffset;
        const std::uint64_t contentsEnd = update.contentsEnd;

        // The offsets count from the start of the file, `u` from the end of the input. With 1000
        // input bytes and /Contents from 1200 to 1300, the first 200 bytes of `u` and those from
        // 300 on are hashed, matching the /ByteRange.
        hasher.update(std::string_view(u).substr(0, contentsOffset - inputSize));
        hasher.update(std::string_view(u).substr(contentsEnd - inputSize));
        out.write(u.data(), static_cast<std::streamsize>(u.size()));
        // Buffered bytes may fail to reach the disk only at the flush or the close, so the stream
        // is tested after each.
        out.flush();
        if (!out) throw core::FormatError("Cannot write the signed PDF file.");
        out.close();
        if (!out) throw core::FormatError("Cannot write the signed PDF file.");

        return PadesPrepareResult{hasher.finish(), contentsOffset, placeholderDigits + 2};
    } catch (const std::exception &e) {
        // The provider boundary: our own sentences (core::FormatError) and what the file system or
        // qpdf report alike leave no output behind.
        if (outputStarted) {
            // The streams are already closed here, as leaving the try block destroyed them. The
            // error code keeps a failed removal from throwing and hiding the first error.
            std::error_code ignored;
            fs::remove(output, ignored);
        }
        return core::SigningException(e.what());
    }
}

// Fills the placeholder in place. The file keeps its length and the signed ranges their bytes, so
// the digest from prepareForSigning still holds.
core::VoidResult PadesHelper::embedSignature(core::ByteView cms, const fs::path &prepared, std::size_t hexStringLength,
                                             std::uint64_t contentsOffset) {
    const std::string hex = crypto::toHexLower(cms);
    // Two characters are the brackets: a length of 102 leaves 100 digits, room for a CMS of 50
    // bytes. Lengths below 2 give 0 instead of wrapping around.
    const std::size_t capacity = hexStringLength >= 2 ? hexStringLength - 2 : 0;
    if (hex.size() > capacity) {
        return core::SigningException("CMS signature (" + std::to_string(hex.size()) +
                                      " hex chars) exceeds placeholder (" + std::to_string(capacity) + ").");
    }
    // Opened for reading and writing without truncation, so the content stays and a missing file
    // is an error, not a new file.
    std::fstream file(prepared, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) return core::SigningException("Cannot open the prepared PDF file.");

    // Only ever overwrite an unsigned placeholder of exactly this shape.
    std::string current(hexStringLength, '\0');
    file.seekg(static_cast<std::streamoff>(contentsOffset));
    file.read(current.data(), static_cast<std::streamsize>(current.size()));
    // The length is tested before front() and back(), which need a non-empty string. Any digit
    // other than 0 between the brackets fails the test, so a signature already embedded is not
    // overwritten.
    const bool isPlaceholder = file.gcount() == static_cast<std::streamsize>(current.size()) && hexStringLength >= 2 &&
                               current.front() == '<' && current.back() == '>' &&
                               current.find_first_not_of('0', 1) == current.size() - 1;
    if (!isPlaceholder) {
        return core::SigningException("Signature placeholder not found at offset " + std::to_string(contentsOffset) +
                                      ".");
    }
    std::string contents = "<" + hex;
    // Zeros fill the string up to its reserved length. A reader finds where the CMS ends from the
    // length in its DER header, as firstElement does in the extractor.
    contents.append(capacity - hex.size(), '0');
    contents += '>';
    file.clear();
    // The seek is needed even though the offset is the same as before: reading moved the position,
    // and a file stream must be repositioned between reading and writing.
    file.seekp(static_cast<std::streamoff>(contentsOffset));
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    file.flush();
    if (!file) return core::SigningException("Cannot write the signed PDF file.");
    return core::ok();
}

}  // namespace tavrel::pdf
