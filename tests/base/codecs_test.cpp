/*
 * Tests the hex, Base64 and text helpers against fixed cases: exact outputs, exact error messages
 * and rejected inputs. The Base64Into fixture runs every Base64 case three ways: decode,
 * decode_into a separate buffer, and decode_into over the text's own bytes. Each way must give the
 * same bytes or the same message, and the separate buffer is also checked for writes past the
 * returned count. The text tests cover white-space trimming, UTF-8 validation, lossy replacement
 * and port parsing.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/text.hpp"

using base::Bytes;

TEST(Hex, EncodesLowerCase) {
  EXPECT_EQ(base::hex::encode(Bytes{0x00, 0xAB, 0xff, 0x10}), "00abff10");
  EXPECT_EQ(base::hex::encode(Bytes{}), "");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(base::hex::decode("00aBfF10").value(), (Bytes{0x00, 0xAB, 0xff, 0x10}));
  EXPECT_EQ(base::hex::decode("").value(), Bytes{});
}

// A bad byte is named as a character: the byte 0xC3 shows as U+00C3 written in UTF-8, and a line
// feed shows escaped.
TEST(Hex, ErrorTexts) {
  struct Case {
    std::string input, message;
  } cases[] = {
      {"abc", "Odd number of digits"},
      {"zz1", "Odd number of digits"},  // the length is tested first
      {"zz", "Invalid character 'z' at position 0"},
      {"0g", "Invalid character 'g' at position 1"},
      {" 0", "Invalid character ' ' at position 0"},
      {"00\n0", "Invalid character '\\n' at position 2"},
      {"0\xc3", "Invalid character '\xc3\x83' at position 1"},
  };
  for (const auto& c : cases) {
    auto r = base::hex::decode(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().message, c.message) << c.input;
  }
}

// Plain lengths 0, 1 and 2 modulo 3 give no padding, "==" and "=" respectively. The last case
// needs "/", so the standard alphabet is checked.
TEST(Base64, RoundTripsEveryLengthModThree) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"\xff\xfe", "//4="}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base::base64::encode(base::as_bytes(plain)), coded);
    auto back = base::base64::decode(coded);
    ASSERT_TRUE(back.has_value()) << coded;
    EXPECT_EQ(base::as_text(*back), plain);
  }
}

// Rejected here: missing padding, nonzero stray bits ("Zh==", "Zm9="), white space anywhere,
// padding before the end, all-padding groups and the URL-safe "-" and "_".
TEST(Base64, StrictDecodingRejects) {
  for (std::string bad : {"Zg", "Zg=", "Zg=a", "Zh==", "Zm9=", "Zm8 ",
                          " Zm8=", "Zm\n8=", "Zm8=Zm8=", "Z===", "====", "Zm-v", "Zm_v"}) {
    EXPECT_FALSE(base::base64::decode(bad).has_value()) << bad;
  }
}

// decode_into follows decode's rules to the byte and the message, into a buffer or over the text.
class Base64Into : public ::testing::Test {
 protected:
  using Result = std::expected<Bytes, std::string>;

  // Reduces an error to its message so all three ways compare as Result values.
  static Result expected_of(std::string_view text) {
    auto got = base::base64::decode(text);
    if (!got) return std::unexpected(got.error().message);
    return *got;
  }

  // Into a separate buffer, whose bytes past those written stay as they were.
  static Result into_buffer(std::string_view text) {
    // text.size()/4*3 is the most a padded text can decode to. The 4 extra guard bytes catch
    // overruns: "Zm9vYg==" gives capacity 6 with 4 written, so bytes 4 to 9 must still be 0xA5.
    const std::size_t capacity = text.size() / 4 * 3;
    Bytes out(capacity + 4, 0xA5);
    auto written = base::base64::decode_into(text, out.data());
    if (!written) return std::unexpected(written.error().message);
    EXPECT_LE(*written, capacity) << text;
    for (std::size_t i = *written; i < out.size(); ++i)
      EXPECT_EQ(out[i], 0xA5) << text << " @" << i;
    out.resize(*written);
    return out;
  }

  // Over the text's own bytes.
  static Result in_place(std::string text) {
    // The output overwrites the text while it is still being read, so this passes only if
    // decode_into never writes ahead of what it has yet to read.
    auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
    auto written = base::base64::decode_into(text, bytes);
    if (!written) return std::unexpected(written.error().message);
    return Bytes(bytes, bytes + *written);
  }

  static void expect_all_agree(const std::string& text, const Result& expected) {
    // Cut to 40 characters so the long random texts below keep failure output short.
    const std::string shown = text.substr(0, 40);
    EXPECT_EQ(expected_of(text), expected) << shown;
    EXPECT_EQ(into_buffer(text), expected) << shown;
    EXPECT_EQ(in_place(text), expected) << shown;
  }
};

TEST_F(Base64Into, AgreesWithDecode) {
  const auto bytes = [](std::string_view plain) {
    return Result(Bytes(plain.begin(), plain.end()));
  };
  const auto error = [](std::string message) {
    return Result(std::unexpected(std::move(message)));
  };
  // Lengths not divisible by 4 fail on length. Padding after nonzero bits fails on trailing bits.
  // Any "=" outside the last group's final one or two places is named by position: in "Zm9vZ==="
  // the "=" at 5 is named, since the last group may end in at most two.
  const std::pair<std::string, Result> cases[] = {
      {"", bytes("")},
      {"Zm9v", bytes("foo")},
      {"Zm9vYg==", bytes("foob")},
      {"Zm9vYmE=", bytes("fooba")},
      {"Zm9vYmFyYmF6", bytes("foobarbaz")},
      {"//4=", bytes("\xff\xfe")},
      {"Zg", error("Invalid Base64 length")},
      {"Zm9vY", error("Invalid Base64 length")},
      {"Zm9vYmF", error("Invalid Base64 length")},
      {"Zh==", error("Invalid Base64 trailing bits")},
      {"Zm9=", error("Invalid Base64 trailing bits")},
      {"Zm9vZh==", error("Invalid Base64 trailing bits")},
      {"Zm9vZm9=", error("Invalid Base64 trailing bits")},
      {"Zm9v====", error("Invalid Base64 character at position 4")},
      {"Zm9vZ===", error("Invalid Base64 character at position 5")},
      {"Zm9vZ=8=", error("Invalid Base64 character at position 5")},
      {"Zm9v=m8=", error("Invalid Base64 character at position 4")},
      {"Zm9vZm=v", error("Invalid Base64 character at position 6")},
      {"*m9v*mFy", error("Invalid Base64 character at position 0")},  // the first one is named
      {"Zm9vYm*y*mF6", error("Invalid Base64 character at position 6")},
  };
  for (const auto& [text, expected] : cases) expect_all_agree(text, expected);
}

TEST_F(Base64Into, NamesEachBadCharacterInEveryGroup) {
  // Three groups, so the first, a middle and the last group are each met; "=" stands outside the
  // last group's padding places, and bytes above 0x7f index the table too.
  const std::string good = "Zm9vYmFyYmF6";
  // Each bad byte goes at each of the 12 places, so every position in every group is covered.
  for (char bad : {'*', '=', ' ', '\n', '\0', '-', '_', '\x80', '\xff'}) {
    for (std::size_t at = 0; at < good.size(); ++at) {
      std::string text = good;
      text[at] = bad;
      // "=" in the last group's final place is padding: the last group then holds stray bits.
      const bool padding = bad == '=' && at == good.size() - 1;
      const std::string message =
          padding ? "Invalid Base64 trailing bits"
                  : "Invalid Base64 character at position " + std::to_string(at);
      expect_all_agree(text, std::unexpected(message));
    }
  }
}

TEST_F(Base64Into, LongRandomTextDecodesOverItself) {
  // A fixed seed makes the data, and so any failure, repeat on every run.
  std::mt19937 random(20261216);
  // 204800 bytes leaves 2 over a multiple of 3, so the text ends in exactly one "=".
  Bytes plain(200 * 1024);  // a last group with one byte of padding
  for (auto& b : plain) b = static_cast<std::uint8_t>(random());
  std::string text = base::base64::encode(plain);
  ASSERT_TRUE(text.ends_with("=") && !text.ends_with("=="));
  EXPECT_EQ(in_place(text), Result(plain));
  EXPECT_EQ(into_buffer(text), Result(plain));
  // A fault near the end is named at its place though everything before it was overwritten.
  for (std::size_t from_end : {std::size_t{1}, std::size_t{6}, std::size_t{4000}}) {
    std::string bad = text;
    // from_end 1 hits the last data character before the "=", 6 hits the group before, and 4000
    // hits deep inside. In place, everything before the fault has already been overwritten, yet
    // its position must still come back exactly.
    bad[bad.size() - from_end - 1] = '.';
    expect_all_agree(bad, expected_of(bad));
    EXPECT_EQ(in_place(bad), Result(std::unexpected("Invalid Base64 character at position " +
                                                    std::to_string(bad.size() - from_end - 1))));
  }
}

// Only the ends are trimmed: the white space between "a" and "b" stays. Characters that look
// empty, such as U+200B, U+180E and U+FEFF, are not white space.
TEST(Text, TrimsAllUnicodeWhiteSpace) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::string all;
  for (char32_t c : spaces) {
    EXPECT_TRUE(base::text::is_white_space(c));
    base::text::append_utf8(all, c);
  }
  EXPECT_EQ(base::text::trim(all + "a " + all + "b" + all), "a " + all + "b");
  EXPECT_EQ(base::text::trim(all), "");
  for (char32_t c : {U'\u200B', U'\u180E', U'\uFEFF', U'x', U'\u0000'}) {
    EXPECT_FALSE(base::text::is_white_space(c));
  }
  // A leading U+200B in UTF-8 is not white space, so trimming stops at once and the text comes
  // back unchanged.
  EXPECT_EQ(base::text::trim("\xe2\x80\x8b x"), "\xe2\x80\x8b x");
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(base::text::is_valid_utf8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  // Rejected: a lone continuation byte, a truncated lead, an overlong encoding, a surrogate, a
  // value above U+10FFFF, a truncated three-byte sequence and 0xFF.
  for (std::string bad :
       {"\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xff"}) {
    EXPECT_FALSE(base::text::is_valid_utf8(bad));
  }
}

// A truncated but valid prefix becomes one replacement. Each byte that can neither start nor
// continue a sequence becomes its own replacement, so four bytes above U+10FFFF give four.
TEST(Text, LossyDecodingReplacesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "abc"},
      {"a\x80z", "a" + r + "z"},
      {"\xe2\x82z", r + "z"},  // one truncated sequence, one replacement
      {"\xf0\x9f\x98", r},
      {"\xc0\xaf", r + r},          // C0 never starts a sequence
      {"\xed\xa0\x80", r + r + r},  // surrogates
      {"\xf4\x90\x80\x80", r + r + r + r},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::text::decode_lossy(in), out);
}

// A leading "+" and leading zeros are accepted within 0 to 65535. White space, a "-" sign, a
// doubled sign and overlong numbers are rejected rather than wrapped.
TEST(Text, PortTexts) {
  EXPECT_EQ(base::text::parse_port("0"), 0);
  EXPECT_EQ(base::text::parse_port("+8080"), 8080);
  EXPECT_EQ(base::text::parse_port("65535"), 65535);
  EXPECT_EQ(base::text::parse_port("00065535"), 65535);
  for (std::string bad : {"", "+", "65536", "-1", " 80", "80 ", "8o", "++1", "99999999999"}) {
    EXPECT_FALSE(base::text::parse_port(bad).has_value()) << bad;
  }
}
