/*
 * Writes results to the stream that out points to, which must be set before any call.
 */
#include "cli/cli_context.hpp"

#include <ostream>

namespace tavrel::cli {

void CliContext::printJson(const nlohmann::ordered_json &value) const {
    *out << value.dump(2) << '\n';
}

void CliContext::printLine(const std::string &text) const {
    *out << text << '\n';
}

}  // namespace tavrel::cli
