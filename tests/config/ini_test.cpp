/*
 * Checks the INI reader through parse and load_file. Each test feeds a text, flattens the parsed
 * sections into name-and-properties blocks and compares them with the expected blocks, or compares
 * the ParseError's message, line and column for text that must fail. The cases pin down where
 * comments are allowed, how a key without a separator runs into the following lines, and how
 * quoted values and backslash escapes decode. They also show that repeated headers stay separate
 * blocks. A fixture writes raw bytes into a fresh folder so load_file can be checked for byte
 * order marks, invalid UTF-8 and I/O errors, and a seeded random run checks that every outcome is
 * either trimmed output or an error inside the text.
 */
#include "config/ini.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace {

using config::ini::Document;
using config::ini::ParseError;
using config::ini::Property;
using config::ini::Section;

using Props = std::vector<Property>;

// One section's name and properties, copied so a whole parsed document can be compared at once; an
// empty name stands for the unnamed section that comes before the first header.
struct Block {
  std::optional<std::string> name;
  Props properties;
};

// Keeps document order and keeps repeated headers as separate blocks, so expected lists must also
// include the leading unnamed section, even when it holds nothing.
std::vector<Block> blocks(const Document& doc) {
  std::vector<Block> out;
  for (const auto& s : doc.sections) out.push_back({s.name, s.properties});
  return out;
}

// Asserts that the text parses and that its blocks match in count, order, names and properties,
// printing the text and the error's display form on failure. An ASSERT here returns only from this
// helper, so the calling loop still goes on to its next case.
void expect_blocks(std::string_view text, const std::vector<Block>& expected) {
  auto doc = config::ini::parse(text);
  ASSERT_TRUE(doc.has_value()) << text << "\n" << doc.error().display();
  const auto got = blocks(*doc);
  ASSERT_EQ(got.size(), expected.size()) << text;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, expected[i].name) << text;
    EXPECT_EQ(got[i].properties, expected[i].properties) << text << " (block " << i << ")";
  }
}

// Every expected list begins with the empty unnamed section. Both '=' and ':' separate a key from
// its value, and only the first one counts, so "a=b:c" stays whole in the value. A header name
// keeps an inner line break but loses the blanks around it.
TEST(IniReader, PropertiesSectionsAndWhiteSpace) {
  const struct {
    std::string text;
    std::vector<Block> expected;
  } cases[] = {
      {"[A]\nk=v\nk2 : v2\n", {{{}, {}}, {"A", {{"k", "v"}, {"k2", "v2"}}}}},
      {"[A]\r\nk = v\r\nk2=v2\r\n", {{{}, {}}, {"A", {{"k", "v"}, {"k2", "v2"}}}}},
      {"k=v\n[A]\n", {{{}, {{"k", "v"}}}, {"A", {}}}},  // before any header: the unnamed section
      {"  [ My\nName ]  \n\tk\t=\tv\t\n", {{{}, {}}, {"My\nName", {{"k", "v"}}}}},
      {"[A] k=v\n", {{{}, {}}, {"A", {{"k", "v"}}}}},  // text after "]" starts a key
      {"[A][B] = x\n[C]\n", {{{}, {}}, {"A", {{"[B]", "x"}}}, {"C", {}}}},
      {"[A] [B]\nk=v", {{{}, {}}, {"A", {{"[B]\nk", "v"}}}}},
      {"[A]\nk = a=b:c\nj: =x\n", {{{}, {}}, {"A", {{"k", "a=b:c"}, {"j", "=x"}}}}},
      {"[A]\nk=\nj=", {{{}, {}}, {"A", {{"k", ""}, {"j", ""}}}}},
      {"[A]\nk =\xc2\xa0v\xe3\x80\x80\n", {{{}, {}}, {"A", {{"k", "v"}}}}},  // Unicode blanks
      {"[A]\nk=a\rb=c\n", {{{}, {}}, {"A", {{"k", "a"}, {"b", "c"}}}}},      // CR ends a value
      {"[A]\nk=\r\nv\n=x", {{{}, {}}, {"A", {{"k", ""}, {"v", "x"}}}}},
  };
  for (const auto& c : cases) expect_blocks(c.text, c.expected);
}

// A ';' or '#' starts a comment only as the very first character of a line; anywhere later it is
// kept in the key or value, and a commented header such as ';[B]' opens no section. After leading
// blanks it is an error instead, as ParseErrors shows.
TEST(IniReader, CommentsOnlyInColumnOne) {
  expect_blocks("; c\n# c\n[A]\n;[B]\nk=v ; kept\nj=a#b\n#x=y",
                {{{}, {}}, {"A", {{"k", "v ; kept"}, {"j", "a#b"}}}});
}

// A line with no '=' or ':' is not an error on its own: its text, the line break and the following
// lines join into one key until a separator appears, so a stray word swallows the next real key.
TEST(IniReader, KeysRunAcrossLinesWithoutSeparator) {
  expect_blocks("[Paths]\ngarbage\nBLOCK_PATH = x\n",
                {{{}, {}}, {"Paths", {{"garbage\nBLOCK_PATH", "x"}}}});
  // A header inside a running key is part of the key.
  expect_blocks("[A]\nfoo\n[B]\nk=v\n", {{{}, {}}, {"A", {{"foo\n[B]\nk", "v"}}}});
}

// The quotes are dropped and the blanks inside them kept, and text after the closing quote is
// appended with its spacing, so '"  spaced  " tail' gives 'spaced   tail'. A quoted value may span
// lines and hold the other quote kind or an escaped quote.
TEST(IniReader, QuotedValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"k = \"  spaced  \" tail", "spaced   tail"},
      {"k='a\nb'", "a\nb"},
      {"k = \"a\"  ", "a"},
      {"k=\"x'y\"", "x'y"},
      {"k='x\"y'", "x\"y"},
      {"k = \"\"", ""},
      {"k = \"a\\\"b\"", "a\"b"},
      {"k = \"a;b\" ; c", "a;b ; c"},
      {"k = x \"y\"", "x \"y\""},  // only a leading quote opens a quoted value
  };
  for (const auto& [line, value] : cases) {
    expect_blocks("[A]\n" + line + "\n", {{{}, {}}, {"A", {{"k", value}}}});
  }
}

// Escapes apply outside quotes too. Known letters give control characters, and \x with four hex
// digits gives a code point written as UTF-8. A backslash before a line break joins the two lines.
// Any other escaped character stands for itself, which is why 'C:\new' holds a line feed.
TEST(IniReader, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\\tb\\\\c", "a\tb\\c"},
      {"C:\\new", "C:\new"},
      {"line1\\\nline2", "line1line2"},
      {"a\\0b", std::string("a\0b", 3)},
      {"\\a\\b.\\r.", "\x07\x08.\r."},
      {"\\x0041\\x00e9\\x20AC", "A\xc3\xa9\xe2\x82\xac"},
      {"\\q\\;\\=", "q;="},
      {"\"a\\nb\"", "a\nb"},
  };
  for (const auto& [raw, value] : cases) {
    expect_blocks("[A]\nk = " + raw + "\n", {{{}, {}}, {"A", {{"k", value}}}});
  }
  // The joined line keeps the leading blanks of its continuation, so 'a\' followed by '  b' gives
  // 'a  b'.
  expect_blocks("[A]\nk = a\\\n  b\n", {{{}, {}}, {"A", {{"k", "a  b"}}}});
  // Escapes also work in headers and keys: an escaped ']' does not close the header, and escaped
  // '=' and ':' do not end the key.
  expect_blocks("[A\\]B]\na\\=b\\:c = d\n", {{{}, {}}, {"A]B", {{"a=b:c", "d"}}}});
}

// Parsing keeps every block: the unnamed one, A, B and the second A make four. section() returns
// the first block with exactly that name, and get() returns the first matching key in it. So a
// later duplicate key, or a key found only in a repeated block, is never seen, and both lookups
// are case-sensitive.
TEST(IniReader, RepeatedSectionsAndKeys) {
  auto doc = config::ini::parse("[A]\nk=1\nk=2\n[B]\nx=1\n[A]\nk=3\nz=4\n");
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->sections.size(), 4u);
  const Section* a = doc->section("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->properties, (Props{{"k", "1"}, {"k", "2"}}));
  EXPECT_EQ(*a->get("k"), "1");
  EXPECT_EQ(a->get("z"), nullptr);  // only in the repeated block
  EXPECT_EQ(doc->section("a"), nullptr);
  EXPECT_EQ(doc->section("B")->get("X"), nullptr);
}

TEST(IniReader, ParseErrors) {
  const struct {
    std::string text;
    ParseError error;
  } cases[] = {
      {"  ; x", {"doesn't support inline comment", 1, 3}},
      {"[A] ; x", {"doesn't support inline comment", 1, 5}},
      {"[A]\n\t# x", {"doesn't support inline comment", 2, 2}},
      {"[\xc3\xa9] ;", {"doesn't support inline comment", 1, 5}},  // columns count characters
      {"= v", {"missing key", 1, 1}},
      {"[A]\n  : v", {"missing key", 2, 3}},
      {"[A", {"unexpected end of file in a section name", 1, 3}},
      {"[A]\nno separator", {"unexpected end of file in a key", 2, 13}},
      {"k = \"abc\n", {"unexpected end of file in a quoted value", 2, 1}},
      {"k = \\xD800", {"unknown character in \\xHH form", 1, 10}},
      {"k = \\xZZ12", {"unknown character in \\xHH form", 1, 7}},
      {"k = \\x00", {"unexpected end of file in \\x escape", 1, 9}},
      {"k = a\\", {"unexpected end of file after a backslash", 1, 7}},
  };
  for (const auto& c : cases) {
    auto doc = config::ini::parse(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error(), c.error) << c.text << "\n" << doc.error().display();
  }
  // display() renders a ParseError as its message followed by ' at line L, column C'.
  EXPECT_EQ((ParseError{"missing key", 3, 7}.display()), "missing key at line 3, column 7");
}

// Each test gets a fresh folder under /tmp, which TearDown removes along with its contents.
// write() always uses the same file name, so each call replaces the previous file.
class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ini_test_XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder, so afterwards pattern holds the
    // real path.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& bytes) {
    const std::string path = dir_ + "/settings.ini";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

// The same text must load with or without a UTF-8 byte order mark. Because the text begins with a
// comment, a mark that was not skipped would stand before the comment character.
TEST_F(IniFile, ByteOrderMarkIsSkipped) {
  for (std::string prefix : {"", "\xEF\xBB\xBF"}) {
    auto doc = config::ini::load_file(write(prefix + ";c\n[A]\nk=v\n"));
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(*doc->section("A")->get("k"), "v");
  }
}

// Bytes that are not valid UTF-8 (a stray byte, a mark cut short, a truncated sequence) fail with
// a message containing 'invalid data'. A missing path reports the system's error text after the
// path, and a folder reports that it is not a regular file.
TEST_F(IniFile, IoErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"[A]\nk=\xff\n", "invalid data"},
      {"\xEF\xBB[A]\n", "invalid data"},
      {"[A]\nk=\xc3\n", "invalid data"},
  };
  for (const auto& [bytes, reason] : cases) {
    auto doc = config::ini::load_file(write(bytes));
    ASSERT_FALSE(doc.has_value());
    EXPECT_NE(doc.error().message.find(reason), std::string::npos) << doc.error().message;
  }
  auto missing = config::ini::load_file(dir_ + "/absent.ini");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, dir_ + "/absent.ini: No such file or directory");
  auto directory = config::ini::load_file(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message, dir_ + ": not a regular file");
}

// load_file returns parse errors as text with the position appended. The skipped byte order mark
// does not shift the columns, so the ';' after two blanks is still column 3.
TEST_F(IniFile, ParseErrorCarriesPosition) {
  auto doc = config::ini::load_file(write("\xEF\xBB\xBF[A]\n  ;x\n"));
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message, "doesn't support inline comment at line 2, column 3");
}

}  // namespace

namespace {

// Random texts over the characters that matter to the reader: it either parses them with
// trimmed names, keys and values, or reports a position inside the text.
TEST(IniReader, RandomTextsParseOrFailInside) {
  // The reader's special characters plus letters, a digit, blanks and multi-byte characters; each
  // text joins 0 to 39 of these pieces.
  const std::vector<std::string> alphabet = {"\n", "\r", "[",  "]",        "=",           ":", ";",
                                             "#",  "\"", "'",  "\\",       "x",           "0", "D",
                                             "a",  " ",  "\t", "\xc3\xa9", "\xe3\x80\x80"};
  std::uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so every run sees the same 3000 texts and
  // any failure can be reproduced; the shift and mask give values from 0 to 32767.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const auto length = next() % 40;
    for (unsigned i = 0; i < length; ++i) text += alphabet[next() % alphabet.size()];
    auto doc = config::ini::parse(text);
    if (doc) {
      for (const auto& section : doc->sections) {
        if (section.name) {
          EXPECT_EQ(base::text::trim(*section.name), *section.name) << text;
        }
        for (const auto& p : section.properties) {
          EXPECT_EQ(base::text::trim(p.key), p.key) << text;
          EXPECT_EQ(base::text::trim(p.value), p.value) << text;
        }
      }
    } else {
      // The number of lines is one more than the number of line breaks, so an error at the very
      // end may point to a final empty line and still pass the upper bound.
      const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
      EXPECT_GE(doc.error().line, 1u) << text;
      EXPECT_LE(doc.error().line, static_cast<std::size_t>(lines)) << text;
      EXPECT_GE(doc.error().column, 1u) << text;
    }
  }
}

}  // namespace
