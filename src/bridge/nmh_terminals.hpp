// The terminal objects a browser sees for the tokens: "index", "name", "cardPresent",
// "terminalInfo". The same list answers the native-messaging host and the loopback bridge.
#pragma once

#include <nlohmann/json.hpp>

#include "core/providers.hpp"

namespace tavrel::bridge {

// One token as a terminal. `certificates` may be empty; a failed certificate listing leaves the
// label-based name.
nlohmann::ordered_json terminalObject(const core::TokenInfo &token,
                                      const std::vector<core::CertificateInfo> &certificates);

// Every token of the provider as a terminal, or the listing's failure.
core::Result<nlohmann::ordered_json> listTerminals(core::TokenProvider &tokens,
                                                   core::CertificateProvider &certificates);

}  // namespace tavrel::bridge
