// libFuzzer target: the maker's manifests as the server may send them, read as a trust list and
// as an update answer (the readers run after the signature check, but a maker's mistake must not
// crash a client either), and the signature checks themselves.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "core/format_error.hpp"
#include "core/time.hpp"
#include "net/signed_response.hpp"
#include "trust/trust_store_service.hpp"
#include "update/update_service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        const auto entries = trust::readTrustListManifest(json);
        for (const auto &e : entries) (void)trust::isPlainFileName(e.fileName);
    } catch (const core::FormatError &) {
    }
    try {
        const auto info = update::readUpdateManifest(json);
        if (info.latest) (void)update::compareVersions(*info.latest, "1.2.3");
    } catch (const core::FormatError &) {
    }
    // Freshness is judged on what the signature covers; a refusal is a sentence with no raw
    // control character from the manifest in it.
    const net::ManifestFreshness freshness{"update", core::DateTime(std::chrono::seconds(1'800'000'000)), 41, "linux",
                                           "stable"};
    if (const auto refusal = net::manifestRefusal(json, freshness)) {
        if (refusal->empty()) __builtin_trap();
        for (const char c : *refusal) {
            if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
        }
    }
    try {
        const net::ManifestKeys keys{std::string(64, 'a'), core::Bytes(32, 0x11)};
        (void)keys.accepts(json);
    } catch (const nlohmann::json::exception &) {
        // a "signature" that is not a text: the callers refuse such a manifest
    }
    return 0;
}
