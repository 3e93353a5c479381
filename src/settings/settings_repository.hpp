// Where AppSettings are kept between runs.
#pragma once

#include "settings/app_settings.hpp"

namespace tavrel::settings {

class SettingsRepository {
public:
    virtual ~SettingsRepository() = default;
    virtual AppSettings load() = 0;
    // Throws std::system_error when the store cannot be written.
    virtual void save(const AppSettings &settings) = 0;
};

}  // namespace tavrel::settings
