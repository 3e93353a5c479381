// libFuzzer target: the settings file as another program (or a damaged disk) may have left it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/credential_cipher.hpp"
#include "settings/shared_prefs_settings_repository.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    const std::string text(reinterpret_cast<const char *>(data), size);
    const auto json = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_object()) {
        auto loaded = settings::SharedPrefsSettingsRepository::fromStored(json);
        nlohmann::ordered_json again = json;
        settings::SharedPrefsSettingsRepository::applyTo(again, loaded);
        // What was loaded and saved loads back the same; an empty credential is saved by
        // removing its key, so it comes back as none.
        const auto dropEmpty = [](auto &credential) {
            if (credential && credential->empty()) credential.reset();
        };
        dropEmpty(loaded.timestampUsername);
        dropEmpty(loaded.timestampPassword);
        if (!(settings::SharedPrefsSettingsRepository::fromStored(again) == loaded)) __builtin_trap();
    }
    // Any stored credential text deciphers to a value or to none, never worse.
    (void)settings::CredentialCipher::decrypt(text);
    return 0;
}
