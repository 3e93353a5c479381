// The native-messaging road as far as the agent answers it today: frames of a 4-byte native-endian
// length and UTF-8 JSON on standard input and output, read and answered one after another until
// the browser closes input. "PING" is answered; signing is refused as everywhere on this road;
// every other request type is reported unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::host {

inline constexpr std::uint32_t kMaxNativeMessage = 32u * 1024u * 1024u;

// The reply to one message's bytes.
std::string answerNativeMessage(std::string_view message);

// A frame: the length in native byte order, then the text.
std::string frameNativeMessage(std::string_view text);

// Reads frames with `read` (exactly n bytes or none) and writes each reply with `write` until input
// ends or a frame is longer than kMaxNativeMessage.
void serveNativeMessages(const std::function<std::optional<std::string>(std::size_t)> &read,
                         const std::function<bool(std::string_view)> &write);

}  // namespace tavrel::host
