// A container, its state holders and the window's language over a temporary support folder, with
// provider work run inline. Shared by the window checks and the screenshot renderer.
#pragma once

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/app_state.hpp"
#include "support/test_support.hpp"
#include "ui/qt_bridge.hpp"
#include "ui/translations.hpp"

namespace tavrel::test {

struct UiFixture {
    // Provider work runs inline unless `threaded`: then on worker threads, as in the window, so a
    // check can see the states in between (with the simulated provider pausing `mockDelay`).
    // `supportFolder` (when given) stands for the folder of an earlier run: a restart of the program.
    explicit UiFixture(bool threaded = false, std::chrono::milliseconds mockDelay = std::chrono::milliseconds(0),
                       std::optional<std::filesystem::path> supportFolder = std::nullopt) {
        container = std::make_unique<app::AppContainer>(
            app::AppContainer::Options{.supportFolder = supportFolder.value_or(folder.path()),
                                       .findDriver = [] { return std::optional<std::string>(); },
                                       .mockDelay = mockDelay});
        container->settings().loadIfNeeded();
        app::TaskRunner &chosen = threaded ? static_cast<app::TaskRunner &>(workers) : runner;
        state = std::make_unique<app::AppState>(*container, chosen, app::AppState::Options{.trustedCertificates = [] {
            return std::vector<core::CertificateInfo>();
        }});
        translations = std::make_unique<ui::Translations>(*container);
    }
    ~UiFixture() {
        workers.waitForDone();
        translations.reset();
        state.reset();
        container.reset();
    }

    void configure(core::ProviderType type, std::optional<std::string> module, const std::string &language) {
        auto s = container->settings().state();
        s.providerType = type;
        s.pkcs11LibraryPath = std::move(module);
        s.languageCode = language;
        container->settings().update(s);
        // The language follows on the GUI thread.
        QCoreApplication::processEvents();
    }

    // Signs `file` with the demo token's first certificate through the signing holder, as the sign
    // screen does (the provider must be the demo token and work inline), and gives the output.
    std::string signWithDemoToken(const std::string &file, core::SignatureType type) {
        auto &certificates = state->certificates;
        if (!certificates.state().selectedCertificate) {
            state->tokens.loadTokens();
            std::string tokenId;
            for (const auto &t : state->tokens.state().tokens) {
                if (t.label == "Tavrel Demo") tokenId = t.id;
            }
            certificates.loadCertificates(tokenId);
            certificates.selectCertificate(certificates.state().certificates.at(0));
        }
        state->signing.setFile(file, std::filesystem::path(file).filename().string());
        state->signing.setSignatureType(type);
        state->signing.signDocument(*certificates.state().selectedCertificate, core::SecureString("1234"),
                                    std::nullopt);
        const auto &result = state->signing.state().result;
        if (!result) throw std::runtime_error(state->signing.state().error.value_or("signing failed"));
        return result->outputPath;
    }

    TempDir folder;
    app::InlineTaskRunner runner;
    ui::QtTaskRunner workers;
    std::unique_ptr<app::AppContainer> container;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<ui::Translations> translations;
};

}  // namespace tavrel::test
