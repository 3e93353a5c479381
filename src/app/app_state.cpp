/*
 * Builds the window's state holders over one container and turns tray command words into a changed
 * preference or screen. The signing holder gets its provider and default hash through callbacks
 * that ask the container at each use, so a provider rebuilt after a settings change is picked up
 * by the same holder. Those callbacks and the holders keep references to the container, which must
 * therefore outlive the AppState.
 */
#include "app/app_state.hpp"

#include <array>
#include <string_view>

#include "trust/trusted_certificate_store.hpp"
#include "verify/real_verification_provider.hpp"

namespace tavrel::app {

namespace {

std::shared_ptr<core::VerificationProvider> verifierOr(std::shared_ptr<core::VerificationProvider> given,
                                                       AppContainer &container) {
    if (given) return given;
    // The callback below reads the settings when it is called, so a later switch of provider type
    // reaches a verifier that is already built.
    verify::VerificationOptions options;
    // Imitation signatures are read only while the simulated provider is the one chosen.
    options.mockChosen = [&container] { return container.settings().state().providerType == core::ProviderType::mock; };
    return std::make_shared<verify::RealVerificationProvider>(std::move(options));
}

TrustedCertsNotifier::Loader loaderOr(TrustedCertsNotifier::Loader given) {
    if (given) return given;
    return &trust::TrustedCertificateStore::loadFromAssets;
}

}  // namespace

AppState::AppState(AppContainer &c, TaskRunner &runner, Options options)
    : container(c),
      tokens(c, runner, options.watchInterval),
      certificates(c, runner),
      trustedCerts(loaderOr(std::move(options.trustedCertificates)), c.logState(), runner),
      verification(verifierOr(std::move(options.verifier), c), c.logState(), runner),
      signing([&c] { return c.signingProvider(); }, [&c] { return c.settings().state().defaultHashAlgorithm; },
              c.logState(), runner) {}

// The index in the array is the result, so the order must match the Screen enum: "verify" is found
// at 4, which is Screen::verify.
int screenPosition(const std::string &name) {
    static constexpr std::array<std::string_view, kScreenCount> names{"home",   "tokens",   "certificates", "sign",
                                                                      "verify", "settings", "logs"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return -1;
}

void handleTrayCommand(AppState &state, const std::string &command) {
    auto &settings = state.container.settings();
    if (command == "toggle_close_to_tray") {
        const auto s = settings.state();
        settings.update(s.copyWith({.closeToTray = !s.closeToTray}));
    } else if (command == "toggle_minimize_to_tray") {
        const auto s = settings.state();
        settings.update(s.copyWith({.minimizeToTray = !s.minimizeToTray}));
    } else if (const int position = screenPosition(command); position >= 0) {
        // An unknown word gave -1 and never gets here.
        state.selectedScreen.select(position);
    }
}

}  // namespace tavrel::app
