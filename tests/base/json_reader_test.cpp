// The JSON reader's strings where the plain runs end at every offset: the reader skips plain text
// several bytes at a time, so each kind of byte that ends a run is placed at each position of
// such a step.
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Strings final : base::json_reader::Handler {
  std::string last;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number(std::string_view, bool) override { return true; }
  bool string(std::string_view text) override {
    last = text;
    return true;
  }
  bool key(std::string_view) override { return true; }
  bool start_object() override { return true; }
  bool end_object() override { return true; }
  bool start_array() override { return true; }
  bool end_array() override { return true; }
};

struct Ending {
  std::string written;  // as it stands in the JSON text
  std::string decoded;  // the string's text, when the string is valid
  std::string error;    // the syntax error's text without its position, otherwise
};

TEST(JsonReaderStrings, EveryEndOfAPlainRunAtEveryOffset) {
  const Ending endings[] = {
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\\u00e9", "\xC3\xA9", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\x7F", "\x7F", ""},
      {"~ ", "~ ", ""},
      {std::string(1, '\0'), "", "unescaped NUL byte in a string"},
      {"\x01", "", "unescaped control character in a string"},
      {"\x1F", "", "unescaped control character in a string"},
      {"\xFF", "", "invalid UTF-8 in a string"},
      {"\xC3", "", "invalid UTF-8 in a string"},
  };
  for (std::size_t before = 0; before <= 17; ++before) {
    for (const Ending& e : endings) {
      const std::string head(before, 'a');
      const std::string tail = "bcdefghijklmnopq";
      const std::string text = "\"" + head + e.written + tail + "\"";
      Strings handler;
      const auto result = base::json_reader::read(text, handler);
      SCOPED_TRACE("plain bytes before: " + std::to_string(before) + ", ending " +
                   std::to_string(static_cast<unsigned char>(e.written[0])));
      if (e.error.empty()) {
        ASSERT_EQ(result.status, base::json_reader::Result::Status::kComplete);
        EXPECT_EQ(handler.last, head + e.decoded + tail);
      } else {
        ASSERT_EQ(result.status, base::json_reader::Result::Status::kSyntaxError);
        EXPECT_EQ(result.description, e.error + " at byte " + std::to_string(1 + before));
      }
    }
  }
}

TEST(JsonReaderStrings, UnterminatedAtEveryLength) {
  for (std::size_t length = 0; length <= 17; ++length) {
    Strings handler;
    // Appended: g++ 12 misreads "\"" + text as an overlapping copy (-Wrestrict).
    std::string text = "\"";
    text.append(length, 'x');
    const auto result = base::json_reader::read(text, handler);
    ASSERT_EQ(result.status, base::json_reader::Result::Status::kSyntaxError);
    EXPECT_EQ(result.description,
              "unexpected end of input in a string at byte " + std::to_string(1 + length));
  }
}

}  // namespace
