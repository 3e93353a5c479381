#include "settings/key_value_file.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/atomic_file.hpp"
#include "platform/support_folder.hpp"

namespace tavrel::settings {

namespace {
// About two seconds, as long as a writer waits for a reader to let go.
constexpr int kOpenAttempts = 100;
}  // namespace

KeyValueFile::KeyValueFile(std::filesystem::path file, Diagnostic diagnostic, const core::Clock &clock)
    : file_(std::move(file)), diagnostic_(std::move(diagnostic)), clock_(&clock) {}

nlohmann::ordered_json KeyValueFile::read() const {
    // On Windows a file that another process is replacing this very moment cannot be opened for
    // a few milliseconds. Taking that for "no settings" would put the defaults in place and, with
    // the next save, lose the person's settings: an existing file is tried again for a while.
    std::ifstream in;
    for (int attempt = 0;; ++attempt) {
        in.open(file_, std::ios::binary);
        if (in) break;
        std::error_code ec;
        if (attempt >= kOpenAttempts || !std::filesystem::exists(file_, ec)) return nlohmann::ordered_json::object();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ostringstream content;
    content << in.rdbuf();
    in.close();

    auto parsed = nlohmann::ordered_json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        setAside("it is not valid JSON");
        return nlohmann::ordered_json::object();
    }
    if (!parsed.is_object()) {
        setAside("it does not hold a JSON object");
        return nlohmann::ordered_json::object();
    }
    return parsed;
}

void KeyValueFile::write(const nlohmann::ordered_json &object) const {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (auto err = platform::replaceFileAtomically(file_, object.dump(2) + "\n")) {
        throw std::system_error(err, "cannot write " + file_.string());
    }
    platform::keepToOwner(file_);
}

void KeyValueFile::setAside(const std::string &reason) const {
    // Keep the damaged file for the user or support to inspect; never overwrite an earlier one.
    std::string stamp = core::formatIsoUtc(clock_->now());
    for (char &c : stamp) {
        if (c == ':') c = '-';
    }
    auto aside = file_;
    aside += ".bad-" + stamp;
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(aside, ec); ++n) {
        aside = file_;
        aside += ".bad-" + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(file_, aside, ec);
    if (diagnostic_) {
        diagnostic_(
            "settings: " + file_.filename().string() + " was unreadable because " + reason +
            (ec ? "; it could not be moved aside (" + ec.message() + ")" : "; kept as " + aside.filename().string()) +
            "; starting from the default settings");
    }
}

}  // namespace tavrel::settings
