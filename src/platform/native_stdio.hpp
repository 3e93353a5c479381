// The raw standard input and output a browser connects to a native-messaging host. Binary and
// unbuffered: nothing but framed replies may reach standard output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::platform {

// Exactly n bytes, or none when input ended or failed first.
std::optional<std::string> readStandardInputExact(std::size_t n);
// All bytes, flushed; false when the output is gone.
bool writeStandardOutput(std::string_view bytes);

}  // namespace tavrel::platform
