// libFuzzer target: the bytes any program on this machine may send to the loopback bridge. One
// bridge runs for the whole run (simulated provider, a temporary support folder); each input goes
// over a fresh connection. The bridge answers with an HTTP status line or closes, never crashes,
// keeps answering /status, and its log stays one line per entry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_container.hpp"
#include "bridge/http_bridge.hpp"

namespace {

using namespace tavrel;

struct Running {
    std::filesystem::path folder;
    std::unique_ptr<app::AppContainer> container;
    std::unique_ptr<bridge::HttpBridge> bridge;

    Running() {
        folder = std::filesystem::temp_directory_path() / ("tavrel-fuzz-http-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        container = std::make_unique<app::AppContainer>(app::AppContainer::Options{
            .supportFolder = folder, .findDriver = {}, .mockDelay = std::chrono::milliseconds(0)});
        container->settings().loadIfNeeded();
        container->settings().setProviderType(core::ProviderType::mock);
        bridge = std::make_unique<bridge::HttpBridge>(
            bridge::HttpBridgeOptions{.port = 0, .logFile = folder / "http_bridge.log", .temporaryFolder = folder});
        if (!bridge->start(*container)) __builtin_trap();
    }
    ~Running() {
        bridge.reset();
        container.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Running &running() {
    static Running r;
    return r;
}

// Sends the bytes and gives what came back (up to 1 MiB, 10 s at most). `halfClose` closes the
// writing side after them, so a request cut short is not waited for.
std::string exchange(int port, const std::uint8_t *data, std::size_t size, bool halfClose) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) __builtin_trap();
    for (std::size_t sent = 0; sent < size;) {
        const auto n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.size() < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 1000) <= 0) continue;
        char buffer[65536];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    auto &r = running();
    const int port = r.bridge->port();
    const auto answer = exchange(port, data, size, true);
    if (!answer.empty() && !answer.starts_with("HTTP/1.1 ")) __builtin_trap();

    const std::string status =
        "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    const auto alive = exchange(port, reinterpret_cast<const std::uint8_t *>(status.data()), status.size(), false);
    if (!alive.starts_with("HTTP/1.1 200 ")) __builtin_trap();

    // Every line of the log is an entry of its own: "[time] text".
    std::ifstream log(r.folder / "http_bridge.log");
    for (std::string line; std::getline(log, line);) {
        if (!line.starts_with("[")) __builtin_trap();
    }
    return 0;
}
