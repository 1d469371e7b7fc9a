// The shared member readers and the record kinds' own load and to_bytes.
#include "blocks/record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "blocks/burn.hpp"
#include "blocks/collateral.hpp"
#include "blocks/issue_token.hpp"
#include "blocks/loan_payment.hpp"
#include "blocks/loans.hpp"
#include "blocks/marketing.hpp"
#include "blocks/nft.hpp"
#include "blocks/swap.hpp"
#include "blocks/token.hpp"
#include "blocks/transfer.hpp"
#include "blocks/vanity.hpp"

namespace blocks {
namespace {

using nlohmann::json;

// The expected encoding of kShortA is its 40 hex digits as 20 bytes followed by the bytes 2e 02,
// as the transfer test shows.
constexpr const char* kShortA = "00112233445566778899aabbccddeeff00112233.qxtv";
constexpr const char* kShortAHex = "00112233445566778899aabbccddeeff001122332e02";
constexpr const char* kVanity = "abcdefghijklmnopqrst.qxtv";

// Only JSON integers that are not negative are accepted. "-0" counts as zero, and a float such as
// 7.0 is refused even though its value is whole. Strings, booleans, null, arrays and objects are
// refused even when they hold a number.
TEST(MemberReaders, IntegerMembersAcceptOnlyPlainNonNegativeIntegers) {
  const struct {
    const char* member_json;  // the value of member "n"
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},  // 2^64
      {"-1", std::nullopt},
      {"-0", 0},  // not negative
      {"7.0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"1E0", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[7]", std::nullopt},
      {"{\"n\":7}", std::nullopt},
  };
  for (const auto& c : cases) {
    const json object = json::parse(std::string("{\"n\":") + c.member_json + "}");
    EXPECT_EQ(record::read_integer(object, "n"), c.expected) << c.member_json;
  }
  // A missing key gives nullopt, and so does a key that differs only in case, because keys are
  // matched exactly.
  EXPECT_EQ(record::read_integer(json::parse(R"({"m":7})"), "n"), std::nullopt);
  EXPECT_EQ(record::read_integer(json::parse(R"({"N":7})"), "n"), std::nullopt) << "exact key";
  // Values built in code rather than parsed.
  EXPECT_EQ(record::read_integer(json{{"n", 7}}, "n"), 7u);
  EXPECT_EQ(record::read_integer(json{{"n", -7}}, "n"), std::nullopt);
  EXPECT_EQ(record::read_integer(json{{"n", 7.0}}, "n"), std::nullopt);
}

TEST(MemberReaders, TextMembersAcceptOnlyStringsUnchanged) {
  const struct {
    const char* member_json;
    std::optional<std::string> expected;
  } cases[] = {
      {R"("abc")", "abc"},
      {R"("")", ""},
      {R"("  padded  ")", "  padded  "},
      {R"("\u00e9")", "\xC3\xA9"},
      {"7", std::nullopt},
      {"null", std::nullopt},
      {"false", std::nullopt},
      {R"(["a"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const json object = json::parse(std::string("{\"t\":") + c.member_json + "}");
    const auto text = record::read_text(object, "t");
    EXPECT_EQ(text ? std::optional<std::string>(std::string(*text)) : std::nullopt, c.expected)
        << c.member_json;
  }
}

// A value that is not an object yields nullopt from both readers instead of failing.
TEST(MemberReaders, ValuesThatAreNoObjectHaveNoMembers) {
  for (const char* text : {"[1,2]", R"("n")", "5", "null", "true"}) {
    const json value = json::parse(text);
    EXPECT_EQ(record::read_integer(value, "n"), std::nullopt) << text;
    EXPECT_EQ(record::read_text(value, "n"), std::nullopt) << text;
  }
}

// The second key is read only when the first is missing or not an accepted integer. For example,
// "a":"1" or "a":-1 falls back to b=2. "a":1.0 with no "b" gives nullopt.
TEST(MemberReaders, FallbackKeyIsReadWhenTheFirstIsNoAcceptedInteger) {
  const struct {
    const char* object;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {R"({"a":1,"b":2})", 1},        {R"({"b":2})", 2},
      {R"({"a":"1","b":2})", 2},      {R"({"a":-1,"b":2})", 2},
      {R"({"a":1.0})", std::nullopt}, {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record::read_integer(json::parse(c.object), "a", "b"), c.expected) << c.object;
  }
}

TEST(RecordKinds, LoadCopiesTheTextsInTheKindsOrder) {
  UnsignedLoanContractTransaction loan;
  loan.timestamp = 9;
  std::string hash = "aa";
  const auto signed_loan = LoanContractTransaction::load(loan, hash, "bb", std::string("cc"));
  hash = "changed";
  EXPECT_EQ(signed_loan.transaction.timestamp, 9u);
  EXPECT_EQ(signed_loan.hash, "aa");
  EXPECT_EQ(signed_loan.signature1, "bb");
  EXPECT_EQ(signed_loan.signature2, "cc");

  const auto payment = ContractPaymentTransaction::load({}, "01", "02");
  EXPECT_EQ(payment.hash, "01");
  EXPECT_EQ(payment.signature, "02");
  const auto swap = SwapTransaction::load({}, "03", "04");
  EXPECT_EQ(swap.signature1, "03");
  EXPECT_EQ(swap.signature2, "04");
}

// Expected layout: txtype 02; the timestamp in 4 little-endian bytes; the value in 8; the coin's
// raw bytes; the series in 4; both short addresses; the fee in 8; the hash hex decoded. The
// uppercase receiver and the mixed-case hash "00ABcd" come out as lowercase hex bytes.
TEST(RecordKinds, TransferToBytesWritesEveryFieldInOrder) {
  UnsignedTransferTransaction tx;
  tx.timestamp = 0x01020304;
  tx.value = 0x1122334455667788;
  tx.coin = "\xC3\xA9x";  // multi-byte UTF-8: the series follows its bytes directly
  tx.nft_series = 0xA0B0C0D0;
  tx.sender = kShortA;
  tx.receiver = "FFEEDDCCBBAA99887766554433221100FFEEDDCC.QXV";
  tx.txfee = 1;
  const auto bytes = TransferTransaction::load(tx, "00ABcd").to_bytes();
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(base::hex::encode(*bytes), std::string("02") + "04030201" + "8877665544332211" +
                                           "c3a978" + "d0c0b0a0" + kShortAHex +
                                           "ffeeddccbbaa99887766554433221100ffeeddcc2e01" +
                                           "0100000000000000" + "00abcd");
}

// Only the first failing field in writing order is reported. Both "zz" texts are invalid hex, but
// the bad senders are reported first, and sender1 comes before sender2. With valid senders, the
// hash "00" passes and the odd-length signature "abc" fails. Hex errors on a signature text carry
// the field's name as a prefix.
TEST(RecordKinds, ToBytesReportsTheFirstFailingFieldInWritingOrder) {
  UnsignedSwapTransaction swap;
  swap.sender1 = "bad";
  swap.sender2 = "worse";
  auto bytes = SwapTransaction::load(swap, "zz", "zz").to_bytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "Invalid sender1 short address");

  swap.sender1 = kShortA;
  bytes = SwapTransaction::load(swap, "zz", "zz").to_bytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "Invalid sender2 short address");

  swap.sender2 = kShortA;
  bytes = SwapTransaction::load(swap, "00", "abc").to_bytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "Odd number of digits");

  UnsignedVanityAddressTransaction vanity;
  vanity.address = kShortA;
  vanity.vanity_address = kVanity;
  bytes = VanityAddressTransaction::load(vanity, "0g").to_bytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message,
            "Invalid vanity signature hex: Invalid character 'g' at position 1");
}

// Every kind's tables must agree with each other: the layout starts with txtype and timestamp,
// holds every member of the unsigned record exactly once, and ends with the hash and signature
// texts in the order in which load takes them.
template <class S>
class KindTables : public ::testing::Test {};
using AllKinds = ::testing::Types<TransferTransaction, CreateTokenTransaction, CreateNftTransaction,
                                  MarketingTransaction, SwapTransaction, LoanContractTransaction,
                                  ContractPaymentTransaction, CollateralClaimTransaction,
                                  BurnTransaction, IssueTokenTransaction, VanityAddressTransaction>;
TYPED_TEST_SUITE(KindTables, AllKinds);

// A layout item holds either an unsigned field or a signed text. Once a signed text has appeared,
// any later unsigned field makes the test fail.
TYPED_TEST(KindTables, LayoutCoversEveryMemberOnce) {
  using S = TypeParam;
  using U = typename S::Unsigned;
  const auto& kind = S::kind();
  EXPECT_EQ(kind.code, U{}.txtype);
  ASSERT_EQ(kind.signed_texts.size(), S::text_count);

  std::vector<record::Field<U>> written;
  std::vector<std::string S::*> written_texts;
  for (const auto& item : kind.layout) {
    if (item.unsigned_field) {
      EXPECT_TRUE(written_texts.empty()) << "hash and signatures come last";
      written.push_back(*item.unsigned_field);
    } else {
      written_texts.push_back(item.signed_text);
    }
  }
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], record::Field<U>(&U::txtype));
  EXPECT_EQ(written[1], record::Field<U>(&U::timestamp));
  // written holds txtype plus each member, hence the one extra, so txtype is not among the
  // members.
  EXPECT_EQ(written.size(), kind.members.size() + 1);
  for (const auto& member : kind.members) {
    EXPECT_EQ(std::ranges::count(written, member.field), 1) << member.key;
  }
  ASSERT_EQ(written_texts.size(), kind.signed_texts.size());
  for (std::size_t i = 0; i < written_texts.size(); ++i) {
    EXPECT_EQ(written_texts[i], kind.signed_texts[i].field) << kind.signed_texts[i].key;
  }
}

// In the kinds whose only variable fields are coin or ticker texts, hashes and signatures, the
// initial buffer is the whole record for 15-byte texts, 32-byte hashes and 666-byte signatures,
// so such a record is written without growing the buffer.
template <class S>
class FixedSizeKinds : public ::testing::Test {};
using KindsSizedByTheirTexts =
    ::testing::Types<TransferTransaction, CreateTokenTransaction, SwapTransaction,
                     ContractPaymentTransaction, CollateralClaimTransaction, BurnTransaction,
                     IssueTokenTransaction, VanityAddressTransaction>;
TYPED_TEST_SUITE(FixedSizeKinds, KindsSizedByTheirTexts);

// Each text field gets a typical size for its encoding: plain texts 15 characters, hex hashes 64
// digits (32 bytes) and hex signatures 1332 digits (666 bytes). Numeric fields keep their default
// values.
TYPED_TEST(FixedSizeKinds, InitialBufferIsTheTypicalRecordSize) {
  using S = TypeParam;
  const auto& kind = S::kind();
  S signed_record;
  for (const auto& item : kind.layout) {
    std::string* text = nullptr;
    if (item.unsigned_field) {
      if (auto p = std::get_if<std::string S::Unsigned::*>(&*item.unsigned_field)) {
        text = &(signed_record.transaction.*(*p));
      }
    } else {
      text = &(signed_record.*item.signed_text);
    }
    if (text == nullptr) continue;
    switch (item.encoding) {
      case record::Encoding::Plain:
        *text = std::string(15, 'T');
        break;
      case record::Encoding::ShortAddress:
        *text = kShortA;
        break;
      case record::Encoding::VanityAddress:
        *text = kVanity;
        break;
      case record::Encoding::Hex: {
        // Contract hashes and transaction hashes are 32 bytes, signatures 666.
        const bool is_hash =
            item.unsigned_field || std::ranges::any_of(kind.signed_texts, [&](const auto& t) {
              return t.field == item.signed_text && t.key == "hash";
            });
        *text = std::string(is_hash ? 64 : 1332, 'a');
        break;
      }
    }
  }
  const auto bytes = signed_record.to_bytes();
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(bytes->size(), kind.initial_capacity);
  // A capacity equal to the initial capacity shows that the buffer was never regrown while the
  // record was written.
  EXPECT_EQ(bytes->capacity(), kind.initial_capacity);
}

}  // namespace
}  // namespace blocks
