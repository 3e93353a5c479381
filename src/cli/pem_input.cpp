#include "cli/pem_input.hpp"

#include <fstream>
#include <iterator>

#include "cli/cli_context.hpp"
#include "crypto/encoding.hpp"

namespace tavrel::cli {

core::Bytes readDerOrPem(const std::string &file, const std::string &preferredLabel) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CommandFailed("Cannot read " + file);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CommandFailed("Cannot read " + file);

    auto begin = content.find("-----BEGIN " + preferredLabel + "-----");
    if (begin == std::string::npos) begin = content.find("-----BEGIN ");
    if (begin == std::string::npos) return core::toBytes(content);

    const auto bodyStart = content.find("-----", begin + 11);
    const auto end = content.find("-----END ", bodyStart);
    if (bodyStart == std::string::npos || end == std::string::npos)
        throw CommandFailed(file + ": incomplete PEM block");
    std::string base64;
    for (std::size_t i = bodyStart + 5; i < end; ++i) {
        const char ch = content[i];
        if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') base64.push_back(ch);
    }
    auto der = crypto::base64Decode(base64);
    if (!der) throw CommandFailed(file + ": the PEM block is not Base64");
    return *der;
}

}  // namespace tavrel::cli
