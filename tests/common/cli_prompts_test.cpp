#include "common/cli_prompts.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

using common::cli_prompts::detail::read_hidden_line;

// A pseudo-terminal whose slave end stands in for /dev/tty. CR translation and the kill
// character are off, so that the bytes typed reach the reader as they are.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    termios t{};
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    t.c_cc[VKILL] = _POSIX_VDISABLE;
    t.c_lflag |= ECHO;
    ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  tcflag_t local_flags() {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t.c_lflag;
  }
  int master_ = -1, slave_ = -1;
  std::string path_;
};

TEST_F(Pty, ReadsOneLine) {
  struct Case {
    std::string typed, line;
  } cases[] = {
      {"secret\n", "secret"},
      {"  two words\t\n", "  two words\t"},  // trimming is the caller's
      {"crlf\r\n", "crlf"},
      {"cr\r\r\n", "cr\r"},  // one carriage return only
      {"old\x15"
       "new\n",
       "new"},
      {"a\x15"
       "b\x15"
       "c\n",
       "c"},
      {"\n", ""},
      {"caf\xc3\xa9\n", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    type(c.typed);
    auto line = read_hidden_line(path_.c_str());
    ASSERT_TRUE(line.has_value()) << c.typed;
    EXPECT_EQ(*line, c.line);
    EXPECT_TRUE(local_flags() & ECHO) << "echo restored";
  }
}

TEST_F(Pty, InvalidUtf8IsAnErrorAndEchoComesBack) {
  type("\xff\xfe\n");
  auto line = read_hidden_line(path_.c_str());
  ASSERT_FALSE(line.has_value());
  EXPECT_NE(line.error().description.find("stream did not contain valid UTF-8"), std::string::npos);
  EXPECT_TRUE(local_flags() & ECHO);
}

TEST_F(Pty, EndOfInputBeforeTheLineEnd) {
  termios t{};
  ::tcgetattr(slave_, &t);
  type(std::string(1, static_cast<char>(t.c_cc[VEOF])));
  auto line = read_hidden_line(path_.c_str());
  ASSERT_FALSE(line.has_value());
  EXPECT_NE(line.error().description.find("unexpected end of file"), std::string::npos);
  EXPECT_TRUE(local_flags() & ECHO);
}

TEST(HiddenLine, MissingTerminal) {
  auto line = read_hidden_line("/nonexistent/tty");
  ASSERT_FALSE(line.has_value());
  EXPECT_NE(line.error().description.find("os error 2"), std::string::npos);
}

}  // namespace
