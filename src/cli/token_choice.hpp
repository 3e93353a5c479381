// Which token a command may use: tokens are found by id, and a slot whose token was never
// initialised (a free SoftHSM2 slot, a blank card) is named as such instead of being used.
#pragma once

#include <optional>
#include <string>

#include "core/models.hpp"
#include "core/providers.hpp"

namespace tavrel::cli {

std::optional<core::TokenInfo> findToken(core::TokenProvider &tokens, const std::string &tokenId);

// "Token slot-1 is not initialised: …" when the token was never initialised; nothing otherwise.
void requireInitialised(const core::TokenInfo &token);

// Ends the command when the given token is present but not initialised.
void requireInitialised(core::TokenProvider &tokens, const std::string &tokenId);

}  // namespace tavrel::cli
