#include <gtest/gtest.h>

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

TEST(Base64, StrictDecodingRejects) {
  for (std::string bad : {"Zg", "Zg=", "Zg=a", "Zh==", "Zm9=", "Zm8 ",
                          " Zm8=", "Zm\n8=", "Zm8=Zm8=", "Z===", "====", "Zm-v", "Zm_v"}) {
    EXPECT_FALSE(base::base64::decode(bad).has_value()) << bad;
  }
}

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
  EXPECT_EQ(base::text::trim("\xe2\x80\x8b x"), "\xe2\x80\x8b x");
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(base::text::is_valid_utf8("h\xc3\xa9llo \xf0\x9f\x98\x80"));
  for (std::string bad :
       {"\x80", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xff"}) {
    EXPECT_FALSE(base::text::is_valid_utf8(bad));
  }
}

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

TEST(Text, PortTexts) {
  EXPECT_EQ(base::text::parse_port("0"), 0);
  EXPECT_EQ(base::text::parse_port("+8080"), 8080);
  EXPECT_EQ(base::text::parse_port("65535"), 65535);
  EXPECT_EQ(base::text::parse_port("00065535"), 65535);
  for (std::string bad : {"", "+", "65536", "-1", " 80", "80 ", "8o", "++1", "99999999999"}) {
    EXPECT_FALSE(base::text::parse_port(bad).has_value()) << bad;
  }
}
