// The updates that keep a signed PDF verifiable for the long term: a document security store
// (/DSS) with the certificates, OCSP answers and CRLs of its signatures, and a document timestamp
// over everything before it. Both are appended to the file as it stands (no copy of the document
// is made); the store's catalog is written anew through qpdf with every other entry kept.
// May use core, crypto and qpdf.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fstream>
#include <set>
#include <vector>

#include "core/format_error.hpp"
#include "crypto/digest.hpp"
#include "crypto/encoding.hpp"
#include "pdf/pades_helper.hpp"
#include "pdf/pades_input.hpp"

namespace tavrel::pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t hashChunk = 1 << 20;

// The file's length and its last byte.
std::pair<std::uint64_t, char> endOf(const fs::path &file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size == 0) throw core::FormatError("Cannot open the PDF file.");
    auto in = openInput(file);
    in.seekg(static_cast<std::streamoff>(size - 1));
    char last = '\n';
    if (!in.get(last)) throw core::FormatError("Cannot read the PDF file.");
    return {size, last};
}

void append(const fs::path &file, const std::string &update) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(update.data(), static_cast<std::streamsize>(update.size()));
    out.close();  // flushes: a full disk shows here
    if (!out) throw core::FormatError("Cannot write the signed PDF file.");
}

// Undoes a partly written update.
void cutBack(const fs::path &file, std::uint64_t size) {
    std::error_code ignored;
    if (size > 0) fs::resize_file(file, size, ignored);
}

std::string streamObject(long long number, const core::Bytes &data) {
    std::string text = std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n";
    text.append(reinterpret_cast<const char *>(data.data()), data.size());
    text += "\nendstream\nendobj\n";
    return text;
}

// The references the file's store already holds under `key` ("/Certs"), and the entries of its /VRI.
std::string existingItems(QPDFObjectHandle dss, const std::string &key, const std::set<std::string> &replaced = {}) {
    std::string items;
    if (!dss.isDictionary()) return items;
    auto list = dss.getKey(key);
    if (list.isArray()) {
        for (auto &item : list.aitems()) items += item.unparse() + " ";
    } else if (list.isDictionary()) {
        for (const auto &name : list.getKeys()) {
            if (replaced.count(name) != 0) continue;
            items += QPDFObjectHandle::newName(name).unparse() + " " + list.getKey(name).unparse() + " ";
        }
    }
    return items;
}

}  // namespace

core::VoidResult PadesHelper::appendDss(const fs::path &file, const DssData &data,
                                        const std::vector<core::Bytes> &signatures) {
    std::uint64_t originalSize = 0;
    try {
        const auto [size, lastByte] = endOf(file);
        originalSize = size;
        const PdfInfo info = _parsePdf(file);

        QPDF pdf;
        pdf.setSuppressWarnings(true);
        const auto utf8 = file.u8string();
        pdf.processFile(std::string(utf8.begin(), utf8.end()).c_str());
        auto root = pdf.getTrailer().getKey("/Root");
        if (!root.isDictionary()) throw core::FormatError("Catalog dict not found.");
        auto dss = root.getKey("/DSS");

        long long next = info.highestObject + 1;
        std::string u;
        if (lastByte != '\n') u += '\n';
        auto offset = [&] { return size + u.size(); };
        XrefEntries entries;
        auto streams = [&](const std::vector<core::Bytes> &items) {
            std::string refs;
            for (const auto &item : items) {
                entries.push_back({next, {offset(), 0}});
                u += streamObject(next, item);
                refs += std::to_string(next++) + " 0 R ";
            }
            return refs;
        };
        const std::string certs = streams(data.certificates);
        const std::string ocsps = streams(data.ocspResponses);
        const std::string crls = streams(data.crls);

        // Named by the SHA-1 of the signature's CMS, upper-case hex, as readers look it up. A
        // signature extended again gets the newer data in place of its entry.
        std::set<std::string> keys;
        for (const auto &signature : signatures) keys.insert("/" + crypto::toHexUpper(crypto::sha1(signature)));
        std::string vri = existingItems(dss, "/VRI", keys);
        for (const auto &key : keys) {
            vri += key + " << /Type /VRI /Cert [" + certs + "] /OCSP [" + ocsps + "] /CRL [" + crls + "] >> ";
        }
        const long long dssNumber = next++;
        entries.push_back({dssNumber, {offset(), 0}});
        u += std::to_string(dssNumber) + " 0 obj\n<< /Type /DSS /Certs [" + existingItems(dss, "/Certs") + certs +
             "] /OCSPs [" + existingItems(dss, "/OCSPs") + ocsps + "] /CRLs [" + existingItems(dss, "/CRLs") + crls +
             "] /VRI << " + vri + ">> >>\nendobj\n";

        std::string catalog = "<<";
        for (const auto &key : root.getKeys()) {
            if (key == "/DSS") continue;
            catalog += " " + QPDFObjectHandle::newName(key).unparse() + " " + root.getKey(key).unparse();
        }
        catalog += " /DSS " + std::to_string(dssNumber) + " 0 R >>";
        entries.push_back({info.rootNumber, {offset(), info.rootGeneration}});
        u += std::to_string(info.rootNumber) + " " + std::to_string(info.rootGeneration) + " obj\n" + catalog +
             "\nendobj\n";
        u += _xrefAndTrailer(info, std::move(entries), offset(), next);
        append(file, u);
        return core::ok();
    } catch (const std::exception &e) {
        cutBack(file, originalSize);
        const bool ours = dynamic_cast<const core::FormatError *>(&e) != nullptr;
        return core::SigningException(ours ? e.what() : "PDF could not be read.");
    }
}

core::Result<PadesPrepareResult> PadesHelper::prepareDocumentTimestamp(core::HashAlgorithm hash, const fs::path &file,
                                                                       const core::ProgressCallback &progress) {
    std::uint64_t originalSize = 0;
    try {
        const auto [size, lastByte] = endOf(file);
        const PdfInfo info = _parsePdf(file);
        const auto update = _signatureUpdate(info, size, lastByte,
                                             "/Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161");

        // The document so far lies wholly before /Contents: one more pass over it is the only
        // cost that grows with its size.
        crypto::Hasher hasher(hash);
        auto in = openInput(file);
        std::vector<char> buffer(hashChunk);
        std::uint64_t done = 0;
        while (done < size && in) {
            in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), size - done)));
            const auto got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
            if (got == 0) break;
            hasher.update(std::string_view(buffer.data(), got));
            done += got;
            if (progress) progress(done, size);
        }
        if (done != size) throw core::FormatError("Cannot read the PDF file.");
        const std::string_view u = update.bytes;
        hasher.update(u.substr(0, update.contentsOffset - size));
        hasher.update(u.substr(update.contentsEnd - size));
        originalSize = size;
        append(file, update.bytes);
        return PadesPrepareResult{hasher.finish(), update.contentsOffset, placeholderDigits + 2};
    } catch (const std::exception &e) {
        cutBack(file, originalSize);
        const bool ours = dynamic_cast<const core::FormatError *>(&e) != nullptr;
        return core::SigningException(ours ? e.what() : "PDF could not be read.");
    }
}

}  // namespace tavrel::pdf
