/*
 * Encodes bytes as lower-case hex and decodes hex of either case. The plain pair uses lookup
 * tables and reports the first bad character. The secret pair computes every digit with masks
 * instead, so its work per character is the same whatever the character, and decode_secret reports
 * failure only after reading the whole text.
 */
#include "base/hex.hpp"

#include <array>

#include "base/text.hpp"

namespace base::hex {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

// Digits and both letter cases map to 0..15, anything else to -1.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    v['a' + i] = static_cast<std::int8_t>(10 + i);
    v['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return v;
}
constexpr auto kValues = make_values();
}  // namespace

std::string encode(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::expected<Bytes, Error> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(Error("Odd number of digits"));
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::int8_t v = kValues[c];
    if (v < 0) {
      return std::unexpected(Error("Invalid character " + text::char_literal(c) + " at position " +
                                   std::to_string(i)));
    }
    // Each digit shifts the byte's earlier digit up a nibble: "A7" makes 0x0a, then 0xa7. out
    // starts zeroed, so the first digit needs no special case.
    auto& b = out[i / 2];
    b = static_cast<std::uint8_t>((b << 4) | v);
  }
  return out;
}

namespace {
// All ones when low <= value <= high, else zero; value, low and high well inside int's range.
constexpr std::uint32_t in_range(int value, int low, int high) {
  // value - low is negative below the range and high - value is negative above it. The shift turns
  // a set sign bit into -1, so the result is zero outside the range and all ones inside: '5'
  // against '0'..'9' gives 5 | 4, which shifts to 0 and complements to all ones.
  return static_cast<std::uint32_t>(~(((value - low) | (high - value)) >> 31));
}
}  // namespace

secret::SecretText encode_secret(ByteView bytes) {
  // '0' + n, plus the distance from '9' + 1 to 'a' when n > 9 (the sign of 9 - n as a mask).
  const auto digit = [](unsigned n) {
    const auto above_nine = static_cast<unsigned>((9 - static_cast<int>(n)) >> 31);
    // For n = 12, '0' + 12 is 60, and adding 39 gives 'c'.
    return static_cast<char>('0' + n + (above_nine & static_cast<unsigned>('a' - '0' - 10)));
  };
  secret::SecretText out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(digit(b >> 4));
    out.push_back(digit(b & 0x0fu));
  }
  return out;
}

std::optional<secret::SecretBytes> decode_secret(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  secret::SecretBytes out(text.size() / 2);
  std::uint32_t invalid = 0;
  std::uint32_t byte = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = static_cast<unsigned char>(text[i]);
    const int letter = c | 0x20;  // folds A-F onto a-f
    const std::uint32_t is_digit = in_range(c, '0', '9');
    const std::uint32_t is_letter = in_range(letter, 'a', 'f');
    // For a valid character exactly one mask is all ones, so the OR picks its value; for an
    // invalid one both masks are zero.
    const std::uint32_t value = (static_cast<std::uint32_t>(c - '0') & is_digit) |
                                (static_cast<std::uint32_t>(letter - 'a' + 10) & is_letter);
    invalid |= ~(is_digit | is_letter);
    byte = (byte << 4) | (value & 0x0f);
    // Written after every character, even the first of a pair; the second overwrites it with both
    // nibbles, and the cast drops the bits above the low eight.
    out[i / 2] = static_cast<std::uint8_t>(byte);
  }
  if (invalid != 0) return std::nullopt;  // out is wiped as it ends
  return out;
}

}  // namespace base::hex
