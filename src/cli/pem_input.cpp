/*
 * Loads the whole file in binary mode, so that DER bytes arrive without newline translation, and
 * leaves telling DER from PEM to crypto::derOrPem.
 */
#include "cli/pem_input.hpp"

#include <fstream>
#include <iterator>

#include "cli/cli_context.hpp"
#include "crypto/encoding.hpp"

namespace tavrel::cli {

core::Bytes readDerOrPem(const std::string &file, const std::string &preferredLabel) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CommandFailed("Cannot read " + file);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const core::Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CommandFailed("Cannot read " + file);
    auto der = crypto::derOrPem(content, preferredLabel);
    if (!der) throw CommandFailed(file + ": its PEM block is incomplete or not Base64");
    return std::move(*der);
}

}  // namespace tavrel::cli
