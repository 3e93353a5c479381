// Reads the document security store (/DSS) of a signed PDF: the certificates, OCSP answers and
// CRLs that long-term signatures keep in the file, and the per-signature index (/VRI) where one
// is written. The store is the one the newest catalog names, found through the trailer chain as
// every reader finds it: data added in a later update is exactly how a store grows, and what it
// holds proves nothing by itself (each answer is judged by its own signature).
// The items come as the writer takes them (DssData). Depends on core, platform and qpdf.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/format_error.hpp"
#include "pdf/pades_helper.hpp"

namespace tavrel::pdf {

struct DocumentSecurityStore {
    bool present = false;
    DssData all;
    // /VRI entries by their key without the slash: the upper-case hex SHA-1 of a signature's CMS.
    std::map<std::string, DssData> bySignature;
};

class DssReader {
public:
    // The store's items, each stream decoded. A file without a store gives `present` false; an
    // item that cannot be read is left out. Throws core::FormatError when the file cannot be read.
    static DocumentSecurityStore readFile(const std::filesystem::path &pdf);
    static DocumentSecurityStore read(core::ByteView pdf);
    // The largest decoded item and the most items taken, so that a crafted store cannot make the
    // verifier hold more than a few megabytes.
    static constexpr std::size_t maxItemBytes = std::size_t{4} << 20;
    static constexpr std::size_t maxItems = 512;
};

}  // namespace tavrel::pdf
