// The document an enveloping (attached) CMS signature carries, saved as a file of its own: for
// `tavrel-cli extract` and the verify screen's "Save the signed document".
// Depends on core, crypto and cms.
#pragma once

#include <filesystem>
#include <optional>

#include "core/bytes.hpp"

namespace tavrel::verify {

// The signature file's bytes: DER, BER, or the body of a PEM block. Throws core::FormatError with
// a sentence when the file cannot be read, is larger than any signature or has a broken PEM block.
core::Bytes readSignatureBytes(const std::filesystem::path &signature);

// The content the signature carries; none for a detached signature. Throws core::FormatError with
// a sentence when the file is not a CMS signature.
std::optional<core::Bytes> enclosedDocument(const std::filesystem::path &signature);

// The document's own name: the signature's without the ending an enveloping signature adds
// (.p7m, .p7s, .imz, .pkcs7), else the signature's with ".content" added.
std::filesystem::path enclosedDocumentName(const std::filesystem::path &signature);

}  // namespace tavrel::verify
