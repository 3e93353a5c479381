#include "platform/diagnostic_log.hpp"

#include <cstdio>
#include <system_error>

#include "platform/os/file_sync.hpp"

namespace tavrel::platform {

std::string DiagnosticLog::formatLine(core::DateTime at, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 32);
    line += '[';
    line += core::formatIsoLocal(at);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void DiagnosticLog::write(std::string_view message) const noexcept {
    try {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        const std::string line = formatLine(clock_->now(), message);
        // Opened, appended and closed per line, so several processes can share the file and a
        // crash loses nothing already written. One fwrite keeps the line whole under O_APPEND.
        std::FILE *f = std::fopen(file_.string().c_str(), "ab");
        if (f == nullptr) return;
        (void)os::keepToOwner(file_);
        std::fwrite(line.data(), 1, line.size(), f);
        std::fflush(f);
        std::fclose(f);
    } catch (...) {
        // Swallowed by design.
    }
}

}  // namespace tavrel::platform
