/*
 * Checks the conversions between Wallet's address forms: the network byte and its ticker, the long
 * address text and its byte form, the short address derived from a long one, the vanity name, and
 * normalize_to_short_address, which maps any accepted form to one canonical text. The helpers
 * below build the expected byte forms from a fixed 897-byte key, so each expectation is written
 * out apart from the code under test. A failed conversion shows as an empty result: empty bytes or
 * text for the long form, 0 or an empty ticker for the network byte, and an empty optional for the
 * others.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/hex.hpp"
#include "wallets/structures.hpp"

using base::Bytes;
using wallets::Wallet;

namespace {

// A stand-in public key: any 897 bytes serve the address forms.
Bytes sample_key() {
  // Byte i is (i * 31 + 7) mod 256, so k[0] is 7 and k[1] is 38; the fill is fixed, which keeps
  // kSampleDigest valid for it.
  Bytes k(897);
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return k;
}

// The ticker, then 1794 hex digits of the 897 key bytes, each XORed with the network byte; for
// QXTV (byte 2) the first key byte 7 shows as 05.
std::string long_text(const std::string& ticker, std::uint8_t network_byte) {
  Bytes x = sample_key();
  for (auto& b : x) b ^= network_byte;
  return ticker + base::hex::encode(x);
}

// The network byte followed by the key bytes unchanged, 898 bytes in all, which is what
// long_address_to_bytes must give for long_text, with the XOR undone.
Bytes long_bytes(std::uint8_t network_byte) {
  Bytes out{network_byte};
  const Bytes k = sample_key();
  out.insert(out.end(), k.begin(), k.end());
  return out;
}

// The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// RIPEMD-160 of the 32 raw Skein-256 bytes of sample_key(), computed with an independent tool.
constexpr const char* kSampleDigest = "c220e185edd61bc968755c3ed64dfc00a0836957";
// RIPEMD-160 of the 64-digit hex text of that Skein digest: what a wrong derivation would give.
constexpr const char* kDigestOfHexText = "36afe5dba55e4afe4a1078f11321669854afd46d";

// The 20 digest bytes, the dot byte 0x2E, then the network byte, 22 bytes in all; value() throws
// if the hex does not decode.
Bytes short_bytes(const std::string& digest_hex, std::uint8_t network_byte) {
  Bytes out = base::hex::decode(digest_hex).value();
  out.push_back(0x2E);
  out.push_back(network_byte);
  return out;
}

// Only bytes 1 and 2 have tickers. The reverse mapping accepts a ticker only in all-lower or
// all-upper case with nothing around it, and gives 0 for anything else.
TEST(NetworkByte, TickersBothWays) {
  const std::pair<int, const char*> bytes[] = {
      {0, ""}, {1, "QXV"}, {2, "QXTV"}, {3, ""}, {255, ""}};
  for (auto [b, ticker] : bytes) {
    EXPECT_EQ(Wallet::map_byte_to_wallet(static_cast<std::uint8_t>(b)), ticker) << b;
  }
  const std::pair<const char*, int> tickers[] = {
      {"qxv", 1},   {"qxtv", 2},  {"QXV", 1}, {"QXTV", 2},  {"Qxtv", 0}, {"qxTV", 0},
      {" qxtv", 0}, {"qxtv ", 0}, {"", 0},    {"QXTVQ", 0}, {"qx", 0}};
  for (auto [ticker, b] : tickers) EXPECT_EQ(Wallet::map_wallet_to_byte(ticker), b) << ticker;
}

TEST(LongAddress, ToBytesAndBack) {
  const struct {
    std::string ticker;
    std::uint8_t network_byte;
  } networks[] = {{"QXTV", 2}, {"QXV", 1}};
  for (const auto& n : networks) {
    const std::string text = long_text(n.ticker, n.network_byte);
    // Each of the 897 bytes takes two hex digits, so 1794 follow the ticker.
    EXPECT_EQ(text.size(), n.ticker.size() + 1794);
    EXPECT_EQ(Wallet::long_address_to_bytes(text), long_bytes(n.network_byte)) << n.ticker;
    EXPECT_EQ(Wallet::bytes_to_long_address(long_bytes(n.network_byte)), text);
    // Upper-case digits decode alike and come back lower case.
    const std::string upper_text = n.ticker + upper(text.substr(n.ticker.size()));
    const Bytes from_upper = Wallet::long_address_to_bytes(upper_text);
    EXPECT_EQ(from_upper, long_bytes(n.network_byte));
    EXPECT_EQ(Wallet::bytes_to_long_address(from_upper), text);
  }
}

// Every text here must give empty bytes: a lower-case or unknown ticker, 1793 or 1795 digits, a
// 'g' among the digits, a leading blank, a bare ticker and the empty text.
TEST(LongAddress, RejectedTexts) {
  const std::string good = long_text("QXTV", 2);
  std::string non_hex = good;
  non_hex[100] = 'g';
  const std::string rejected[] = {
      "qxtv" + good.substr(4),  // the prefix must be upper case
      good.substr(0, good.size() - 1), good + "0", non_hex, "QXT" + good.substr(4),
      "QXTW" + good.substr(4),         " " + good, "QXTV",  "",
  };
  for (const auto& text : rejected) {
    EXPECT_TRUE(Wallet::long_address_to_bytes(text).empty()) << text.substr(0, 8) << text.size();
  }
}

// A network byte with no ticker (0 or 3), 897 or 899 bytes, or no bytes at all make both the long
// text and the short derivation fail.
TEST(LongAddress, RejectedByteForms) {
  Bytes unknown0 = long_bytes(2), unknown3 = long_bytes(2);
  unknown0[0] = 0;
  unknown3[0] = 3;
  Bytes short_by_one = long_bytes(2), long_by_one = long_bytes(2);
  short_by_one.pop_back();
  long_by_one.push_back(0);
  for (const Bytes& b : {unknown0, unknown3, short_by_one, long_by_one, Bytes{}}) {
    EXPECT_EQ(Wallet::bytes_to_long_address(b), "") << b.size();
    EXPECT_FALSE(Wallet::long_address_bytes_to_short_address_bytes(b).has_value()) << b.size();
  }
}

// The EXPECT_NE pins that the raw digest bytes are hashed, not their hex text. The short text is
// the 40 lower-case digest digits, a dot and the lower-case ticker.
TEST(ShortAddress, DerivedFromTheRawSkeinDigest) {
  for (std::uint8_t network_byte : {1, 2}) {
    const auto derived =
        Wallet::long_address_bytes_to_short_address_bytes(long_bytes(network_byte));
    ASSERT_TRUE(derived.has_value());
    EXPECT_EQ(*derived, short_bytes(kSampleDigest, network_byte));
    EXPECT_NE(*derived, short_bytes(kDigestOfHexText, network_byte));
  }
  EXPECT_EQ(Wallet::bytes_to_short_address(short_bytes(kSampleDigest, 2)),
            std::string(kSampleDigest) + ".qxtv");
  EXPECT_EQ(Wallet::bytes_to_short_address(short_bytes(kSampleDigest, 1)),
            std::string(kSampleDigest) + ".qxv");
}

// Byte 20 must be the dot and byte 21 a known network byte, and only 22 bytes pass; 23 bytes, 21
// bytes and none all fail.
TEST(ShortAddress, RejectedByteForms) {
  Bytes no_dot = short_bytes(kSampleDigest, 2), byte0 = no_dot, byte3 = no_dot;
  no_dot[20] = ',';
  byte0[21] = 0;
  byte3[21] = 3;
  Bytes too_long = short_bytes(kSampleDigest, 2);
  too_long.push_back(2);
  const Bytes too_short(too_long.begin(), too_long.end() - 2);
  for (const Bytes& b : {no_dot, byte0, byte3, too_long, too_short, Bytes{}}) {
    EXPECT_FALSE(Wallet::bytes_to_short_address(b).has_value()) << base::hex::encode(b);
  }
}

// The text is split at its last dot. The digest part must be exactly 40 hex digits in either case,
// and the tail a ticker in all-lower or all-upper case, so '.QXV' passes and '.Qxtv' does not.
TEST(ShortAddress, TextToBytes) {
  const std::string digest = kSampleDigest;
  const struct {
    std::string text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {digest + ".qxtv", short_bytes(digest, 2)},
      {upper(digest) + ".QXTV", short_bytes(digest, 2)},
      {digest + ".QXV", short_bytes(digest, 1)},
      {"x." + digest + ".qxtv", std::nullopt},  // split at the last dot: a 42-byte digest text
      {digest + ".qxtv.qxtv", std::nullopt},
      {digest + "..qxtv", std::nullopt},  // the digest text keeps the first dot
      {digest.substr(0, 20) + "." + digest.substr(21) + ".qxtv", std::nullopt},
      {digest.substr(1) + ".qxtv", std::nullopt},
      {digest + "0.qxtv", std::nullopt},
      {"g" + digest.substr(1) + ".qxtv", std::nullopt},
      {"+" + digest.substr(1) + ".qxtv", std::nullopt},
      {digest + ".Qxtv", std::nullopt},
      {digest + ". qxtv", std::nullopt},
      {digest + ".", std::nullopt},
      {digest + "qxtv", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Wallet::short_address_to_bytes(c.text), c.bytes) << c.text;
}

// A name must be exactly 20 bytes of ASCII letters, which are lower-cased, after optional leading
// \t\n\v\f\r or blanks that stay as they are. Trailing or inner blanks, digits, '_', non-ASCII
// bytes, and names of only blanks or only NULs are refused.
TEST(VanityAddress, SanitizedNames) {
  const struct {
    std::string name;
    std::optional<std::string> sanitized;
  } cases[] = {
      {"AbcdefghijKLMNOPqrst", "abcdefghijklmnopqrst"},
      {"   abcdefghijklmnopq", "   abcdefghijklmnopq"},  // leading blanks stay in place
      {"\t\n\v\f\r Abcdefghijklmn", "\t\n\v\f\r abcdefghijklmn"},
      {"abcdefghijklmnopqrs ", std::nullopt},  // trailing white space
      {"abcdefghij klmnopqrs", std::nullopt},
      {"abcdefghijklmnopqrs1", std::nullopt},
      {"abcdefghijklmnopqr\xc3\xa9", std::nullopt},  // a non-ASCII letter
      {"abcdefghijklmnopqrs", std::nullopt},         // 19 bytes
      {"abcdefghijklmnopqrstu", std::nullopt},       // 21 bytes
      {std::string(20, ' '), std::nullopt},
      {std::string(20, '\0'), std::nullopt},
      {"abcdefghijklmnopqrs_", std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = Wallet::sanitize_vanity_address_bytes(base::as_bytes(c.name));
    ASSERT_EQ(out.has_value(), c.sanitized.has_value()) << c.name;
    if (out) {
      EXPECT_EQ(base::as_text(*out), *c.sanitized);
    }
  }
}

// The text is the name, a dot and a ticker, split at the last dot; the bytes are the sanitized
// name, 0x2E and the network byte.
TEST(VanityAddress, TextToBytes) {
  auto with_tail = [](std::string name, std::uint8_t network_byte) {
    Bytes b(name.begin(), name.end());
    b.push_back(0x2E);
    b.push_back(network_byte);
    return b;
  };
  const struct {
    std::string text;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"ABCDEFGHIJklmnopqrst.QXTV", with_tail("abcdefghijklmnopqrst", 2)},
      {"   abcdefghijklmnopq.qxv", with_tail("   abcdefghijklmnopq", 1)},
      {"a.abcdefghijklmnopqrst.qxtv", std::nullopt},  // split at the last dot: a 22-byte name
      {"abcdefghijklmnopqrst.qxtv.qxtv", std::nullopt},
      {"abcdefghijklmnopqrst..qxtv", std::nullopt},
      {"abcdefghi.klmnopqrst.qxtv", std::nullopt},  // 20 bytes, but a dot is no letter
      {"abcdefghijklmnopqrst.qXtv", std::nullopt},
      {"abcdefghijklmnopqrst", std::nullopt},
      {"abcdefghijklmnopqrs.qxtv", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Wallet::vanity_address_to_bytes(c.text), c.bytes) << c.text;
  }
}

// Short texts come back lower-cased, long texts as the short address derived from their key, and
// vanity texts as their sanitized name with a lower-case ticker; only the long form refuses a
// lower-case ticker.
TEST(Normalize, EachFormToItsCanonicalText) {
  const std::string short_text = std::string(kSampleDigest) + ".qxtv";
  const struct {
    std::string input;
    std::optional<std::string> canonical;
  } cases[] = {
      {short_text, short_text},
      {upper(kSampleDigest) + ".QXTV", short_text},
      {long_text("QXTV", 2), short_text},
      {long_text("QXV", 1), std::string(kSampleDigest) + ".qxv"},
      {"ABCDEFGHIJklmnopqrst.QXTV", "abcdefghijklmnopqrst.qxtv"},
      {"   ABCDEFGHIJKLMNOPQ.qxv", "   abcdefghijklmnopq.qxv"},
      {"qxtv" + long_text("QXTV", 2).substr(4), std::nullopt},
      {"abcdefghijklmnopqrs1.qxtv", std::nullopt},
      // Several dots: each form splits at the last one, so none of these is accepted.
      {"x." + short_text, std::nullopt},
      {short_text + ".qxtv", std::nullopt},
      {"a.abcdefghijklmnopqrst.qxtv", std::nullopt},
      {"abcdefghijklmnopqrst.qxtv.qxtv", std::nullopt},
      {"not an address", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Wallet::normalize_to_short_address(c.input), c.canonical) << c.input.substr(0, 30);
  }
  // A canonical vanity text is no short address.
  EXPECT_FALSE(Wallet::short_address_to_bytes("abcdefghijklmnopqrst.qxtv").has_value());
}

}  // namespace
