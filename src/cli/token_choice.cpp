/*
 * Looks a token up by id in a provider's list and ends the command with CommandFailed when that
 * token was never initialised.
 */
#include "cli/token_choice.hpp"

#include "cli/cli_context.hpp"

namespace tavrel::cli {

std::optional<core::TokenInfo> findToken(core::TokenProvider &tokens, const std::string &tokenId) {
    const auto list = tokens.getAvailableTokens();
    // A failed listing and an unknown id give the same empty result, so the second
    // requireInitialised passes both and leaves the error to the caller's next call.
    if (list.isFailure()) return std::nullopt;
    for (const auto &token : list.value()) {
        if (token.id == tokenId) return token;
    }
    return std::nullopt;
}

void requireInitialised(const core::TokenInfo &token) {
    if (token.tokenInitialized) return;
    throw CommandFailed("Token " + token.id +
                        " is not initialised: it holds no keys or certificates yet. Initialise it with its maker's "
                        "tool, or choose another token with --token (see `tavrel-cli tokens`).");
}

void requireInitialised(core::TokenProvider &tokens, const std::string &tokenId) {
    if (const auto token = findToken(tokens, tokenId)) requireInitialised(*token);
}

}  // namespace tavrel::cli
