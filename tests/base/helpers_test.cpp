/*
 * Tests four groups of helpers: the strict decimal parser, the little- and big-endian byte
 * helpers, the escaping of bytes in quoted messages and character literals, and filling a buffer
 * from the operating system's random source. Each test drives the helper with a table of cases or
 * a few direct calls and compares the result exactly. The decimal cases parse every text twice,
 * once refusing and once allowing a leading plus sign.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/fatal.hpp"
#include "base/os_random.hpp"
#include "base/text.hpp"

namespace {

using base::Bytes;
using base::text::LeadingPlus;
using base::text::parse_decimal;

// A leading plus is refused in both modes unless it is one plus followed by digits. Leading zeros
// do not count against the width, so the 29-character text still gives 4294967295. Only ASCII
// digits count, which is why the two-byte Arabic-Indic digit is refused.
TEST(Decimal, StrictDigitsWithinTheWidth) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> refused_plus;  // as parsed without "+"
    std::optional<std::uint32_t> allowed_plus;  // as parsed with "+" allowed
  } cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"+5", {}, 5},
      {"+", {}, {}},
      {"++5", {}, {}},
      {"", {}, {}},
      {"-1", {}, {}},
      {" 1", {}, {}},
      {"1 ", {}, {}},
      {"1x", {}, {}},
      {"\xd9\xa1", {}, {}},  // ARABIC-INDIC DIGIT ONE
      {"4294967296", {}, {}},
      {"00000000000000000004294967295", 4294967295u, 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal<std::uint32_t>(c.text), c.refused_plus) << c.text;
    EXPECT_EQ(parse_decimal<std::uint32_t>(c.text, LeadingPlus::Allowed), c.allowed_plus) << c.text;
  }
}

// At each width the maximum is accepted and the next value is refused. The twenty nines overflow
// by far more than one, so overflow must be caught on any digit, not only at the exact boundary.
TEST(Decimal, EachWidthEndsAtItsMaximum) {
  EXPECT_EQ(parse_decimal<std::uint8_t>("255"), 255);
  EXPECT_FALSE(parse_decimal<std::uint8_t>("256"));
  EXPECT_EQ(parse_decimal<std::uint16_t>("65535"), 65535);
  EXPECT_FALSE(parse_decimal<std::uint16_t>("65536"));
  EXPECT_EQ(parse_decimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(parse_decimal<std::uint64_t>("18446744073709551616"));
  EXPECT_FALSE(parse_decimal<std::uint64_t>("99999999999999999999"));
}

// Each value goes least significant byte first after the existing 0xAA. The count 3 keeps only the
// low three bytes of the 64-bit value, giving 88 77 66. append adds its bytes unchanged.
TEST(Bytes, AppendLittleEndian) {
  Bytes out{0xAA};
  base::append_le(out, std::uint32_t{0x01020304});
  base::append_le(out, std::uint16_t{0xBEEF});
  base::append_le(out, std::uint8_t{0x7F});
  base::append_le(out, std::uint64_t{0x1122334455667788}, 3);
  base::append(out, Bytes{0x00, 0xFF});
  EXPECT_EQ(out,
            (Bytes{0xAA, 0x04, 0x03, 0x02, 0x01, 0xEF, 0xBE, 0x7F, 0x88, 0x77, 0x66, 0x00, 0xFF}));
}

// The top byte 0xF8 has its high bit set, and the expected 0xF807060504030201 shows that it is
// read as unsigned. store_le of that value must reproduce `in` exactly, so store and load are
// inverses.
TEST(Bytes, LoadsAndStoresEachByteOrder) {
  const std::uint8_t in[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
  EXPECT_EQ(base::load_le<std::uint32_t>(in), 0x04030201u);
  EXPECT_EQ(base::load_be<std::uint32_t>(in), 0x01020304u);
  EXPECT_EQ(base::load_le<std::uint64_t>(in), 0xF807060504030201u);
  EXPECT_EQ(base::load_be<std::uint16_t>(in + 6), 0x07F8u);
  std::uint8_t out[8] = {};
  base::store_le(out, std::uint64_t{0xF807060504030201u});
  EXPECT_TRUE(std::equal(out, out + 8, in));
  base::store_be(out, std::uint32_t{0xA1B2C3D4u});
  EXPECT_EQ(base::load_be<std::uint32_t>(out), 0xA1B2C3D4u);
  EXPECT_EQ(out[0], 0xA1);
  EXPECT_EQ(out[3], 0xD4);
}

// One byte in both literal forms: in a quoted message (bytes from 0x80 on pass as they are, being
// parts of UTF-8 sequences) and as a character literal (the byte is a code point).
TEST(Escapes, QuotedMessagesAndCharacterLiterals) {
  struct Case {
    unsigned char byte;
    std::string quoted;
    std::string literal;
  };
  const Case cases[] = {
      {'a', "\"a\"", "'a'"},
      {'"', "\"\\\"\"", "'\"'"},
      {'\'', "\"'\"", "'\\''"},
      {'\\', "\"\\\\\"", "'\\\\'"},
      {'\n', "\"\\n\"", "'\\n'"},
      {'\r', "\"\\r\"", "'\\r'"},
      {'\t', "\"\\t\"", "'\\t'"},
      {'\0', "\"\\0\"", "'\\0'"},
      {0x01, "\"\\u{1}\"", "'\\u{1}'"},
      {0x1b, "\"\\u{1b}\"", "'\\u{1b}'"},
      {0x7f, "\"\\u{7f}\"", "'\\u{7f}'"},
      {0x85, "\"\x85\"", "'\\u{85}'"},
      {0xc3, "\"\xc3\"", "'\xc3\x83'"},
  };
  for (const auto& c : cases) {
    const std::string one(1, static_cast<char>(c.byte));
    EXPECT_EQ(base::quoted(one), c.quoted) << int{c.byte};
    EXPECT_EQ(base::text::char_literal(c.byte), c.literal) << int{c.byte};
  }
  // Inside a longer message the valid UTF-8 pair for é passes unchanged, while the quotes and the
  // newline are escaped.
  EXPECT_EQ(base::quoted("say \"hi\"\n\xc3\xa9"), "\"say \\\"hi\\\"\\n\xc3\xa9\"");
}

TEST(OsRandom, FillsEveryByteOfALongBuffer) {
  // Longer than one getrandom call gives; the tail is zero only with probability 2^-512.
  Bytes buffer((std::size_t{1} << 25) + 64, 0);
  base::fill_random(buffer, "Failed to draw random bytes");
  EXPECT_FALSE(std::all_of(buffer.end() - 64, buffer.end(), [](std::uint8_t b) { return b == 0; }));
  // An empty buffer must be accepted and must return without drawing anything or failing.
  base::fill_random({}, "Failed to draw random bytes");
}

}  // namespace
