// libFuzzer target: what a browser (or anything that starts the host) may write to the native-
// messaging host's standard input. The host reads frames, answers each one, and stops at the
// end of input or at an oversized frame; every byte it writes must be a whole frame whose text is
// a JSON object with "success" and "message".
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/nmh_framing.hpp"
#include "bridge/nmh_host.hpp"

namespace {

using namespace tavrel;

class MemoryStdio final : public platform::NmhStdio {
public:
    explicit MemoryStdio(std::string input) : input_(std::move(input)) {}
    std::optional<std::string> readExact(std::size_t n) override {
        if (input_.size() - at_ < n) return std::nullopt;
        auto part = input_.substr(at_, n);
        at_ += n;
        return part;
    }
    bool writeAll(std::string_view bytes) override {
        output.append(bytes);
        return true;
    }
    std::string output;

private:
    std::string input_;
    std::size_t at_ = 0;
};

// One present token with a certificate, so the listing has something to name.
class OneToken final : public core::TokenProvider, public core::CertificateProvider {
public:
    core::Result<std::vector<core::TokenInfo>> getAvailableTokens() override {
        core::TokenInfo token;
        token.id = "slot-1";
        token.label = " Fuzz ";
        token.manufacturer = "Maker";
        token.model = "Model";
        token.serialNumber = "42";
        token.slotIndex = 1;
        return std::vector<core::TokenInfo>{token};
    }
    core::VoidResult login(const std::string &, const core::SecureString &) override { return core::ok(); }
    core::VoidResult logout(const std::string &) override { return core::ok(); }
    core::Result<std::vector<core::CertificateInfo>> getCertificates(const std::string &) override {
        core::CertificateInfo certificate;
        certificate.subject = "C=TR,CN=Fuzz Signer";
        return std::vector<core::CertificateInfo>{certificate};
    }
};

// Never destroyed, so the removal at exit can still read it.
const std::filesystem::path &supportFolder() {
    static const auto *folder = [] {
        auto *dir = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                              ("tavrel-fuzz-nmh-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*dir);
        std::ofstream(*dir / "settings.json") << R"({"settings_pkcs11_path": "fuzz-module"})";
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(supportFolder(), ignored);
        });
        return dir;
    }();
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    MemoryStdio stdio(std::string(reinterpret_cast<const char *>(data), size));
    auto provider = std::make_shared<OneToken>();
    bridge::NmhHost host(stdio, {supportFolder(), [provider](const std::string &) {
                                     return bridge::NmhProviders{provider, provider, {}};
                                 }});
    host.run();
    // The logs would grow with every input; the host keeps nothing in them between runs.
    std::filesystem::remove(supportFolder() / "nmh.log");
    std::filesystem::remove(supportFolder() / "boot.log");

    std::string_view out = stdio.output;
    while (!out.empty()) {
        const auto length = bridge::decodeNmhLength(out.substr(0, 4));
        if (!length || out.size() < 4 + *length) __builtin_trap();
        const auto reply = nlohmann::json::parse(out.substr(4, *length), nullptr, false);
        if (!reply.is_object() || !reply["success"].is_boolean() || !reply["message"].is_string()) __builtin_trap();
        out.remove_prefix(4 + *length);
    }
    return 0;
}
