// libFuzzer target: one line of a log file, as a crash or another program may have left it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logs/log_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace tavrel;
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const auto entry = logs::parseLogLine(line, core::DateTime{});
    if (entry) {
        // Whatever was read is written as one line that reads back.
        const auto written = logs::formatLogLine(*entry);
        if (written.find('\n') != written.size() - 1) __builtin_trap();
        if (!logs::parseLogLine(written, core::DateTime{})) __builtin_trap();
    }
    return 0;
}
