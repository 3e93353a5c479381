// The implementation of what time.hpp declares;
// it may use the standard library and OpenSSL (random numbers, wiping memory) only.
#include "core/os/local_time.hpp"

namespace tavrel::core::os {

std::tm localCalendar(std::int64_t secondsSinceEpoch) {
    const auto t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

std::int64_t fromLocalCalendar(std::tm tm) {
    return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace tavrel::core::os
