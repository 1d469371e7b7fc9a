#include "bin/lookup_driver.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using lookup_driver::printable_answer;

namespace {
common::Bytes bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
}  // namespace

TEST(PrintableAnswer, PrintingRule) {
  struct Case {
    std::string payload;
    std::optional<std::string> printed;
  } cases[] = {
      {" 42 \n", "42"},
      {"\x20\x0a", "200a"},                          // white space only: its hex
      {std::string(1, '\0'), std::string(1, '\0')},  // NUL is not white space
      {"a\xffz", "a\xef\xbf\xbdz"},                  // invalid UTF-8 replaced
      {"\xe2\x80\x83x\xe3\x80\x80", "x"},            // Unicode spaces trimmed
      {"\xe3\x80\x80", "e38080"},
      {"in side", "in side"},
      {"", std::nullopt},  // no answer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_answer(bytes(c.payload)), c.printed) << c.payload;
  }
}

TEST(RequestTag, TwoRandomBytesThenZero) {
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < 64; ++i) {
    auto tag = lookup_driver::draw_request_tag();
    EXPECT_EQ(tag[2], 0);
    seen.insert({tag[0], tag[1]});
  }
  EXPECT_GT(seen.size(), 32u);  // independent draws
}
