// The settings as a command sees them: the stored file in the support folder, loaded once, with
// driver discovery filling in the module path on the first load when none is set.
#pragma once

#include <memory>

#include "pkcs11/pkcs11_auto_detector.hpp"
#include "settings/settings_notifier.hpp"
#include "settings/shared_prefs_settings_repository.hpp"

namespace tavrel::cli {

struct SettingsSession {
    std::unique_ptr<settings::SharedPrefsSettingsRepository> repository =
        settings::SharedPrefsSettingsRepository::inSupportFolder();
    settings::SettingsNotifier notifier{*repository, &pkcs11::findFirstDriverPath};

    settings::AppSettings loaded() {
        notifier.loadIfNeeded();
        return notifier.state();
    }
};

}  // namespace tavrel::cli
