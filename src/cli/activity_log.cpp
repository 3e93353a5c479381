#include "cli/activity_log.hpp"

#include "logs/file_log_repository.hpp"

namespace tavrel::cli {

void logActivity(core::LogLevel level, const std::string &source, const std::string &message,
                 const std::optional<std::string> &details) {
    try {
        logs::FileLogRepository repository(logs::FileLogRepository::defaultFolder());
        repository.init();
        repository.log(level, source, message, details);
        repository.flush();
    } catch (const std::exception &) {
        // The activity log is a record of the work, not part of it.
    }
}

}  // namespace tavrel::cli
