/*
 * Reads and writes whole blocks on the standard handles directly, without the C runtime's
 * buffering or newline translation, so binary data passes unchanged.
 */
#include "platform/native_stdio.hpp"

#include <windows.h>

namespace tavrel::platform {

namespace {

// GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE on failure.
bool usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

std::optional<std::string> readStandardInputExact(std::size_t n) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!usable(input)) return std::nullopt;
    std::string buffer(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        DWORD got = 0;
        // A pipe may deliver less than asked, hence the loop. Zero bytes mean the end of input,
        // and a partial block is then discarded.
        if (!ReadFile(input, buffer.data() + done, static_cast<DWORD>(n - done), &got, nullptr) || got == 0) {
            return std::nullopt;
        }
        done += got;
    }
    return buffer;
}

bool writeStandardOutput(std::string_view bytes) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(output)) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        if (!WriteFile(output, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &put, nullptr)) {
            return false;
        }
        done += put;
    }
    // The result is ignored because some outputs, such as a console, cannot be flushed this way.
    FlushFileBuffers(output);
    return true;
}

}  // namespace tavrel::platform
