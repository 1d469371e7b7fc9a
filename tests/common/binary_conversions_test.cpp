/*
 * Checks the IP text conversions by table: ip_to_binary must give the 16-byte form of each
 * accepted address, with an IPv4 address in the last four bytes after twelve zero bytes, and
 * nothing for any other text. format_ip must write the standard lower-case compressed form that
 * parse_ip reads back to the same address. parse_ip must also keep an IPv4 address apart from its
 * IPv4-mapped IPv6 form. Each row is checked in a loop, so a failure names its input.
 */
#include "common/binary_conversions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"

namespace {

using common::binary_conversions::format_ip;
using common::binary_conversions::ip_to_binary;
using common::binary_conversions::parse_ip;

// Hex-encodes the result so that a mismatch prints readably; a rejected text hex-encodes to an
// empty string, which the tables use as the mark for "not an address".
std::string binary_hex(std::string_view text) {
  return base::hex::encode(ip_to_binary(text));
}

TEST(IpToBinary, SixteenByteForms) {
  struct Case {
    std::string text;
    std::string expected_hex;  // empty: not an IP address
  };
  // The last row is built with an explicit length of 12, so the NUL and the bytes after it stay in
  // the text; the parser must reject it rather than stop at the NUL.
  const Case cases[] = {
      {"192.0.2.1", "000000000000000000000000c0000201"},
      {"2001:db8::1", "20010db8000000000000000000000001"},
      {"0.0.0.0", "00000000000000000000000000000000"},
      {"255.255.255.255", "000000000000000000000000ffffffff"},
      {"::", "00000000000000000000000000000000"},
      // The mapped form stays as written; it is not folded into the IPv4 form.
      {"::ffff:192.0.2.1", "00000000000000000000ffffc0000201"},
      {"2001:DB8::A", "20010db800000000000000000000000a"},
      {"[2001:db8::1]", ""},
      {"192.0.2.1:80", ""},
      {"[::1]:80", ""},
      {" 192.0.2.1", ""},
      {"192.0.2.1 ", ""},
      {"192.0.2.1\n", ""},
      {"fe80::1%1", ""},
      {"", ""},
      {"localhost", ""},
      {"256.0.0.1", ""},
      {"1.2.3", ""},
      {"01.2.3.4", ""},
      {"1.2.3.4.5", ""},
      {"2001:db8::1::2", ""},
      {"12345::", ""},
      {std::string("1.2.3.4\0junk", 12), ""},
  };
  for (const auto& c : cases) {
    // The quotes around the text make the leading, trailing and newline whitespace cases visible
    // in a failure message.
    EXPECT_EQ(binary_hex(c.text), c.expected_hex) << '"' << c.text << '"';
  }
}

TEST(FormatIp, StandardTextForms) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:0db8:0000:0000:0000:0000:0000:0007", "2001:db8::7"},
      {"2001:DB8::ABCD", "2001:db8::abcd"},
      // A single zero group is not compressed.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      // The longest run wins; of two equal runs the first.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:0:1:0:0:0", "1::1:0:0:0"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"2001:db8::1:80", "2001:db8::1:80"},
      // Only the IPv4-mapped form gets a dotted tail.
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"::FFFF:a00:1", "::ffff:10.0.0.1"},
      {"::1.2.3.4", "::102:304"},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"fe80::1", "fe80::1"},
  };
  for (const auto& c : cases) {
    auto address = parse_ip(c.text);
    // ASSERT ends the whole test on a rejected row, because the dereference below needs a parsed
    // address.
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(format_ip(*address), c.expected) << c.text;
    // Every written form reads back as the same address.
    EXPECT_EQ(parse_ip(format_ip(*address)), address) << c.text;
  }
}

TEST(ParseIp, FamiliesAreKeptApart) {
  auto v4 = parse_ip("10.0.0.1");
  auto mapped = parse_ip("::ffff:10.0.0.1");
  ASSERT_TRUE(v4 && mapped);
  EXPECT_TRUE(v4->is_v4());
  EXPECT_FALSE(mapped->is_v4());
  // The optionals compare their contained addresses, so the two parses differ in value: the mapped
  // form is never folded into IPv4.
  EXPECT_NE(v4, mapped);
}

}  // namespace
