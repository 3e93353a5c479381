/*
 * Turns the provider's token list into the JSON array a browser reads, one object per token in the
 * provider's order. Certificates are read only for tokens with a card, and the object builder
 * looks for a display name in them.
 */
#include "bridge/nmh_terminals.hpp"

#include "core/text.hpp"

namespace tavrel::bridge {

namespace {

bool cardPresent(const core::TokenInfo &token) {
    return token.state == core::TokenSlotState::tokenPresent || token.state == core::TokenSlotState::tokenReady;
}

}  // namespace

nlohmann::ordered_json terminalObject(const core::TokenInfo &token,
                                      const std::vector<core::CertificateInfo> &certificates) {
    std::string name;
    if (cardPresent(token)) {
        for (const auto &certificate : certificates) {
            // The first common name that is not blank after trimming wins; later certificates are
            // not consulted.
            name = core::trim(certificate.subjectCN());
            if (!name.empty()) break;
        }
    }
    if (name.empty()) name = core::trim(token.label);
    // The joining space keeps this last choice from being empty, even when both parts are.
    if (name.empty()) name = token.manufacturer + " " + token.model;

    nlohmann::ordered_json terminal;
    terminal["index"] = token.slotIndex;
    terminal["name"] = name;
    terminal["cardPresent"] = cardPresent(token);
    terminal["terminalInfo"] = token.manufacturer + " " + token.model + " (S/N " + token.serialNumber + ")";
    return terminal;
}

core::Result<nlohmann::ordered_json> listTerminals(core::TokenProvider &tokens,
                                                   core::CertificateProvider &certificates) {
    auto listed = tokens.getAvailableTokens();
    if (!listed) return listed.exception();
    auto terminals = nlohmann::ordered_json::array();
    for (const auto &token : listed.value()) {
        std::vector<core::CertificateInfo> found;
        if (cardPresent(token)) {
            // A failed read is dropped, so one unreadable card does not fail the whole list.
            if (auto read = certificates.getCertificates(token.id)) found = std::move(read).value();
        }
        terminals.push_back(terminalObject(token, found));
    }
    return terminals;
}

}  // namespace tavrel::bridge
