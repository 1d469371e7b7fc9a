// The RPC request frames: one golden frame per supported code and every rule's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "platform/runtime.hpp"
#include "standalone_tools/connections/sending_request.hpp"

namespace standalone_tools::connections::sending_request {
namespace {

// Three tag bytes placed after the code byte; kTagHex holds the same bytes as hex.
constexpr std::array<std::uint8_t, 3> kTag{0xA1, 0x00, 0xFF};
const std::string kTagHex = "a100ff";

// A short address: 40 hex digits and the .qxtv suffix. In a frame it becomes 20 bytes, a dot and
// the network byte 2, so kShortHex ends in 2e02 and the payload is 22 bytes.
const std::string kShort = "00112233445566778899aabbccddeeff00112233.qxtv";
const std::string kShortHex = "00112233445566778899aabbccddeeff001122332e02";
// Shaped like a short address but with letters outside hex, so it is refused wherever a wallet
// address is read.
const std::string kVanity = "abcdefghijklmnopqrst.qxtv";
const std::string kHash = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A test-network wallet whose key bytes are i * 31 + 7; the RIPEMD-160 of the Skein-256 digest
// of that key was computed with an independent tool.
std::string sample_long_address() {
  base::Bytes key(897);
  // After the QXTV prefix the text holds each key byte XORed with 2. sample_long_bytes_hex holds
  // the network byte 2 followed by the plain bytes, and code 38 expects that second form in its
  // frame.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>((i * 31 + 7) ^ 2);
  return "QXTV" + base::hex::encode(key);
}
std::string sample_long_bytes_hex() {
  base::Bytes bytes{2};
  for (std::size_t i = 0; i < 897; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 31 + 7));
  return base::hex::encode(bytes);
}
const std::string kSampleShortHex =
    "c220e185edd61bc968755c3ed64dfc00a0836957"
    "2e02";

// 1332 hex digits, the 666-byte signature length required by codes 14, 26 and 27.
const std::string kSignature = repeat("5a", 666);

// Frames carry the code in one byte, and every accepted code is below 256.
std::string code_hex(std::uint64_t code) {
  return base::hex::encode(base::Bytes{static_cast<std::uint8_t>(code)});
}

// The frame in hex, or the error's message; a refusal must be of kind InvalidInput.
std::string build(platform::runtime::Runtime& rt, std::uint64_t code, const std::string& input) {
  // Returns the frame as hex, or the message on refusal, so each case compares a single string.
  auto frame = rt.block_on(build_request_bytes(code, kTag, input));
  if (frame) return base::hex::encode(*frame);
  EXPECT_EQ(frame.error().kind, base::ErrorKind::InvalidInput) << frame.error().description();
  return frame.error().message;
}

struct Case {
  std::uint64_t code;
  std::string input;
  std::string expected;  // payload hex after the code and tag, or the whole error message
  bool is_error = false;
};

Case frame(std::uint64_t code, std::string input, std::string payload_hex) {
  return {code, std::move(input), std::move(payload_hex), false};
}
Case refused(std::uint64_t code, std::string input, std::string message) {
  return {code, std::move(input), std::move(message), true};
}

void run(const std::vector<Case>& cases) {
  platform::runtime::Runtime rt(1);
  for (const auto& c : cases) {
    // A good case expects the code byte, the tag and the payload in hex; a refusal expects the
    // message alone.
    const std::string want = c.is_error ? c.expected : code_hex(c.code) + kTagHex + c.expected;
    EXPECT_EQ(build(rt, c.code, c.input), want)
        << "code " << c.code << " input \"" << c.input.substr(0, 80) << "\"";
  }
}

TEST(RequestFrames, GoldenFramePerSupportedCode) {
  // A txtype 9 transaction with every field set. Its payload is the type byte, the timestamp as 4
  // bytes low first, the hash bytes, the short address bytes, the fee as 8 bytes low first, then
  // the signature bytes.
  const std::string transfer = R"({"txtype":9,"timestamp":1,"contract_hash":"ab","address":")" +
                               kShort + R"(","txfee":2,"signature":"cd"})";
  std::vector<Case> cases;
  // These codes carry no payload: any input, even an empty one, gives a four-byte frame.
  for (std::uint64_t code : {1, 2, 4, 5, 13, 15, 18, 31, 32}) {
    cases.push_back(frame(code, "any text | at all", ""));
    cases.push_back(frame(code, "", ""));
  }
  // Code 9 writes its number as 4 bytes low first, so 0000256 gives 00 01 00 00, and leading zeros
  // and one plus sign are allowed. Code 35 pads or cuts the name to 15 bytes with spaces, keeps
  // its white space and may cut inside a UTF-8 character. Code 36 appends a 4-byte series. Codes
  // 26 and 27 send a 16-byte address (IPv4 in the last four bytes) and the signature. A signature
  // given to code 38 may be in either case.
  const std::vector<Case> with_payload = {
      frame(8, transfer,
            "09"
            "01000000"
            "ab" +
                kShortHex +
                "0200000000000000"
                "cd"),
      frame(9, "4294967295", "ffffffff"),
      frame(9, "+7", "07000000"),
      frame(9, "0000256", "00010000"),
      frame(10, kHash, kHash),
      frame(12, "1", "01000000"),
      frame(14, upper(kSignature), kSignature),
      frame(17, kHash, kHash),
      frame(26, "192.0.2.1|" + kSignature, repeat("00", 12) + "c0000201" + kSignature),
      frame(27, "2001:db8::1|" + kSignature, "20010db8" + repeat("00", 11) + "01" + kSignature),
      frame(33, kHash, kHash),
      frame(33, upper(kHash), kHash),
      frame(35, "ab", "6162" + repeat("20", 13)),
      frame(35, "  ab", "20206162" + repeat("20", 11)),
      frame(35, "abcdefghijklmnopqrst", "6162636465666768696a6b6c6d6e6f"),
      frame(35, repeat("a", 14) + "\xC3\xA9", repeat("61", 14) + "c3"),  // cut inside a character
      frame(35, " x\t", "207809" + repeat("20", 12)),
      frame(36, "Art|7", "417274" + repeat("20", 12) + "07000000"),
      frame(36, " Art |+4294967295", "2041727420" + repeat("20", 10) + "ffffffff"),
      frame(38, kShort + "|" + sample_long_address() + "|", kShortHex + sample_long_bytes_hex()),
      frame(38, kShort + "|" + sample_long_address() + "|ABcd",
            kShortHex + sample_long_bytes_hex() + "abcd"),
  };
  cases.insert(cases.end(), with_payload.begin(), with_payload.end());
  // Wallet lookups take a short address in either case, or a long address, which is reduced to its
  // wallet's 22-byte short form.
  for (std::uint64_t code : {16, 23, 37, 40}) {
    cases.push_back(frame(code, kShort, kShortHex));
    // Upper-case digits and suffix name the same address.
    cases.push_back(frame(code, upper(kShort), kShortHex));
    // A long address is sent as its wallet's short address.
    cases.push_back(frame(code, sample_long_address(), kSampleShortHex));
  }
  run(cases);
}

TEST(RequestFrames, FrameSizes) {
  platform::runtime::Runtime rt(1);
  // Each size is 4 plus the payload: code 10 is 4 + 32 = 36, code 14 is 4 + 666 = 670, code 26 is
  // 4 + 16 + 666 = 686, code 35 is 4 + 15 = 19, code 36 adds 4 for 23, and code 38 is 4 + 22 + 898
  // = 924 with an empty signature.
  const std::map<std::uint64_t, std::pair<std::string, std::size_t>> sizes = {
      {1, {"x", 4}},
      {9, {"1", 8}},
      {10, {kHash, 36}},
      {14, {kSignature, 670}},
      {16, {kShort, 26}},
      {26, {"::1|" + kSignature, 686}},
      {35, {"a", 19}},
      {36, {"a|1", 23}},
      {38, {kShort + "|" + sample_long_address() + "|", 924}},
  };
  for (const auto& [code, input_and_size] : sizes) {
    auto built = rt.block_on(build_request_bytes(code, kTag, input_and_size.first));
    ASSERT_TRUE(built) << code << " " << built.error().description();
    EXPECT_EQ(built->size(), input_and_size.second) << code;
  }
}

TEST(RequestFrames, UnsupportedCodes) {
  std::vector<Case> cases;
  // 256 and 264 are refused although their low bytes are 0 and 8: the whole 64-bit code is
  // checked, not just the byte the frame would carry.
  for (std::uint64_t code :
       {0, 3, 6, 7, 11, 19, 20, 21, 22, 24, 25, 28, 29, 30, 34, 39, 41, 256, 264}) {
    cases.push_back(
        refused(code, kHash, "Unsupported standalone RPC command: " + std::to_string(code)));
  }
  // The largest 64-bit code is printed in full in the message.
  cases.push_back(refused(18446744073709551615u, "",
                          "Unsupported standalone RPC command: 18446744073709551615"));
  run(cases);
}

TEST(RequestFrames, DecimalRules) {
  std::vector<Case> cases;
  // Block numbers are ASCII decimal up to 4294967295 with at most one leading plus sign. Minus
  // signs, a bare or doubled plus, surrounding spaces, hex, exponents, decimals and a full-width
  // digit are all refused.
  for (const char* bad : {"4294967296", "99999999999999999999", "-1", "-0", "", "+", "++1", " 1",
                          "1 ", "0x10", "1e3", "1.0", "\xEF\xBC\x91"}) {
    cases.push_back(refused(9, bad, "Invalid block number"));
    cases.push_back(refused(12, bad, "Invalid torrent block number"));
  }
  run(cases);
}

TEST(RequestFrames, HexRules) {
  const struct {
    std::uint64_t code;
    const char* prefix;
    const char* length_message;
    std::size_t digits;
  } rules[] = {
      {10, "Invalid block hash: ", "Block hash must decode to 32 bytes", 64},
      {17, "Invalid transaction id: ", "Transaction id must decode to 32 bytes", 64},
      {33, "Invalid contract hash: ", "Contract hash must decode to 32 bytes", 64},
      {14, "Invalid signature: ", "Signature has the wrong byte length", 1332},
  };
  std::vector<Case> cases;
  // Each rule is tested at its edges: an odd digit count, valid hex two digits short or long,
  // empty input, and a bad character at the start, near the end and at the very end.
  for (const auto& r : rules) {
    const std::string p = r.prefix;
    // An odd count is reported with the rule's prefix, while a valid even count of the wrong
    // length gets the length message with no prefix.
    cases.push_back(refused(r.code, repeat("a", r.digits - 1), p + "Odd number of digits"));
    cases.push_back(refused(r.code, repeat("a", r.digits - 2), r.length_message));
    cases.push_back(refused(r.code, repeat("a", r.digits + 2), r.length_message));
    cases.push_back(refused(r.code, "", r.length_message));
    cases.push_back(refused(r.code, " " + repeat("a", r.digits - 1),
                            p + "Invalid character ' ' at position 0"));
    // Positions count from zero in the text, so with 64 digits the g of g0 is reported at 62.
    cases.push_back(
        refused(r.code, repeat("a", r.digits - 2) + "g0",
                p + "Invalid character 'g' at position " + std::to_string(r.digits - 2)));
    cases.push_back(
        refused(r.code, repeat("a", r.digits - 1) + "\n",
                p + "Invalid character '\\n' at position " + std::to_string(r.digits - 1)));
  }
  run(cases);
}

TEST(RequestFrames, WalletAddressRules) {
  std::vector<Case> cases;
  // Vanity, empty, space-padded, too short and cut-off long addresses all get the same message.
  for (std::uint64_t code : {16, 23, 37, 40}) {
    for (const std::string& bad : {kVanity, std::string(""), kShort + " ", " " + kShort,
                                   std::string("abc"), sample_long_address().substr(0, 100)}) {
      cases.push_back(refused(code, bad, "Invalid wallet address"));
    }
  }
  run(cases);
}

TEST(RequestFrames, ServerOwnerIpRules) {
  std::vector<Case> cases;
  for (std::uint64_t code : {26, 27}) {
    // The input is split at the first bar. The IP must be a bare address with no brackets, port or
    // spaces, and it is checked before the signature. A trailing bar stays in the signature,
    // giving 1333 digits and an odd-count error.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"192.0.2.1", "Server owner IP command input must be ip|signature"},
        {"", "Server owner IP command input must be ip|signature"},
        {"|" + kSignature, "Invalid IP address"},
        {" 192.0.2.1|" + kSignature, "Invalid IP address"},
        {"[::1]|" + kSignature, "Invalid IP address"},
        {"192.0.2.1:80|" + kSignature, "Invalid IP address"},
        {"example.org|" + kSignature, "Invalid IP address"},
        {"192.0.2.1|abc", "Invalid signature: Odd number of digits"},
        {"192.0.2.1| " + kSignature.substr(1),
         "Invalid signature: Invalid character ' ' at position 0"},
        {"192.0.2.1|" + kSignature + "|", "Invalid signature: Odd number of digits"},
        {"192.0.2.1|" + kSignature + "00", "Signature has the wrong byte length"},
        {"192.0.2.1|", "Signature has the wrong byte length"},
        {"bad|zz", "Invalid IP address"},  // the address is checked first
    };
    for (const auto& [input, message] : bad) cases.push_back(refused(code, input, message));
  }
  run(cases);
}

TEST(RequestFrames, NameRules) {
  // A token name needs something besides white space, with Unicode spaces such as U+00A0 and
  // U+3000 counted as white space. For code 36 the name is checked before the series, which must
  // be plain decimal up to 4294967295 with no spaces around it and no further bar.
  run({
      refused(35, "", "Token name cannot be empty"),
      refused(35, "   ", "Token name cannot be empty"),
      refused(35, "\t\n\xE3\x80\x80", "Token name cannot be empty"),  // U+3000 is white space
      refused(36, "Art", "NFT lookup input must be name|series"),
      refused(36, "", "NFT lookup input must be name|series"),
      refused(36, "|7", "NFT name cannot be empty"),
      refused(36, " \xC2\xA0|7", "NFT name cannot be empty"),
      refused(36, " |x", "NFT name cannot be empty"),  // the name is checked first
      refused(36, "Art| 7", "Invalid NFT series"),
      refused(36, "Art|7 ", "Invalid NFT series"),
      refused(36, "Art|7|8", "Invalid NFT series"),
      refused(36, "Art|", "Invalid NFT series"),
      refused(36, "Art|4294967296", "Invalid NFT series"),
      refused(36, "Art|-1", "Invalid NFT series"),
  });
}

TEST(RequestFrames, WalletRegistrationRules) {
  const std::string long_text = sample_long_address();
  const std::string shape = "Wallet registration input must be short|long|signature";
  // Code 38 needs exactly two bars. The short address is checked first, then the long one, then
  // the signature hex, which takes everything after the second bar. a|b is 3 characters, so the
  // odd count is reported before the bar is seen as a bad character.
  run({
      refused(38, "", shape),
      refused(38, kShort, shape),
      refused(38, kShort + "|" + long_text, shape),
      refused(38, long_text + "|" + long_text + "|", "Invalid short wallet address"),
      refused(38, kVanity + "|" + long_text + "|", "Invalid short wallet address"),
      refused(38, " " + kShort + "|" + long_text + "|", "Invalid short wallet address"),
      refused(38, "bad|bad|zz", "Invalid short wallet address"),
      refused(38, kShort + "|" + kShort + "|", "Invalid long wallet address"),
      refused(38, kShort + "|" + long_text + " |", "Invalid long wallet address"),
      refused(38, kShort + "|" + long_text + "|zz",
              "Invalid wallet registration signature: Invalid character 'z' at position 0"),
      refused(38, kShort + "|" + long_text + "|a|b",
              "Invalid wallet registration signature: Odd number of digits"),
  });
}

TEST(RequestFrames, BroadcastRefusals) {
  const std::string prefix = "Failed to build broadcast request: ";
  // Broadcast input must be exactly one JSON value: trailing text, or a NUL after it, is refused.
  // A value with no txtype or an unknown type is refused before any serializing.
  run({
      refused(8, "", prefix + "Invalid JSON format"),
      refused(8, "not json", prefix + "Invalid JSON format"),
      refused(8, "{\"txtype\":2} x", prefix + "Invalid JSON format"),
      refused(8, std::string("{\"txtype\":2}\0x", 14), prefix + "Invalid JSON format"),
      refused(8, "[]", prefix + "Missing txtype."),
      refused(8, R"({"txtype":14})", prefix + "No such transaction type"),
      refused(
          8,
          R"({"txtype":9,"timestamp":1,"contract_hash":"ab","address":"x","txfee":2,"signature":""})",
          prefix + "Failed to serialize collateral claim transaction: Invalid collateral claimant "
                   "short address"),
  });
}

// Random texts made of the pieces the rules look for, for every code and some beyond: each is
// answered with a well-formed frame or an InvalidInput refusal.
TEST(RequestFrames, BoundedRandomInputs) {
  platform::runtime::Runtime rt(1);
  // A fixed seed keeps the 4000 inputs the same on every run.
  std::mt19937_64 rng(0xf7a3'e5);
  const std::vector<std::string> pieces = {"|",           " ",          "+",
                                           "-",           "0",          "7",
                                           "4294967295",  "4294967296", "ab",
                                           "zz",          "\xC3\xA9",   "\xE3\x80\x80",
                                           kHash,         kSignature,   kShort,
                                           upper(kShort), kVanity,      sample_long_address(),
                                           "192.0.2.1",   "::1",        "{",
                                           "}",           "[]",         R"({"txtype":2})",
                                           R"("x")",      "\n",         std::string(1, '\0'),
                                           "\xFF"};
  const std::map<std::uint64_t, std::size_t> fixed_sizes = {
      {9, 8},    {10, 36},  {12, 8},  {14, 670}, {16, 26}, {17, 36}, {23, 26},
      {26, 686}, {27, 686}, {33, 36}, {35, 19},  {36, 23}, {37, 26}, {40, 26}};
  int built = 0;
  for (int i = 0; i < 4000; ++i) {
    // One code in eight is a full 64-bit value; the rest fall in 0 to 44, which covers every
    // supported code.
    const std::uint64_t code = rng() % 8 == 0 ? rng() : rng() % 45;
    std::string input;
    // Zero to four pieces are joined, so empty input is tried too.
    for (std::size_t n = rng() % 5; n > 0; --n) input += pieces[rng() % pieces.size()];
    auto frame = rt.block_on(build_request_bytes(code, kTag, input));
    if (!frame) {
      EXPECT_EQ(frame.error().kind, base::ErrorKind::InvalidInput);
      EXPECT_FALSE(frame.error().message.empty());
      continue;
    }
    ++built;
    ASSERT_GE(frame->size(), 4u) << code;
    // Accepted codes are below 256, so the first byte equals the whole code.
    EXPECT_EQ(std::uint64_t{(*frame)[0]}, code);
    EXPECT_TRUE(std::equal(kTag.begin(), kTag.end(), frame->begin() + 1));
    // Codes with a fixed payload must have the sizes listed in FrameSizes. Code 38 may add
    // signature bytes, code 8 varies with the transaction, and every other accepted code carries
    // no payload.
    if (auto size = fixed_sizes.find(code); size != fixed_sizes.end()) {
      EXPECT_EQ(frame->size(), size->second) << code;
    } else if (code == 38) {
      EXPECT_GE(frame->size(), 924u);
    } else if (code != 8) {
      EXPECT_EQ(frame->size(), 4u) << code;
    }
  }
  EXPECT_GT(built, 100);  // the inputs reach the builders, not only the refusals
}

}  // namespace
}  // namespace standalone_tools::connections::sending_request
