// The browsers' native-messaging framing: a 4-byte unsigned length, little-endian whatever the
// machine, then that many bytes of UTF-8 JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::bridge {

// The longest message the host reads; a longer announced length ends the conversation.
inline constexpr std::uint32_t kNmhMaxMessage = 0x2000000;  // 32 MiB

std::string encodeNmhFrame(std::string_view text);
// The length announced by a 4-byte header (none when the header is not 4 bytes).
std::optional<std::uint32_t> decodeNmhLength(std::string_view header);

}  // namespace tavrel::bridge
