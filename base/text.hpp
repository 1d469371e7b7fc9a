#pragma once
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace base::text {

// True for the 25 code points of Unicode's White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space code points at both ends of a UTF-8 text, none inside.
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view text);

// UTF-8 with each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(ByteView bytes);
inline std::string decode_lossy(std::string_view bytes) {
  return decode_lossy(as_bytes(bytes));
}

// One code point from the front of valid UTF-8, with its length; nothing when the front is not a
// complete, well-formed sequence.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
std::optional<CodePoint> decode_front(std::string_view text);
void append_utf8(std::string& out, char32_t c);

// The escape of a code point inside a literal quoted by `quote`: the quote itself, the backslash
// and the control characters (\n, \u{7f}, ...). False, with nothing appended, for any other.
bool append_escape(std::string& out, char32_t c, char quote);

// A byte shown as a character literal in single quotes ('c', '\n', 'Ã' for 0xC3).
std::string char_literal(unsigned char byte);

enum class LeadingPlus { Refused, Allowed };

// A decimal number: ASCII digits only (leading zeros allowed), optionally after one "+"; nothing
// for an empty text, any other character (white space included) or a value beyond T.
template <std::unsigned_integral T>
constexpr std::optional<T> parse_decimal(std::string_view text,
                                         LeadingPlus plus = LeadingPlus::Refused) {
  if (plus == LeadingPlus::Allowed && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

// Port text: optional "+", decimal digits, at most 65535 (0 is valid).
inline std::optional<std::uint16_t> parse_port(std::string_view text) {
  return parse_decimal<std::uint16_t>(text, LeadingPlus::Allowed);
}

}  // namespace base::text
