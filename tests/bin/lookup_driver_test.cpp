#include "bin/lookup_driver.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

using lookup_driver::AnswerWrite;
using lookup_driver::write_answer;

namespace {
base::Bytes bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

struct Written {
  AnswerWrite result;
  std::string text;
};

// What write_answer puts into a stream held in memory.
Written written(std::string_view payload, bool terminal) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  const auto result = write_answer(bytes(payload), out, terminal);
  std::fclose(out);
  Written w{result, std::string(buffer, size)};
  std::free(buffer);
  return w;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}
}  // namespace

TEST(WriteAnswer, PrintingRule) {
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
      {"\xff \xe2\x80", "\xef\xbf\xbd \xef\xbf\xbd"},      // replacements are not white space
      {"\x1b[2J\r\x7f\xc2\x9b", "\x1b[2J\r\x7f\xc2\x9b"},  // a pipe gets the bytes
      {"", std::nullopt},                                  // no answer
  };
  for (const auto& c : cases) {
    const auto w = written(c.payload, false);
    if (c.printed) {
      EXPECT_EQ(w.result, AnswerWrite::Written) << c.payload;
      EXPECT_EQ(w.text, *c.printed + "\n") << c.payload;
    } else {
      EXPECT_EQ(w.result, AnswerWrite::Nothing);
      EXPECT_EQ(w.text, "");
    }
  }
}

TEST(WriteAnswer, TerminalGetsControlCharactersAsEscapes) {
  struct Case {
    std::string payload;
    std::string printed;
  } cases[] = {
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a\177b", "a\\x7fb"},
      {"a\302\23331m", "a\\u009b31m"},
      {"x\xc2\x80\xc2\x9f\xc2\xa0y", "x\\u0080\\u009f\xc2\xa0y"},  // U+00A0 is no control
      {"one\ntwo\tthree", "one\ntwo\tthree"},
      {"a\rb\vc", "a\\x0db\\x0bc"},  // white space inside is escaped, too
      {std::string("x\0y", 3), "x\\x00y"},
      {"\xc2\x85x\xc2\x85", "x"},   // NEL trimmed at the ends
      {"x\xc2\x85y", "x\\u0085y"},  // and escaped inside
      {"\302a", "\357\277\275a"},   // a lone C2 is replaced, not escaped
      {" \r\n", "200d0a"},          // the hex form is unchanged
  };
  for (const auto& c : cases) {
    const auto w = written(c.payload, true);
    EXPECT_EQ(w.result, AnswerWrite::Written);
    EXPECT_EQ(w.text, c.printed + "\n") << c.payload;
  }
}

// Long answers go out in pieces; no sequence may be split between two of them.
TEST(WriteAnswer, PiecesKeepSequencesWhole) {
  struct Case {
    std::string name;
    std::string payload;
    std::string printed;
  };
  const std::string euro = "\xe2\x82\xac";
  const std::string four = "\xf0\x9f\x98\x80";
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {"three-byte characters", "a" + repeated(euro, 50000), "a" + repeated(euro, 50000)},
      {"four-byte characters", "ab" + repeated(four, 40000), "ab" + repeated(four, 40000)},
      {"stray continuation bytes", repeated("\x80", 200000), repeated(fffd, 200000)},
      {"cut sequences", repeated("\xf0\x9f\x98", 70000), repeated(fffd, 70000)},
      {"invalid bytes", repeated("\xff", 150000), repeated(fffd, 150000)},
      {"long white space", " \xe3\x80\x80" + repeated("z", 100000) + repeated(" ", 100000),
       repeated("z", 100000)},
  };
  for (const auto& c : cases) {
    const auto w = written(c.payload, false);
    EXPECT_EQ(w.result, AnswerWrite::Written) << c.name;
    EXPECT_TRUE(w.text == c.printed + "\n") << c.name;
  }
  const std::string blanks(200000, ' ');
  EXPECT_TRUE(written(blanks, false).text == repeated("20", 200000) + "\n");
}

TEST(WriteAnswer, FailedWriteIsReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(write_answer(bytes("answer"), full, false), AnswerWrite::Failed);
  std::fclose(full);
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
