// The implementation of what dss_reader.hpp declares; it may use core, platform and qpdf.
#include "pdf/dss_reader.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/pdf_source.hpp"

namespace tavrel::pdf {
namespace {

class ItemReader {
public:
    // The decoded data of the streams `list` refers to, at most maxItems in all.
    std::vector<core::Bytes> streams(QPDFObjectHandle list) {
        std::vector<core::Bytes> out;
        if (!list.isArray()) return out;
        for (auto item : list.aitems()) {
            if (taken_ >= DssReader::maxItems) break;
            ++taken_;
            try {
                if (!item.isStream()) continue;
                // A declared length far beyond the limit is not even decoded.
                auto length = item.getDict().getKey("/Length");
                if (length.isInteger() && length.getIntValue() > static_cast<long long>(DssReader::maxItemBytes)) {
                    continue;
                }
                const auto data = item.getStreamData(qpdf_dl_generalized);
                if (data->getSize() == 0 || data->getSize() > DssReader::maxItemBytes) continue;
                out.emplace_back(data->getBuffer(), data->getBuffer() + data->getSize());
            } catch (const std::exception &) {
                // An unreadable item proves nothing; the others still count.
            }
        }
        return out;
    }

    DssData set(QPDFObjectHandle holder, const char *certs, const char *ocsps, const char *crls) {
        return {streams(holder.getKey(certs)), streams(holder.getKey(ocsps)), streams(holder.getKey(crls))};
    }

private:
    std::size_t taken_ = 0;
};

DocumentSecurityStore readFrom(Source &source) {
    DocumentSecurityStore store;
    std::unique_ptr<QPDF> pdf;
    try {
        pdf = openWithQpdf(source, source.size(), false);
    } catch (const std::exception &) {
        // A file qpdf reads only with repairs has no later update that could be trusted to hold a store.
        return store;
    }
    try {
        auto root = pdf->getTrailer().getKey("/Root");
        if (!root.isDictionary()) return store;
        auto dss = root.getKey("/DSS");
        if (!dss.isDictionary()) return store;
        store.present = true;
        ItemReader reader;
        store.all = reader.set(dss, "/Certs", "/OCSPs", "/CRLs");
        auto vri = dss.getKey("/VRI");
        if (vri.isDictionary()) {
            for (const auto &key : vri.getKeys()) {
                auto entry = vri.getKey(key);
                if (!entry.isDictionary()) continue;
                store.bySignature[key.substr(1)] = reader.set(entry, "/Cert", "/OCSP", "/CRL");
            }
        }
    } catch (const std::exception &) {
        // What was read so far stands; a damaged store adds nothing more.
    }
    return store;
}

}  // namespace

DocumentSecurityStore DssReader::readFile(const std::filesystem::path &pdf) {
    FileSource source(pdf);
    return readFrom(source);
}

DocumentSecurityStore DssReader::read(core::ByteView pdf) {
    MemorySource source(pdf);
    return readFrom(source);
}

}  // namespace tavrel::pdf
