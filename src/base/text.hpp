#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace base::text {

// True for the 25 code points of Unicode's White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space code points at both ends of a UTF-8 text, none inside.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_valid_utf8(std::string_view text);

// UTF-8 with each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(ByteView bytes);
inline std::string decode_lossy(std::string_view bytes) { return decode_lossy(as_bytes(bytes)); }

// One code point from the front of valid UTF-8, with its length; nothing when the front is not a
// complete, well-formed sequence.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decode_front(std::string_view text);
void append_utf8(std::string& out, char32_t c);

// A byte shown as a character literal in single quotes ('c', '\n', 'Ã' for 0xC3).
std::string char_literal(unsigned char byte);

// Port text: optional "+", decimal digits, at most 65535 (0 is valid).
std::optional<std::uint16_t> parse_port(std::string_view text);

}  // namespace base::text
