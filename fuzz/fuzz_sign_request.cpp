// libFuzzer target: the body of a web page's POST /sign, as any page may send it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "bridge/sign_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    std::string body(reinterpret_cast<const char *>(data), size);
    const auto reading = bridge::readSignRequest(body);
    // The body keeps its length: the PIN's place is blanked, never cut out.
    if (body.size() != size) __builtin_trap();
    if (const auto *request = std::get_if<bridge::SignRequest>(&reading)) {
        if (request->fileBase64.empty()) __builtin_trap();
        // Whatever the page named its file, the name on disk is a plain extension.
        const auto extension = bridge::inputExtension(request->fileName, request->type);
        if (extension.size() < 2 || extension.size() > 11 || extension.front() != '.') __builtin_trap();
        for (const char c : extension.substr(1)) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) __builtin_trap();
        }
    } else {
        const auto &error = std::get<bridge::SignRequestError>(reading);
        if (error.message.empty() || (error.status != 400 && error.status != 500)) __builtin_trap();
    }
    return 0;
}
