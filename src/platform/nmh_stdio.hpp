// The raw standard input and output a browser connects to a native-messaging host. Binary and
// unbuffered, past the runtime's streams: nothing but framed replies may reach standard output,
// and a text-mode stream would turn a length byte 0x0a into two bytes on Windows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::platform {

class NmhStdio {
public:
    virtual ~NmhStdio() = default;

    // Exactly n bytes, or none when the input is unusable, a read fails, or input ends first.
    virtual std::optional<std::string> readExact(std::size_t n) = 0;
    // All bytes, flushed; false when the output is unusable or a write fails.
    virtual bool writeAll(std::string_view bytes) = 0;

    // The process's own standard handles (file descriptors 0 and 1; on Windows the handles of
    // GetStdHandle, taken once on first use).
    static NmhStdio &standard();
};

}  // namespace tavrel::platform
