#include <windows.h>

#include <memory>

#include "platform/nmh_stdio.hpp"

namespace tavrel::platform {

namespace {

bool usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// ReadFile and WriteFile take at most a DWORD at a time.
DWORD chunk(std::size_t remaining) {
    constexpr std::size_t most = 0x40000000;
    return static_cast<DWORD>(remaining < most ? remaining : most);
}

class Win32NmhStdio final : public NmhStdio {
public:
    // The browser connects the handles before the process starts; taking them once keeps later
    // changes by other code (a console attached for diagnostics) out of the stream.
    Win32NmhStdio() : input_(GetStdHandle(STD_INPUT_HANDLE)), output_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

    std::optional<std::string> readExact(std::size_t n) override {
        if (!usable(input_)) return std::nullopt;
        const auto buffer = std::make_unique<char[]>(n == 0 ? 1 : n);
        std::size_t done = 0;
        while (done < n) {
            DWORD got = 0;
            if (!ReadFile(input_, buffer.get() + done, chunk(n - done), &got, nullptr) || got == 0) {
                return std::nullopt;
            }
            done += got;
        }
        return std::string(buffer.get(), n);
    }

    bool writeAll(std::string_view bytes) override {
        if (!usable(output_)) return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD put = 0;
            if (!WriteFile(output_, bytes.data() + done, chunk(bytes.size() - done), &put, nullptr)) return false;
            done += put;
        }
        FlushFileBuffers(output_);
        return true;
    }

private:
    HANDLE input_;
    HANDLE output_;
};

}  // namespace

NmhStdio &NmhStdio::standard() {
    static Win32NmhStdio stdio;
    return stdio;
}

}  // namespace tavrel::platform
