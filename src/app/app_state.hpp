// The state holders behind the window and the tray, over one application container. The desktop
// process makes one of these for its whole life.
#pragma once

#include <memory>
#include <string>

#include "app/app_container.hpp"
#include "app/screen_notifier.hpp"
#include "app/signing_notifier.hpp"
#include "app/task_runner.hpp"
#include "app/token_notifier.hpp"
#include "app/trusted_certs_notifier.hpp"
#include "app/verification_notifier.hpp"

namespace tavrel::app {

class AppState {
public:
    struct Options {
        std::shared_ptr<core::VerificationProvider> verifier;  // the real verification provider when null
        TrustedCertsNotifier::Loader trustedCertificates;      // the shipped anchors when empty
        std::chrono::milliseconds watchInterval = TokenNotifier::kWatchInterval;
    };

    AppState(AppContainer &owner, TaskRunner &runner, Options options);
    AppState(AppContainer &owner, TaskRunner &runner) : AppState(owner, runner, Options{}) {}

    AppContainer &container;
    ScreenNotifier selectedScreen;
    TokenNotifier tokens;
    CertificateNotifier certificates;
    TrustedCertsNotifier trustedCerts;
    VerificationNotifier verification;
    SigningNotifier signing;
};

// A command word of the tray menu: "toggle_close_to_tray" and "toggle_minimize_to_tray" store the
// inverted preference, a screen name selects that screen, anything else does nothing.
void handleTrayCommand(AppState &state, const std::string &command);

// The rail position of a screen name ("home" 0 … "logs" 6), or -1.
int screenPosition(const std::string &name);

}  // namespace tavrel::app
