// Transaction records from their JSON description: golden encodings of every kind, narrowing,
// which missing member is reported, the encoders' error texts and the broadcast frame.
#include "standalone_tools/transaction_creator.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "platform/runtime.hpp"

namespace standalone_tools::transaction_creator {
namespace {

using nlohmann::json;

// A short address is 40 hex digits, a dot and a suffix. Here the suffix is lowercase and four
// letters long, and the whole text encodes to kA.
const std::string kShortA = "00112233445566778899aabbccddeeff00112233.qxtv";
// The same form as kShortA, but with uppercase hex digits and a three-letter uppercase suffix. Its
// encoding kB shows the digits decode whatever their case.
const std::string kShortB = "A0A1A2A3A4A5A6A7A8A9B0B1B2B3B4B5B6B7B8B9.QXV";
// This is the vanity form: twenty letters of mixed case, a dot and a suffix. The short-address
// reader rejects this form, and the vanity reader rejects kShortA (see EncodingErrors).
const std::string kVanity = "ABCDEFGHIJklmnopqrst.QXTV";
// An encoded address takes 22 bytes: the 20 decoded bytes, the dot as 0x2e, and one suffix byte.
// The byte offsets in the field tests count each address as 22.
const std::string kA =
    "00112233445566778899aabbccddeeff00112233"
    "2e02";
// The suffix ".QXV" gives the trailing byte 01, where ".qxtv" gives 02.
const std::string kB =
    "a0a1a2a3a4a5a6a7a8a9b0b1b2b3b4b5b6b7b8b9"
    "2e01";
// The twenty letters of kVanity are written as their lowercase character codes. ".QXTV" ends in 02
// just as ".qxtv" does in kA, so the suffix is matched without regard to case.
const std::string kV =
    "6162636465666768696a6b6c6d6e6f7071727374"
    "2e02";
// 1700000000 is 0x6553F100, written as four little-endian bytes: 00 f1 53 65.
const std::string kTs = "00f15365";           // 1700000000
// The fee is written as eight little-endian bytes; 1000 is 0x3e8.
const std::string kFee = "e803000000000000";  // 1000

// A long address text: "QXTV" and 1794 hex digits.
std::string long_address() {
  // Each of the 897 passes appends one two-digit pair, giving 1794 digits. That is far past the 40
  // digits of the short form, so the result must be rejected as a sender.
  std::string digits;
  for (int i = 0; i < 897; ++i) digits += "0b";
  return "QXTV" + digits;
}

// One fully populated description per kind, with its encoding written out field by field.
struct Golden {
  // This is the name looked up by golden() and printed when an encoding differs.
  const char* name;
  json object;
  // These are lowercase hex digits, the form base::hex::encode produces for the encoder's bytes.
  std::string expected_hex;
};

// Each expected encoding starts with the kind byte and then, in most kinds, the timestamp. After
// that come the fields in a fixed order per kind. Integers are little-endian at a fixed width per
// field. Texts such as coin, ticker and names are raw UTF-8 bytes with no length or terminator.
// Hex members such as signatures and hashes are decoded whatever their digit case, so DEADbeef
// becomes deadbeef. Addresses take 22 bytes. A new vector is built on each call, so no caller can
// change what another sees.
std::vector<Golden> goldens() {
  // Worked values: 5000000000 is 0x12A05F200, giving 00f2052a01000000. 21000000 is 0x1406F40,
  // giving 406f400100000000. impression_value 300 takes two bytes, 2c01. 1700003600 is 0x6553FF10,
  // giving 10ff5365, and the swap's absent nft_series1 becomes 00000000. Burn's nft_series 65536
  // is 00000100. The loan contract takes its timestamp from time, and writes collateral_amount 777
  // as 0903000000000000 after collateral even though it comes first in the description. A txfee of
  // 0 still fills eight zero bytes.
  return {
      {"transfer",
       {{"txtype", 2},
        {"timestamp", 1700000000},
        {"value", 5000000000u},
        {"coin", "QXTV"},
        {"nft_series", 3},
        {"sender", kShortA},
        {"receiver", kShortB},
        {"txfee", 1000},
        {"signature", "DEADbeef"}},
       "02" + kTs + "00f2052a01000000" + "51585456" + "03000000" + kA + kB + kFee + "deadbeef"},
      {"token",
       {{"txtype", 3},
        {"timestamp", 1700000000},
        {"creator", kShortA},
        {"ticker", "TOK"},
        {"number", 21000000},
        {"hard_limit", 1},
        {"txfee", 1000},
        {"signature", "00ff"}},
       "03" + kTs + kA + "544f4b" + "406f400100000000" + "01" + kFee + "00ff"},
      {"nft",
       {{"txtype", 4},
        {"timestamp", 1700000000},
        {"creator", kShortA},
        {"series", 2},
        {"nft_name", "Art"},
        {"item_ipfs", "Qm1"},
        {"count", 100},
        {"desc", "\xC3\xA9"},
        {"txfee", 1000},
        {"signature", ""}},
       "04" + kTs + kA + "02" + "417274" + "516d31" + "64000000" + "c3a9" + kFee},
      {"marketing",
       {{"txtype", 5},
        {"timestamp", 1700000000},
        {"campaign", 7},
        {"ad_type", "banner"},
        {"keyword", "k"},
        {"displayed", "top"},
        {"impression", 10},
        {"click", 20},
        {"impression_value", 300},
        {"click_value", 65535},
        {"advertiser", kShortB},
        {"txfee", 1000},
        {"signature", "ab"}},
       "05" + kTs + "0700000000000000" + "62616e6e6572" + "6b" + "746f70" + "0a" + "14" + "2c01" +
           "ffff" + kB + kFee + "ab"},
      {"swap",
       {{"txtype", 6},
        {"timestamp", 1700000000},
        {"offer_expiration", 1700003600},
        {"ticker1", "QXTV"},
        {"value1", 1},
        {"ticker2", "NFT"},
        {"nft_series2", 9},
        {"value2", 2},
        {"sender1", kShortA},
        {"sender2", kShortB},
        {"tip1", 3},
        {"tip2", 4},
        {"txfee1", 5},
        {"txfee2", 6},
        {"signature1", "11"},
        {"signature2", "2222"}},
       "06" + kTs + "10ff5365" + "51585456" + "00000000" + "0100000000000000" + "4e4654" +
           "09000000" + "0200000000000000" + kA + kB + "0300000000000000" + "0400000000000000" +
           "0500000000000000" + "0600000000000000" + "11" + "2222"},
      {"loan contract",
       {{"txtype", 7},
        {"collateral_amount", 777},
        {"time", 1700000000},
        {"loan_coin", "QXTV"},
        {"loan_amount", 1000000},
        {"lender", kShortA},
        {"collateral", "TOK"},
        {"borrower", kShortB},
        {"payment_period", "monthly"},
        {"payment_number", 12},
        {"payment_amount", 90000},
        {"grace_period", 3},
        {"max_late_value", 50},
        {"txfee", 1000},
        {"hash", "ABcd"},
        {"signature1", "01"},
        {"signature2", "0203"}},
       "07" + kTs + "51585456" + "40420f0000000000" + kA + "544f4b" + "0903000000000000" + kB +
           "6d6f6e74686c79" + "0c" + "905f010000000000" + "03" + "3200000000000000" + kFee +
           "abcd" + "01" + "0203"},
      {"contract payment",
       {{"txtype", 8},
        {"timestamp", 1700000000},
        {"payback_amount", 250},
        {"contract_hash", "C0FFEE"},
        {"address", kShortA},
        {"tip", 9},
        {"txfee", 1000},
        {"hash", "beef"},
        {"signature", "cafe"}},
       "08" + kTs + "fa00000000000000" + "c0ffee" + kA + "0900000000000000" + kFee + "beef" +
           "cafe"},
      {"collateral claim",
       {{"txtype", 9},
        {"timestamp", 1700000000},
        {"contract_hash", "c0ffee"},
        {"address", kShortB},
        {"txfee", 1000},
        {"signature", "cafe"}},
       "09" + kTs + "c0ffee" + kB + kFee + "cafe"},
      {"burn",
       {{"txtype", 10},
        {"timestamp", 1700000000},
        {"address", kShortA},
        {"coin", "TOK"},
        {"nft_series", 65536},
        {"value", 42},
        {"txfee", 1000},
        {"signature", "aa"}},
       "0a" + kTs + kA + "544f4b" + "00000100" + "2a00000000000000" + kFee + "aa"},
      {"issue token",
       {{"txtype", 11},
        {"timestamp", 1700000000},
        {"creator", kShortB},
        {"ticker", "TOK"},
        {"number", 1000},
        {"txfee", 0},
        {"signature", "bb"}},
       "0b" + kTs + kB + "544f4b" + "e803000000000000" + "0000000000000000" + "bb"},
      {"vanity",
       {{"txtype", 12},
        {"timestamp", 1700000000},
        {"address", kShortA},
        {"vanity_address", kVanity},
        {"txfee", 1000},
        {"signature", "cc"}},
       "0c" + kTs + kA + kV + kFee + "cc"},
  };
}

// This searches the freshly built goldens by name and returns a copy of the matching description.
json golden(const char* name) {
  for (auto& g : goldens()) {
    if (std::string_view(g.name) == name) return g.object;
  }
  // An unknown name records a non-fatal failure and returns a null json. The calling test then
  // goes on, and its own checks fail against that null.
  ADD_FAILURE() << name;
  return {};
}

// The golden description of `name` with `patch` merged in (a null member removes it).
json patched(const char* name, const json& patch) {
  // merge_patch follows JSON Merge Patch. A null member is deleted, any other member replaces the
  // one of the same name, and nested objects are merged.
  json object = golden(name);
  object.merge_patch(patch);
  return object;
}

// On failure this returns the error text with an "error: " prefix. A golden comparison that fails
// then shows why the encoder refused, and that text can never equal an expected hex string.
std::string encode_hex(const json& value) {
  auto bytes = create_transaction_bytes(value);
  return bytes ? base::hex::encode(*bytes) : "error: " + bytes.error().message;
}

// On success this returns "no error", so a test that expects an error message sees a text that
// matches none.
std::string error_of(const json& value) {
  auto bytes = create_transaction_bytes(value);
  return bytes ? "no error" : bytes.error().message;
}

// One field of a golden description's encoding after a patch.
struct FieldCase {
  const char* kind;
  json patch;
  // The offset is counted in bytes and doubled to index the hex text. For example, transfer's
  // nft_series sits after kind, timestamp, value and coin: 1+4+8+4 = 17.
  std::size_t offset;  // of the field in the encoding
  // This holds the field's expected bytes in lowercase hex. Its length sets how much of the
  // encoding is compared.
  std::string field_hex;
};

void expect_fields(std::span<const FieldCase> cases) {
  for (const auto& c : cases) {
    const std::string hex = encode_hex(patched(c.kind, c.patch));
    // This guards the substr below against an encoding that is too short or an error text. Because
    // it is an ASSERT inside a void helper, a failure returns from the helper and skips the rest
    // of the cases.
    ASSERT_GE(hex.size(), 2 * c.offset + c.field_hex.size()) << c.kind << " " << c.patch << hex;
    EXPECT_EQ(hex.substr(2 * c.offset, c.field_hex.size()), c.field_hex)
        << c.kind << " " << c.patch;
  }
}

TEST(CreateTransactionBytes, GoldenEncodingOfEveryKind) {
  // Each kind's complete description must encode to exactly its expected hex.
  for (const auto& g : goldens()) EXPECT_EQ(encode_hex(g.object), g.expected_hex) << g.name;
}

TEST(CreateTransactionBytes, TransferWithEmptyCoinAndSignatureIs69Bytes) {
  // The golden transfer is 1+4+8+4+4+22+22+8+4 = 77 bytes. With coin and signature empty, both
  // contribute nothing, which leaves 77-4-4 = 69.
  auto bytes = create_transaction_bytes(patched("transfer", {{"coin", ""}, {"signature", ""}}));
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(bytes->size(), 69u);
}

TEST(CreateTransactionBytes, IntegersAreNarrowedToTheirFieldsLowBits) {
  // Each integer keeps only the low bytes that fit its field width. 258 is 0x102, so the one-byte
  // kind is 02. 2^32+5 leaves 05000000 in four bytes. hard_limit 300 leaves 0x2c at offset
  // 1+4+22+3+8 = 38. The two-byte 65537 leaves 0100. The adjacent one-byte fields impression 511
  // and click 258 give ff and 02. The largest u64 leaves ffffffff.
  const FieldCase cases[] = {
      {"transfer", {{"txtype", 258}}, 0, "02"},
      {"transfer", {{"timestamp", (1ull << 32) + 5}}, 1, "05000000"},
      {"transfer", {{"nft_series", (1ull << 32) + 7}}, 1 + 4 + 8 + 4, "07000000"},
      {"token", {{"hard_limit", 300}}, 1 + 4 + 22 + 3 + 8, "2c"},
      {"nft", {{"series", 256}}, 1 + 4 + 22, "00"},
      {"nft", {{"count", 4294967296u}}, 1 + 4 + 22 + 1 + 3 + 3, "00000000"},
      {"marketing", {{"impression_value", 65537}}, 1 + 4 + 8 + 6 + 1 + 3 + 2, "0100"},
      {"marketing", {{"impression", 511}, {"click", 258}}, 1 + 4 + 8 + 6 + 1 + 3, "ff02"},
      {"loan contract", {{"payment_number", 256}}, 1 + 4 + 4 + 8 + 22 + 3 + 8 + 22 + 7, "00"},
      {"loan contract", {{"grace_period", 257}}, 1 + 4 + 4 + 8 + 22 + 3 + 8 + 22 + 7 + 1 + 8, "01"},
      {"swap", {{"offer_expiration", 18446744073709551615u}}, 1 + 4, "ffffffff"},
  };
  expect_fields(cases);
}

TEST(CreateTransactionBytes, FallbackAndOptionalMembers) {
  // Only a non-negative JSON integer is read, so -1, the text "3" and 1.0 all give 0 in an
  // optional field. time is consulted only when timestamp is absent or not such an integer. A
  // timestamp of 5 beats a time of 7. The swap's nft_series1 sits at 1+4+4+4 = 13, right after
  // ticker1. Contract payment's tip is optional, though the swap's tips are required.
  const FieldCase cases[] = {
      // `time` stands in for a missing or wrongly typed `timestamp`.
      {"transfer", {{"timestamp", nullptr}, {"time", (1ull << 32) + 9}}, 1, "09000000"},
      {"transfer", {{"timestamp", "5"}, {"time", 7}}, 1, "07000000"},
      {"transfer", {{"timestamp", 5}, {"time", 7}}, 1, "05000000"},
      // Optional integers read as 0 when missing or wrongly typed.
      {"transfer", {{"nft_series", nullptr}}, 1 + 4 + 8 + 4, "00000000"},
      {"transfer", {{"nft_series", -1}}, 1 + 4 + 8 + 4, "00000000"},
      {"transfer", {{"nft_series", "3"}}, 1 + 4 + 8 + 4, "00000000"},
      {"burn", {{"nft_series", 1.0}}, 1 + 4 + 22 + 3, "00000000"},
      {"swap", {{"nft_series1", 8}, {"nft_series2", nullptr}}, 1 + 4 + 4 + 4, "08000000"},
      {"swap", {{"nft_series2", nullptr}}, 1 + 4 + 4 + 4 + 4 + 8 + 3, "00000000"},
      {"contract payment", {{"tip", nullptr}}, 1 + 4 + 8 + 3 + 22, "0000000000000000"},
      // The loan's collateral amount falls back to `collateral_value`.
      {"loan contract",
       {{"collateral_amount", nullptr}, {"collateral_value", 5}},
       1 + 4 + 4 + 8 + 22 + 3,
       "0500000000000000"},
      {"loan contract",
       {{"collateral_amount", "9"}, {"collateral_value", 6}},
       1 + 4 + 4 + 8 + 22 + 3,
       "0600000000000000"},
  };
  expect_fields(cases);
}

TEST(CreateTransactionBytes, KindCodeErrors) {
  // txtype must be a non-negative integer inside an object; anything else is reported as "Missing
  // txtype.". Its low byte then picks the kind. 256 has low byte 0 and is unknown, while 514 has
  // low byte 2 and reaches the transfer checks, which then find the timestamp missing.
  const struct {
    json value;
    const char* error;
  } cases[] = {
      {json::array({1, 2}), "Missing txtype."},
      {"transfer", "Missing txtype."},
      {5, "Missing txtype."},
      {nullptr, "Missing txtype."},
      {json::object(), "Missing txtype."},
      {{{"txtype", "2"}}, "Missing txtype."},
      {{{"txtype", 2.0}}, "Missing txtype."},
      {{{"txtype", -2}}, "Missing txtype."},
      {{{"txtype", 0}}, "No such transaction type"},
      {{{"txtype", 1}}, "No such transaction type"},
      {{{"txtype", 13}}, "No such transaction type"},
      {{{"txtype", 255}}, "No such transaction type"},
      {{{"txtype", 256}}, "No such transaction type"},
      {{{"txtype", 514}}, "Missing timestamp."},  // 514 & 0xff = 2
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.value), c.error) << c.value;
}

// Each required member, removed alone from a valid description, is reported by its own message;
// the members are listed in reading order, so removing all of them reports the first.
TEST(CreateTransactionBytes, EveryMissingMemberHasItsMessage) {
  // The members are listed in the order the encoder checks them, which for the loan contract puts
  // collateral_amount before time.
  const struct {
    const char* kind;
    std::vector<std::pair<const char*, const char*>> members;
  } kinds[] = {
      {"transfer",
       {{"timestamp", "Missing timestamp."},
        {"value", "Missing transaction value."},
        {"coin", "Missing or invalid coin."},
        {"sender", "Missing sender wallet address."},
        {"receiver", "Missing receiver wallet address."},
        {"txfee", "Missing or invalid txfee."},
        {"signature", "Missing transaction signature."}}},
      {"token",
       {{"timestamp", "Missing timestamp."},
        {"creator", "Missing creator wallet address."},
        {"ticker", "Missing or invalid ticker."},
        {"number", "Missing number of tokens."},
        {"hard_limit", "Missing hard_limit."},
        {"txfee", "Missing or invalid txfee."},
        {"signature", "Missing transaction signature."}}},
      {"nft",
       {{"timestamp", "Missing timestamp."},
        {"creator", "Missing creator wallet address."},
        {"series", "Missing series."},
        {"nft_name", "Missing or invalid NFT name."},
        {"item_ipfs", "Missing or invalid item IPFS."},
        {"count", "Missing count."},
        {"desc", "Missing or invalid description."},
        {"txfee", "Missing or invalid txfee."},
        {"signature", "Missing transaction signature."}}},
      {"marketing",
       {{"timestamp", "Missing timestamp."},
        {"campaign", "Missing campaign."},
        {"ad_type", "Missing ad type."},
        {"keyword", "Missing keyword."},
        {"displayed", "Missing display location."},
        {"impression", "Missing impression."},
        {"click", "Missing click."},
        {"impression_value", "Missing impression value."},
        {"click_value", "Missing click value."},
        {"advertiser", "Missing advertiser wallet address."},
        {"txfee", "Missing or invalid txfee."},
        {"signature", "Missing transaction signature."}}},
      {"swap",
       {{"timestamp", "Missing timestamp."},
        {"offer_expiration", "Missing offer expiration."},
        {"ticker1", "Missing or invalid ticker1."},
        {"value1", "Missing transaction value1."},
        {"ticker2", "Missing or invalid ticker2."},
        {"value2", "Missing transaction value2."},
        {"sender1", "Missing sender1 wallet address."},
        {"sender2", "Missing sender2 wallet address."},
        {"tip1", "Missing tip1."},
        {"tip2", "Missing tip2."},
        {"txfee1", "Missing txfee1."},
        {"txfee2", "Missing txfee2."},
        {"signature1", "Missing signature1."},
        {"signature2", "Missing signature2."}}},
      {"loan contract",
       {{"collateral_amount", "Missing collateral amount."},
        {"time", "Missing timestamp."},
        {"loan_coin", "Missing or invalid loan coin."},
        {"loan_amount", "Missing loan amount."},
        {"lender", "Missing lender wallet address."},
        {"collateral", "Missing or invalid collateral."},
        {"borrower", "Missing borrower wallet address."},
        {"payment_period", "Missing payment period."},
        {"payment_number", "Missing payment number."},
        {"payment_amount", "Missing payment amount."},
        {"grace_period", "Missing grace period."},
        {"max_late_value", "Missing max late value."},
        {"txfee", "Missing or invalid txfee."},
        {"hash", "Missing transaction hash."},
        {"signature1", "Missing signature1."},
        {"signature2", "Missing signature2."}}},
      {"contract payment",
       {{"timestamp", "Missing timestamp."},
        {"payback_amount", "Missing payback amount."},
        {"contract_hash", "Missing contract hash."},
        {"address", "Missing sender wallet address."},
        {"txfee", "Missing or invalid txfee."},
        {"hash", "Missing transaction hash."},
        {"signature", "Missing transaction signature."}}},
      {"collateral claim",
       {{"timestamp", "Missing timestamp."},
        {"contract_hash", "Missing contract hash."},
        {"address", "Missing sender wallet address."},
        {"txfee", "Missing or invalid txfee."},
        {"signature", "Missing transaction signature."}}},
      {"burn",
       {{"timestamp", "Missing timestamp."},
        {"address", "Missing burner wallet address."},
        {"coin", "Missing or invalid coin."},
        {"value", "Missing burn value."},
        {"txfee", "Missing or invalid txfee."},
        {"signature", "Missing transaction signature."}}},
      {"issue token",
       {{"timestamp", "Missing timestamp."},
        {"creator", "Missing creator wallet address."},
        {"ticker", "Missing or invalid ticker."},
        {"number", "Missing number of issued tokens."},
        {"txfee", "Missing or invalid txfee."},
        {"signature", "Missing transaction signature."}}},
      {"vanity",
       {{"timestamp", "Missing timestamp."},
        {"address", "Missing sender wallet address."},
        {"vanity_address", "Missing vanity address."},
        {"txfee", "Missing or invalid txfee."},
        {"signature", "Missing transaction signature."}}},
  };
  // all_removed collects a null for every member of the kind, so one merge patch can remove them
  // all at once.
  for (const auto& k : kinds) {
    json all_removed = json::object();
    for (const auto& [member, message] : k.members) {
      // Each member in turn is removed alone, and its own message must come back.
      EXPECT_EQ(error_of(patched(k.kind, {{member, nullptr}})), message) << k.kind << " " << member;
      // A wrongly typed member counts as missing: integers given as text, texts as numbers.
      const json wrong = golden(k.kind)[member].is_string() ? json(7) : json("7");
      EXPECT_EQ(error_of(patched(k.kind, {{member, wrong}})), message) << k.kind << " " << member;
      all_removed[member] = nullptr;
    }
    // With every required member gone, only the first listed message may be reported. This shows
    // the checks run in list order and stop at the first one that fails.
    EXPECT_EQ(error_of(patched(k.kind, all_removed)), k.members.front().second) << k.kind;
  }
}

TEST(CreateTransactionBytes, MissingMemberPrecedence) {
  // Where two members are missing, the one checked earlier wins: value before signature, hash
  // before signatures. A float time does not count. The swap ignores a plain txfee and needs
  // txfee1. A number for ad_type or payment_period counts as missing. With collateral_amount, its
  // fallback and time all gone, the collateral amount is reported first.
  const struct {
    const char* kind;
    json patch;
    const char* error;
  } cases[] = {
      {"transfer", {{"value", nullptr}, {"signature", nullptr}}, "Missing transaction value."},
      {"transfer", {{"timestamp", nullptr}, {"time", nullptr}}, "Missing timestamp."},
      {"transfer", {{"timestamp", "1"}, {"time", 1.5}}, "Missing timestamp."},
      {"swap", {{"txfee1", nullptr}, {"txfee", 5}}, "Missing txfee1."},
      {"swap", {{"signature1", nullptr}, {"signature2", nullptr}}, "Missing signature1."},
      {"marketing", {{"ad_type", 5}}, "Missing ad type."},
      {"loan contract",
       {{"collateral_amount", nullptr}, {"collateral_value", nullptr}, {"time", nullptr}},
       "Missing collateral amount."},
      {"loan contract", {{"payment_period", 30}}, "Missing payment period."},
      {"loan contract", {{"hash", nullptr}, {"signature1", nullptr}}, "Missing transaction hash."},
      {"contract payment",
       {{"hash", nullptr}, {"signature", nullptr}},
       "Missing transaction hash."},
      // Missing members are reported before any field is converted.
      {"transfer", {{"sender", "bad"}, {"txfee", nullptr}}, "Missing or invalid txfee."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(patched(c.kind, c.patch)), c.error) << c.kind << " " << c.patch;
}

TEST(CreateTransactionBytes, EncodingErrors) {
  // The hex decoder names the first bad character and its zero-based position in the text.
  const std::string z = "Invalid character 'z' at position 0";
  // Each error text is "Failed to serialize <kind> transaction: " plus a detail. The role named in
  // an address error depends on the kind, for example payer, collateral claimant or burn. When two
  // fields are bad, the one written earlier in the encoding is reported. So receiver comes before
  // signature, sender1 before sender2, and hash before signature1. Vanity signature errors carry
  // an extra "Invalid vanity signature hex: " prefix.
  const struct {
    const char* kind;
    json patch;
    std::string error;
  } cases[] = {
      {"transfer",
       {{"signature", "abc"}},
       "Failed to serialize transfer transaction: Odd number of digits"},
      {"transfer", {{"signature", "zz00"}}, "Failed to serialize transfer transaction: " + z},
      {"transfer",
       {{"signature", "00 1"}},
       "Failed to serialize transfer transaction: Invalid character ' ' at position 2"},
      {"transfer",
       {{"sender", long_address()}},
       "Failed to serialize transfer transaction: Invalid sender short address"},
      {"transfer",
       {{"sender", kVanity}},
       "Failed to serialize transfer transaction: Invalid sender short address"},
      {"transfer",
       {{"receiver", ""}},
       "Failed to serialize transfer transaction: Invalid receiver short address"},
      {"transfer",
       {{"receiver", "x"}, {"signature", "z"}},
       "Failed to serialize transfer transaction: Invalid receiver short address"},
      {"token",
       {{"creator", "x"}},
       "Failed to serialize token transaction: Invalid creator short address"},
      {"nft",
       {{"creator", "x"}},
       "Failed to serialize NFT transaction: Invalid creator short address"},
      {"nft", {{"signature", "zz"}}, "Failed to serialize NFT transaction: " + z},
      {"marketing",
       {{"advertiser", "x"}},
       "Failed to serialize marketing transaction: Invalid advertiser short address"},
      {"swap",
       {{"sender1", "x"}, {"sender2", "y"}},
       "Failed to serialize swap transaction: Invalid sender1 short address"},
      {"swap",
       {{"sender2", "y"}},
       "Failed to serialize swap transaction: Invalid sender2 short address"},
      {"swap",
       {{"signature1", "00"}, {"signature2", "zz"}},
       "Failed to serialize swap transaction: " + z},
      {"loan contract",
       {{"lender", "x"}, {"borrower", "y"}},
       "Failed to serialize loan contract transaction: Invalid lender short address"},
      {"loan contract",
       {{"borrower", "y"}},
       "Failed to serialize loan contract transaction: Invalid borrower short address"},
      {"loan contract",
       {{"hash", "abc"}, {"signature1", "zz"}},
       "Failed to serialize loan contract transaction: Odd number of digits"},
      {"contract payment",
       {{"contract_hash", "zz"}, {"address", "x"}},
       "Failed to serialize contract payment transaction: " + z},
      {"contract payment",
       {{"address", "x"}},
       "Failed to serialize contract payment transaction: Invalid payer short address"},
      {"collateral claim",
       {{"address", "x"}},
       "Failed to serialize collateral claim transaction: Invalid collateral claimant short "
       "address"},
      {"burn",
       {{"address", "x"}},
       "Failed to serialize burn transaction: Invalid burn short address"},
      {"issue token",
       {{"creator", kVanity}},
       "Failed to serialize issue-token transaction: Invalid issue-token creator short address"},
      {"vanity",
       {{"signature", "abc"}},
       "Failed to serialize vanity transaction: Invalid vanity signature hex: Odd number of "
       "digits"},
      {"vanity",
       {{"vanity_address", kShortA}},
       "Failed to serialize vanity transaction: Invalid vanity short address"},
      {"vanity",
       {{"address", kVanity}},
       "Failed to serialize vanity transaction: Invalid sender short address"},
      {"vanity",
       {{"address", kVanity}, {"vanity_address", kShortA}},
       "Failed to serialize vanity transaction: Invalid sender short address"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(patched(c.kind, c.patch)), c.error) << c.kind << " " << c.patch;
}

TEST(CreateTransactionBytes, HashesOfAnyEvenLengthAreWrittenAsDecoded) {
  // An empty hash and signature decode to no bytes. The result is the golden contract payment with
  // the trailing beef and cafe gone.
  EXPECT_EQ(encode_hex(patched("contract payment", {{"hash", ""}, {"signature", ""}})),
            "08" + kTs + "fa00000000000000" + "c0ffee" + kA + "0900000000000000" + kFee);
  // Two hundred uppercase digits decode to one hundred 0xff bytes. These must appear in lowercase,
  // directly before the signatures 01 and 0203.
  const std::string long_hash(200, 'F');
  const std::string hex = encode_hex(patched("loan contract", {{"hash", long_hash}}));
  // find is used rather than a fixed offset, because only the placement of the decoded hash before
  // the signatures is being checked.
  EXPECT_NE(hex.find(std::string(200, 'f') + "01" + "0203"), std::string::npos);
}

TEST(ReadU32Field, TimestampElseTime) {
  // The reader takes timestamp when it is a non-negative integer, and otherwise time. It returns
  // the value without narrowing it: 4294967301 comes back whole. When neither member qualifies, or
  // the value is not an object, the result is nullopt.
  const struct {
    const char* object;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {R"({"timestamp":4294967301,"time":1})", 4294967301u},
      {R"({"timestamp":"3","time":1})", 1},
      {R"({"time":2})", 2},
      {R"({"timestamp":null})", std::nullopt},
      {R"({"time":-2})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_u32_field(json::parse(c.object)), c.expected) << c.object;
}

TEST(CreateTransactionRequest, FrameOrErrorText) {
  // block_on drives the asynchronous create_transaction_request to completion on this runtime.
  platform::runtime::Runtime rt(1);
  // The tag holds the values 0x00 and 0xff, so any dropping or truncation of bytes would show in
  // the frame.
  const std::array<std::uint8_t, 3> tag{0xA1, 0x00, 0xFF};
  // A frame is the byte 08, then the tag's three bytes, then the record. The whole input must be
  // exactly one JSON value, with surrounding whitespace allowed. Valid JSON that is not a usable
  // description gets the encoder's own text instead of "Invalid JSON format".
  const struct {
    std::string input;
    std::string expected;  // the frame in hex, or the error text
  } cases[] = {
      {golden("collateral claim").dump(),
       "08a100ff"
       "09" +
           kTs + "c0ffee" + kB + kFee + "cafe"},
      {" \n" + golden("collateral claim").dump() + "\t ",
       "08a100ff"
       "09" +
           kTs + "c0ffee" + kB + kFee + "cafe"},
      {"", "Invalid JSON format"},
      {"{", "Invalid JSON format"},
      {"{} {}", "Invalid JSON format"},
      {"{\"txtype\":2,}", "Invalid JSON format"},
      {"[1, 2]", "Missing txtype."},
      {"\"text\"", "Missing txtype."},
      {R"({"txtype":99})", "No such transaction type"},
      // The whole text is read: a NUL byte ends nothing.
      {golden("collateral claim").dump() + std::string(1, '\0') + "junk", "Invalid JSON format"},
      {golden("collateral claim").dump() + std::string(1, '\0'), "Invalid JSON format"},
      {std::string(1, '\0') + golden("collateral claim").dump(), "Invalid JSON format"},
      // A number beyond any range is still a number: no accepted integer, but valid JSON.
      {R"({"txtype":1e400})", "Missing txtype."},
      {"{\"txtype\":" + std::string(400, '9') + "}", "Missing txtype."},
      {R"({"txtype":9,"timestamp":-1e400})", "Missing timestamp."},
      {R"({"x":[1e400,-1e400,1e-400],)" + golden("collateral claim").dump().substr(1),
       "08a100ff"
       "09" +
           kTs + "c0ffee" + kB + kFee + "cafe"},
  };
  for (const auto& c : cases) {
    auto frame = rt.block_on(create_transaction_request(c.input, tag));
    // A frame is compared as hex, while an error is compared by its message. This lets a single
    // expected string cover both outcomes.
    EXPECT_EQ(frame ? base::hex::encode(*frame) : frame.error().message, c.expected) << c.input;
  }
}

// Random descriptions, mixing the members of every kind with values of every JSON type, and
// random texts: the encoder answers each with bytes or an error text, and a record always starts
// with its kind code.
TEST(CreateTransactionBytes, BoundedRandomInputs) {
  // A fixed seed makes every run draw the same inputs, so a failure can be reproduced.
  std::mt19937_64 rng(0x5eed'7a11);
  std::vector<std::string> keys;
  for (const auto& g : goldens()) {
    // This gathers every member name of every kind. A random description can therefore mix members
    // that belong to different kinds.
    for (const auto& [key, value] : g.object.items()) keys.push_back(key);
  }
  // time is added again, which makes it more likely to be drawn. collateral_value appears in no
  // golden, but the loan contract reads it as a fallback.
  keys.push_back("time");
  keys.push_back("collateral_value");
  const auto random_value = [&](const std::string& key) -> json {
    // The nine cases cover every JSON type the encoder might meet: unsigned, signed and possibly
    // negative integers, fractions, booleans, null, arrays, short texts with non-hex characters,
    // address texts, and values that suit the member.
    switch (rng() % 9) {
      case 0:
        return rng();
      case 1:
        return static_cast<std::int64_t>(rng());
      case 2:
        // This gives multiples of 1/8 below 125, so a float is often numerically a whole number,
        // such as 2.0.
        return static_cast<double>(rng() % 1000) / 8;
      case 3:
        return rng() % 2 == 0;
      case 4:
        return nullptr;
      case 5:
        return json::array({rng() % 10});
      case 6: {
        std::string text(rng() % 12, '\0');
        // The 21 characters mix hex digits with z, Z, space, dot and bar. This produces both valid
        // and invalid hex and address texts.
        for (auto& ch : text) ch = "0123456789abcdefzZ .|"[rng() % 21];
        return text;
      }
      case 7:
        return rng() % 2 == 0 ? kShortA : kVanity;
      default: {
        // The vector is held in a local so that the reference g into it stays valid while the
        // value is copied out.
        auto goldens_now = goldens();
        const auto& g = goldens_now[rng() % goldens_now.size()].object;
        // The member's golden value is used when that kind has it, so types are right often enough
        // to reach the later encoding checks.
        return g.contains(key) ? g[key] : json(rng() % 300);
      }
    }
  };
  for (int i = 0; i < 3000; ++i) {
    json object = json::object();
    // In about a quarter of the draws, txtype is anything up to 599, which tests narrowing and
    // unknown kinds. In the rest it is a real kind from 2 to 12.
    object["txtype"] = rng() % 4 == 0 ? json(rng() % 600) : json(2 + rng() % 11);
    // The count can reach the full number of keys. Repeated draws of the same key simply overwrite
    // it.
    const std::size_t count = rng() % (keys.size() + 1);
    for (std::size_t k = 0; k < count; ++k) {
      const auto& key = keys[rng() % keys.size()];
      object[key] = random_value(key);
    }
    // About a third of the objects are overlaid with a complete golden. update replaces top-level
    // members, txtype included, so the kind then matches a full description and encoding often
    // succeeds.
    if (rng() % 3 == 0) object.update(golden(goldens()[rng() % 11].name));
    auto bytes = create_transaction_bytes(object);
    if (bytes) {
      ASSERT_FALSE(bytes->empty());
      // A record must begin with the low byte of txtype. txtype is an unsigned integer in every
      // object built here, so get<std::uint64_t> reads it directly.
      EXPECT_EQ((*bytes)[0], static_cast<std::uint8_t>(object["txtype"].get<std::uint64_t>()));
    } else {
      // Every refusal must carry a message that is not empty.
      EXPECT_FALSE(bytes.error().message.empty());
    }
  }
  platform::runtime::Runtime rt(1);
  const std::array<std::uint8_t, 3> tag{1, 2, 3};
  for (int i = 0; i < 2000; ++i) {
    std::string text(rng() % 40, '\0');
    // The bytes are arbitrary, including NULs and bytes that are not UTF-8.
    for (auto& ch : text) ch = static_cast<char>(rng() % 256);
    // Half of the texts begin with a character that can open a JSON value, to reach beyond the
    // first check of the parser.
    if (i % 2 == 0 && !text.empty()) text[0] = "{[\"1"[rng() % 4];
    auto frame = rt.block_on(create_transaction_request(text, tag));
    if (frame) {
      // Any frame that is produced must hold at least the 08 byte, the three tag bytes and a kind
      // byte, which is five bytes in all.
      ASSERT_GE(frame->size(), 5u);
      EXPECT_EQ((*frame)[0], 8);
    }
  }
}

}  // namespace
}  // namespace standalone_tools::transaction_creator
