// Test helper: saves one of two fixed records N times into a settings file.
#include <cstdlib>
#include <iostream>

#include "settings/shared_prefs_settings_repository.hpp"

int main(int argc, char **argv) {
    using namespace tavrel;
    if (argc != 4) {
        std::cerr << "usage: settings_save_loop FILE a|b COUNT\n";
        return 2;
    }
    settings::KeyValueFile store(argv[1], [](std::string_view m) { std::cerr << m << '\n'; });
    settings::SharedPrefsSettingsRepository repo(store);
    settings::AppSettings record;
    // Any word other than "a" selects the second record.
    const bool first = std::string(argv[2]) == "a";
    // Language and provider change together, so a reader can recognise a mixture: "tr" belongs
    // with mock and "en" with native.
    record.languageCode = first ? "tr" : "en";
    record.providerType = first ? core::ProviderType::mock : core::ProviderType::native;
    record.timestampPassword = first ? "secret-a" : "secret-b";
    const int count = std::atoi(argv[3]);
    // An exception from save is not caught here, so it ends the process abnormally instead of
    // returning 0.
    for (int i = 0; i < count; ++i) repo.save(record);
    return 0;
}
