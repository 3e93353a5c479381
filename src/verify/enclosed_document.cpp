// The implementation of what enclosed_document.hpp declares; it may use core, crypto and cms.
#include "verify/enclosed_document.hpp"

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "cms/cms_parser.hpp"
#include "core/format_error.hpp"
#include "crypto/encoding.hpp"

namespace tavrel::verify {

namespace fs = std::filesystem;

namespace {
// No signature comes near this; a larger file is something else, and is not read into memory.
constexpr std::uintmax_t kMaxSignatureFileSize = 64ull * 1024 * 1024;
}  // namespace

core::Bytes readSignatureBytes(const fs::path &signature) {
    std::error_code error;
    if (fs::is_directory(signature, error))
        throw core::FormatError("This is a folder, not a file: " + signature.string());
    // On failure file_size returns the largest uintmax_t, so the test of error, made after the
    // call, keeps a missing file from being called too large. Such a file goes on to the open
    // below, which reports it.
    if (fs::file_size(signature, error) > kMaxSignatureFileSize && !error) {
        throw core::FormatError("The signature file is larger than 64 MiB, which no signature is: " +
                                signature.string());
    }
    std::ifstream in(signature, std::ios::binary);
    if (!in) throw core::FormatError("The file cannot be read: " + signature.string());
    // The extra parentheses keep this from being read as a function declaration.
    const core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw core::FormatError("The file cannot be read: " + signature.string());
    auto der = crypto::derOrPem(bytes, "PKCS7");
    if (!der) throw core::FormatError("The signature's PEM block is incomplete or not Base64: " + signature.string());
    return std::move(*der);
}

std::optional<core::Bytes> enclosedDocument(const fs::path &signature) {
    // Stays outside the try, because its messages already name the file; only parser errors need
    // the name added.
    const auto bytes = readSignatureBytes(signature);
    try {
        return cms::CmsParser::parse(bytes).encapsulatedContent;
    } catch (const core::FormatError &e) {
        throw core::FormatError(signature.filename().string() + " is not a readable CMS signature: " + e.what());
    }
}

// Looks at the last ending only, ignoring case: "a/offer.pdf.P7M" gives "a/offer.pdf", while
// "a/offer.sig" gives "a/offer.sig.content". It only builds a path and does not check whether a
// file of that name exists.
fs::path enclosedDocumentName(const fs::path &signature) {
    std::string ending = signature.extension().string();
    for (auto &c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *known : {".p7m", ".p7s", ".imz", ".pkcs7"}) {
        if (ending == known) return signature.parent_path() / signature.stem();
    }
    return signature.parent_path() / (signature.filename().string() + ".content");
}

}  // namespace tavrel::verify
