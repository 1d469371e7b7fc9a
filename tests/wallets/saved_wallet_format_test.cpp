// The wallet file's text form: the reader rules and the exact writer output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wallets/load_wallets.hpp"
#include "wallets/save_wallet.hpp"

namespace wallets {
namespace {

using ::testing::HasSubstr;

SavedWallet sample(std::optional<std::string> vanity = std::nullopt) {
  return SavedWallet{.long_address = "QXTV0b01",
                     .short_address = "ab.qxtv",
                     .vanity_address = std::move(vanity),
                     .public_key = "0209ff",
                     .private_key = "iVBO+w/x=="};
}

// One row of the reader table. The name is used both as the test-name suffix, through the lambda
// closing INSTANTIATE_TEST_SUITE_P, and in PrintTo. The text is the whole input handed to the
// reader.
struct ReadCase {
  const char* name;
  std::string text;
  std::optional<SavedWallet> wallet;  // expected record; nothing when the text is refused
  // Substrings that must each appear in the error message. An empty list checks only that the text
  // is refused, not what the message says, as in text_after_the_value.
  std::vector<std::string> error_parts = {};
};

// gtest prints a parameter through this overload, so a failure shows the case name instead of the
// raw text, which can be 40000 brackets or hold NUL bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.name;
}

// Holds no state; each ReadCase in the table below becomes its own instance of
// FollowsTheReaderRules.
class ReadSavedWallet : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSavedWallet, FollowsTheReaderRules) {
  const ReadCase& c = GetParam();
  auto got = read_saved_wallet(c.text);
  // A case either expects a record, which must parse and compare equal, or expects refusal, which
  // must carry each listed part.
  if (c.wallet) {
    // The streamed message is evaluated only when the assertion fails, that is, only when there is
    // no value, so reading error() here is reached only when an error exists.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // Compares all five members, so the vanity address must match too, with nothing equal to null.
    EXPECT_EQ(*got, *c.wallet);
  } else {
    ASSERT_FALSE(got.has_value());
    // Parts are checked one by one, in any order and at any place in the message.
    for (const auto& part : c.error_parts) EXPECT_THAT(got.error().message, HasSubstr(part));
  }
}

// The four required members in declared order, with no vanity address and no braces. Cases wrap it
// in braces or add members before or after it, and its values are those of sample().
const std::string kMembers =
    R"("long_address":"QXTV0b01","short_address":"ab.qxtv","public_key":"0209ff",)"
    R"("private_key":"iVBO+w/x==")";

// deep_array(3) gives "[[[]]]". The case using depth 20000 puts 40000 bytes of nesting inside an
// unknown member and still expects the record to be read.
std::string deep_array(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Reader rules shown by the cases: members may come in any order, among unknown ones and white
// space. Names compare letter case. A missing member is reported by the first absent one in
// declared order, so {"long_address":"a","public_key":"p"} names short_address. Duplicates are
// refused, even two null vanity addresses. A five-element array in declared order is also
// accepted, and a wrong length is reported with the count. Trailing text, a byte order mark,
// comments, invalid UTF-8, NUL bytes, leading zeros and lone surrogates are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSavedWallet,
    ::testing::Values(
        ReadCase{"declared_order",
                 R"({"long_address":"QXTV0b01","short_address":"ab.qxtv","vanity_address":null,)"
                 R"("public_key":"0209ff","private_key":"iVBO+w/x=="})",
                 sample()},
        ReadCase{"other_order_extra_members_and_white_space",
                 " \n\t{ \"private_key\" : \"iVBO+w/x==\",\r\n \"x\": {\"a\": [1, 2.5, {\"b\": "
                 "null}]}, \"public_key\":\"0209ff\", \"n\": -3, \"t\": true, \"x\": \"again\","
                 " \"short_address\":\"ab.qxtv\", \"e\": [], \"long_address\":\"QXTV0b01\" } \n ",
                 sample()},
        ReadCase{"vanity_absent", "{" + kMembers + "}", sample()},
        ReadCase{"vanity_text_kept_unexamined",
                 R"({"vanity_address":"not a vanity!",)" + kMembers + "}", sample("not a vanity!")},
        ReadCase{"escapes_decoded",
                 R"({"long_address":"QXTV0b01","short_address":"ab.qxtv","public_key":"0209ff",)"
                 R"("private_key":"iVBO\u002bw\/x=="})",
                 sample()},
        ReadCase{"member_names_compare_letter_case",
                 R"({"Long_Address":"QXTV0b01","short_address":"ab.qxtv","public_key":"0209ff",)"
                 R"("private_key":"iVBO+w/x=="})",
                 std::nullopt,
                 {"missing", "long_address"}},
        ReadCase{"unknown_member_nested_deeply",
                 "{\"deep\":" + deep_array(20000) + "," + kMembers + "}", sample()},
        ReadCase{
            "known_names_inside_skipped_members",
            R"({"x":{"long_address":1,"public_key":{"private_key":[]}},"y":[{"short_address":null}],)" +
                kMembers + "}",
            sample()},
        ReadCase{"missing_public_key",
                 R"({"long_address":"a","short_address":"b","private_key":"c"})",
                 std::nullopt,
                 {"missing", "public_key"}},
        ReadCase{"missing_names_the_first_in_order",
                 R"({"vanity_address":null,"public_key":"p"})",
                 std::nullopt,
                 {"long_address"}},
        ReadCase{"missing_short_before_private",
                 R"({"long_address":"a","public_key":"p"})",
                 std::nullopt,
                 {"short_address"}},
        ReadCase{"empty_object", "{}", std::nullopt, {"long_address"}},
        ReadCase{"duplicate_member",
                 "{" + kMembers + R"(,"long_address":"QXTV0b01"})",
                 std::nullopt,
                 {"duplicate", "long_address"}},
        ReadCase{"duplicate_null_vanity",
                 R"({"vanity_address":null,"vanity_address":null,)" + kMembers + "}",
                 std::nullopt,
                 {"duplicate", "vanity_address"}},
        ReadCase{"number_for_text", R"({"long_address":5})", std::nullopt, {"long_address"}},
        ReadCase{"null_for_text",
                 R"({"long_address":"a","short_address":null})",
                 std::nullopt,
                 {"short_address"}},
        ReadCase{"object_for_text", R"({"public_key":{}})", std::nullopt, {"public_key"}},
        ReadCase{
            "number_for_vanity", R"({"vanity_address":false})", std::nullopt, {"vanity_address"}},
        ReadCase{"array_of_five", R"(["QXTV0b01","ab.qxtv",null,"0209ff","iVBO+w/x=="])", sample()},
        ReadCase{"array_with_vanity", R"([ "QXTV0b01", "ab.qxtv", "v", "0209ff", "iVBO+w/x==" ])",
                 sample("v")},
        ReadCase{"array_of_four",
                 R"(["QXTV0b01","ab.qxtv",null,"0209ff"])",
                 std::nullopt,
                 {"4", "struct SavedWallet with 5 elements"}},
        ReadCase{"empty_array", "[]", std::nullopt, {"0", "struct SavedWallet with 5 elements"}},
        ReadCase{"array_of_six",
                 R"(["QXTV0b01","ab.qxtv",null,"0209ff","iVBO+w/x==",1])",
                 std::nullopt,
                 {"5 elements"}},
        ReadCase{"array_with_wrong_type",
                 R"(["QXTV0b01",[],null,"0209ff","iVBO+w/x=="])",
                 std::nullopt,
                 {"short_address"}},
        ReadCase{"array_with_null_key",
                 R"(["QXTV0b01","ab.qxtv",null,null,"iVBO+w/x=="])",
                 std::nullopt,
                 {"public_key"}},
        ReadCase{"string_at_top", R"("wallet")", std::nullopt, {"struct SavedWallet"}},
        ReadCase{"number_at_top", "12", std::nullopt, {"struct SavedWallet"}},
        ReadCase{"null_at_top", "null", std::nullopt, {"struct SavedWallet"}},
        ReadCase{"true_at_top", " true ", std::nullopt, {"struct SavedWallet"}},
        ReadCase{"text_after_the_value", "{" + kMembers + "} x", std::nullopt, {}},
        ReadCase{"second_value_after_the_value", "{" + kMembers + "}{}", std::nullopt, {}},
        ReadCase{"empty_text", "", std::nullopt, {"end of input"}},
        ReadCase{"white_space_only", " \n", std::nullopt, {"end of input"}},
        ReadCase{"incomplete_object", "{" + kMembers, std::nullopt, {"end of input"}},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{" + kMembers + "}", std::nullopt, {}},
        ReadCase{"comment", "{" + kMembers + "} // note", std::nullopt, {}},
        ReadCase{"invalid_utf8_in_text", "{" + kMembers + ",\"x\":\"\xFF\"}", std::nullopt, {}},
        // The whole text is read: a NUL byte ends nothing.
        ReadCase{"nul_then_junk_after_the_value",
                 "{" + kMembers + "}" + std::string(1, '\0') + "junk",
                 std::nullopt,
                 {"NUL byte"}},
        ReadCase{"nul_after_the_value",
                 "{" + kMembers + "}\n" + std::string(1, '\0'),
                 std::nullopt,
                 {"NUL byte"}},
        ReadCase{"nul_between_members",
                 "{" + kMembers + "," + std::string(1, '\0') + "\"x\":1}",
                 std::nullopt,
                 {"NUL byte"}},
        ReadCase{"nul_inside_a_text",
                 "{" + kMembers + ",\"x\":\"a" + std::string(1, '\0') + "\"}",
                 std::nullopt,
                 {"NUL byte"}},
        ReadCase{
            "nul_first", std::string(1, '\0') + "{" + kMembers + "}", std::nullopt, {"NUL byte"}},
        // Skipped members are skipped whatever their numbers hold.
        ReadCase{"skipped_numbers_beyond_double_range",
                 "{\"x\":1e400,\"y\":[-1e400,1e-400]," + kMembers +
                     ",\"z\":" + std::string(400, '9') + "." + std::string(400, '9') + "}",
                 sample()},
        ReadCase{"huge_number_for_text",
                 "{\"long_address\":1e400}",
                 std::nullopt,
                 {"long_address", "floating-point number"}},
        ReadCase{"bad_number", "{\"x\":01," + kMembers + "}", std::nullopt, {}},
        ReadCase{"escaped_surrogate_pair",
                 R"({"vanity_address":"\ud83d\ude00 \u00e9",)" + kMembers + "}",
                 sample("\xF0\x9F\x98\x80 \xC3\xA9")},
        ReadCase{"lone_surrogate", R"({"x":"\ud83d",)" + kMembers + "}", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer's exact form: two-space indent, ": " after each name, members in declared order, an
// absent vanity written as null, and no newline after the closing brace.
TEST(SavedWalletJson, WritesTheExactFileText) {
  EXPECT_EQ(saved_wallet_json(sample()),
            "{\n"
            "  \"long_address\": \"QXTV0b01\",\n"
            "  \"short_address\": \"ab.qxtv\",\n"
            "  \"vanity_address\": null,\n"
            "  \"public_key\": \"0209ff\",\n"
            "  \"private_key\": \"iVBO+w/x==\"\n"
            "}");
  // A present vanity address takes the same place, as quoted text.
  EXPECT_THAT(saved_wallet_json(sample("name.qxtv")),
              HasSubstr("\n  \"vanity_address\": \"name.qxtv\",\n"));
}

// Whatever the writer produces, the reader must turn back into an equal record. The third wallet's
// vanity holds a quote, a backslash and a newline, so the writer must escape each of them.
TEST(SavedWalletJson, ReadsBackAsTheSameRecord) {
  for (const auto& wallet : {sample(), sample("v"), sample("quote \" and \\ and \n")}) {
    auto back = read_saved_wallet(saved_wallet_json(wallet));
    // The message is built only when reading back fails, so error() is then valid.
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, wallet);
  }
}

// Unlike the reader, the writer reports no error for text that is not UTF-8: the process ends with
// this message.
TEST(SavedWalletJsonDeathTest, TextThatIsNotUtf8IsFatal) {
  // EXPECT_DEATH runs the call in a child process and matches the pattern against what that child
  // writes to standard error.
  EXPECT_DEATH(saved_wallet_json(sample("\xFF")), "Failed to serialize wallet");
}

}  // namespace
}  // namespace wallets
