#include "common/cli_prompts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/runtime.hpp"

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
  EXPECT_EQ(line.error().display(), "stream did not contain valid UTF-8");
  EXPECT_EQ(line.error().kind, base::ErrorKind::InvalidData);
  EXPECT_TRUE(local_flags() & ECHO);
}

TEST_F(Pty, EndOfInputBeforeTheLineEnd) {
  termios t{};
  ::tcgetattr(slave_, &t);
  type(std::string(1, static_cast<char>(t.c_cc[VEOF])));
  auto line = read_hidden_line(path_.c_str());
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().display(), "unexpected end of file");
  EXPECT_EQ(line.error().kind, base::ErrorKind::UnexpectedEof);
  EXPECT_TRUE(local_flags() & ECHO);
}

// The hidden read in a child process of its own group, so that the signals reach it alone and
// a stop is not discarded.
pid_t start_reader(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    auto line = read_hidden_line(path.c_str());
    ::_exit(!line ? 2 : *line == "after" ? 0 : 3);
  }
  return pid;
}

class PtySignals : public Pty {
 public:
  tcflag_t flags() { return local_flags(); }
  // Waits (bounded) until the terminal's echo is as wanted.
  bool echo(bool on) {
    for (int i = 0; i < 10000; ++i) {
      if (static_cast<bool>(local_flags() & ECHO) == on) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  int wait(pid_t pid, int options = 0) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, options), pid);
    return status;
  }
};

TEST_F(PtySignals, EndingSignalsRestoreTheTerminalAndEndByTheSameSignal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const pid_t pid = start_reader(path_);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(echo(false)) << signal;
    ASSERT_EQ(::kill(pid, signal), 0);
    const int status = wait(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(flags() & ECHO) << signal;
    EXPECT_FALSE(flags() & ECHONL) << signal;
  }
}

// A stop from the terminal shows the terminal while the process is stopped; a stop the process
// cannot catch leaves that to the shell, which turns echo on. Either way the continued process
// hides the terminal again while it still waits for the key.
TEST_F(PtySignals, ContinueAfterAStopHidesTheTerminalAgain) {
  for (int stop : {SIGTSTP, SIGSTOP}) {
    const pid_t pid = start_reader(path_);
    ASSERT_GT(pid, 0);
    // A failed check leaves no reader behind, stopped or waiting on the terminal.
    struct Reaper {
      pid_t pid;
      bool reaped = false;
      ~Reaper() {
        if (!reaped && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
      }
    } reaper{pid};
    ASSERT_TRUE(echo(false)) << stop;
    ASSERT_EQ(::kill(pid, stop), 0);
    int status = wait(pid, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status)) << stop;
    EXPECT_EQ(WSTOPSIG(status), stop);
    if (stop == SIGSTOP) {
      termios shown{};
      ASSERT_EQ(::tcgetattr(slave_, &shown), 0);
      shown.c_lflag |= ECHO;
      shown.c_lflag &= ~static_cast<tcflag_t>(ECHONL);
      ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &shown), 0);
    }
    EXPECT_TRUE(flags() & ECHO) << stop;
    EXPECT_FALSE(flags() & ECHONL) << stop;

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(echo(false)) << stop;
    EXPECT_TRUE(flags() & ECHONL) << stop;
    type("after\n");
    status = wait(pid);
    reaper.reaped = true;
    ASSERT_TRUE(WIFEXITED(status)) << stop;
    EXPECT_EQ(WEXITSTATUS(status), 0) << stop;  // the line read across the stop
    EXPECT_TRUE(flags() & ECHO) << stop;
  }
}

TEST_F(PtySignals, IgnoredSignalsStayIgnoredAndHandlersAreRemovedAfterTheRead) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    auto line = read_hidden_line(path_.c_str());
    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    struct sigaction hup {};
    ::sigaction(SIGHUP, nullptr, &hup);
    ::_exit(line && after.sa_handler == SIG_DFL && hup.sa_handler == SIG_IGN ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(echo(false));
  ASSERT_EQ(::kill(pid, SIGHUP), 0);  // ignored: the read goes on
  type("x\n");
  const int status = wait(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(flags() & ECHO);
}

TEST(PromptDeathTest, FailedFlushCarriesTheErrorsText) {
  EXPECT_DEATH(
      {
        ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        platform::runtime::Runtime runtime(1);
        runtime.block_on(common::cli_prompts::prompt_hidden("key? "));
      },
      "^Failed to flush stdout: No space left on device\n$");
}

// The prompt in a child whose controlling terminal is the pseudo-terminal, with standard output
// on /dev/full: the failed flush is fatal while echo is off, and the terminal is shown again.
TEST_F(Pty, FailedPromptShowsTheTerminalAgain) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int tty = ::open(path_.c_str(), O_RDWR);  // becomes the controlling terminal
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
    ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
    if (tty < 0) ::_exit(3);
    platform::runtime::Runtime runtime(1);
    runtime.block_on(common::cli_prompts::prompt_hidden("key? "));
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_TRUE(local_flags() & ECHO);
  EXPECT_FALSE(local_flags() & ECHONL);
}

TEST(HiddenLine, MissingTerminal) {
  auto line = read_hidden_line("/nonexistent/tty");
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().display(), "No such file or directory (os error 2)");
  EXPECT_EQ(line.error().os_error, std::error_code(ENOENT, std::system_category()));
}

}  // namespace
