// The request that the TSA response fuzz target reads answers for: a fixed digest and nonce, so
// that seed answers made for it reach the signature and certificate checks.
#pragma once

#include "crypto/digest.hpp"
#include "net/tsa_client.hpp"

namespace tavrel::fuzz {

inline net::SentTimestampRequest tsaFuzzRequest() {
    return {crypto::Hasher::digest(core::HashAlgorithm::sha256, core::asBytes("fuzz")), core::HashAlgorithm::sha256,
            core::Bytes{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0}};
}

}  // namespace tavrel::fuzz
