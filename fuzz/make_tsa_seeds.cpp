// Writes seed answers for the TSA response fuzz target: the local test TSA's answer to the fixed
// request in each of its modes (granted, spoiled, without certificate). The seeds in
// corpus/tsa_response were made with it; run it again to refresh them.
#include <fstream>
#include <iostream>

#include "support/local_servers.hpp"
#include "tsa_fixture.hpp"

int main(int argc, char **argv) {
    using namespace tavrel;
    using Mode = test::LocalTsa::Mode;
    if (argc != 2) {
        std::cerr << "usage: make_tsa_seeds DIR\n";
        return 2;
    }
    const auto sent = fuzz::tsaFuzzRequest();
    const auto request = net::TsaClient::buildRequest(sent.digest, sent.hash, sent.nonce, /*certReq=*/true);
    const std::pair<const char *, Mode> modes[] = {
        {"granted", Mode::good},
        {"other-imprint", Mode::otherImprint},
        {"other-nonce", Mode::otherNonce},
        {"foreign-key", Mode::foreignKey},
        {"no-usage", Mode::notForTimestamps},
        {"no-certificate", Mode::withoutCertificate},
    };
    for (const auto &[name, mode] : modes) {
        const auto answer = test::LocalTsa::grant(core::toString(request), mode);
        std::ofstream out(std::filesystem::path(argv[1]) / (std::string(name) + ".der"), std::ios::binary);
        out.write(reinterpret_cast<const char *>(answer.data()), static_cast<std::streamsize>(answer.size()));
    }
    return 0;
}
