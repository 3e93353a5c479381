// Diagnostic text logs (boot.log, http_bridge.log, nmh.log): one line per call,
// "[" + local ISO-8601 time + "] " + message, appended and flushed at once. A failing write is
// swallowed: diagnostics must never stop the program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace tavrel::platform {

class DiagnosticLog {
public:
    explicit DiagnosticLog(std::filesystem::path file, const core::Clock &clock = core::SystemClock::instance())
        : file_(std::move(file)), clock_(&clock) {}

    void write(std::string_view message) const noexcept;
    const std::filesystem::path &path() const noexcept { return file_; }

    // The line written for a message at a moment, line feed included.
    static std::string formatLine(core::DateTime at, std::string_view message);

private:
    std::filesystem::path file_;
    const core::Clock *clock_;
};

}  // namespace tavrel::platform
