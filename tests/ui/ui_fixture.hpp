// A container, its state holders and the window's language over a temporary support folder, with
// provider work run inline. Shared by the window checks and the screenshot renderer.
#pragma once

#include <QCoreApplication>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "support/test_support.hpp"
#include "ui/translations.hpp"

namespace tavrel::test {

struct UiFixture {
    UiFixture() {
        container = std::make_unique<app::AppContainer>(
            app::AppContainer::Options{.supportFolder = folder.path(),
                                       .findDriver = [] { return std::optional<std::string>(); },
                                       .mockDelay = std::chrono::milliseconds(0)});
        container->settings().loadIfNeeded();
        state = std::make_unique<app::AppState>(*container, runner, app::AppState::Options{.trustedCertificates = [] {
            return std::vector<core::CertificateInfo>();
        }});
        translations = std::make_unique<ui::Translations>(*container);
    }
    ~UiFixture() {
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

    TempDir folder;
    app::InlineTaskRunner runner;
    std::unique_ptr<app::AppContainer> container;
    std::unique_ptr<app::AppState> state;
    std::unique_ptr<ui::Translations> translations;
};

}  // namespace tavrel::test
