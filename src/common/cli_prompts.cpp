#include "common/cli_prompts.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "platform/runtime.hpp"

namespace common::cli_prompts {

namespace detail {
namespace {

// While echo is off, a signal that ends or stops the process must not leave the terminal hidden:
// the user would type blind at the shell. The handlers only use async-signal-safe calls
// (tcsetattr, sigaction, sigprocmask, raise) on this state, which is set before they are installed.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

struct HiddenTerminal {
  int fd = -1;
  termios saved{}, working{};
  std::atomic<bool> hidden{false};
  struct sigaction previous[std::size(kHandledSignals)]{};
  bool installed[std::size(kHandledSignals)]{};
};
HiddenTerminal hidden_terminal;

std::size_t slot_of(int signal) {
  std::size_t i = 0;
  while (kHandledSignals[i] != signal) ++i;
  return i;
}

void on_ending_signal(int signal) {
  const int saved_errno = errno;
  ::tcsetattr(hidden_terminal.fd, TCSANOW, &hidden_terminal.saved);
  // The previous disposition (the default action, as a rule) ends the process once this handler
  // returns and the signal, raised again, is unblocked.
  ::sigaction(signal, &hidden_terminal.previous[slot_of(signal)], nullptr);
  ::raise(signal);
  errno = saved_errno;
}

void on_stop_signal(int) {
  const int saved_errno = errno;
  ::tcsetattr(hidden_terminal.fd, TCSANOW, &hidden_terminal.saved);
  // Stop by the default action now, here, with the terminal as the user left it.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  // Continued.
  ::sigprocmask(SIG_BLOCK, &tstp, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
  if (hidden_terminal.hidden.load())
    ::tcsetattr(hidden_terminal.fd, TCSANOW, &hidden_terminal.working);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  if (hidden_terminal.hidden.load())
    ::tcsetattr(hidden_terminal.fd, TCSANOW, &hidden_terminal.working);
  errno = saved_errno;
}

// Installs the handlers; a signal that the process ignores stays ignored.
void install_handlers() {
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    const int signal = kHandledSignals[i];
    struct sigaction action {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int other : kHandledSignals) sigaddset(&action.sa_mask, other);
    if (signal == SIGTSTP) {
      action.sa_handler = on_stop_signal;
    } else if (signal == SIGCONT) {
      action.sa_handler = on_continue;
    } else {
      action.sa_handler = on_ending_signal;
    }
    struct sigaction& previous = hidden_terminal.previous[i];
    hidden_terminal.installed[i] = false;
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    hidden_terminal.installed[i] = ::sigaction(signal, &action, nullptr) == 0;
  }
}

void remove_handlers() {
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    if (hidden_terminal.installed[i]) {
      ::sigaction(kHandledSignals[i], &hidden_terminal.previous[i], nullptr);
    }
    hidden_terminal.installed[i] = false;
  }
}

}  // namespace

HiddenInput::~HiddenInput() {
  show();
}

std::expected<HiddenInput, base::Error> HiddenInput::open(const char* tty_path) {
  HiddenInput input;
  input.fd_ = ::open(tty_path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (input.fd_ < 0) return std::unexpected(base::Error::from_errno(errno));

  termios working{}, saved{};
  if (::tcgetattr(input.fd_, &working) != 0 || ::tcgetattr(input.fd_, &saved) != 0) {
    return std::unexpected(base::Error::from_errno(errno));
  }
  working.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  working.c_lflag |= ECHONL;
  hidden_terminal.fd = input.fd_;
  hidden_terminal.saved = saved;
  hidden_terminal.working = working;
  hidden_terminal.hidden.store(true);
  install_handlers();
  if (::tcsetattr(input.fd_, TCSANOW, &working) != 0) {
    const int code = errno;
    hidden_terminal.hidden.store(false);
    remove_handlers();
    hidden_terminal.fd = -1;
    return std::unexpected(base::Error::from_errno(code));
  }
  input.hidden_ = true;
  return input;
}

void HiddenInput::show() {
  if (hidden_) {
    // Marked first, so that a continue arriving now no longer hides the terminal again.
    hidden_terminal.hidden.store(false);
    ::tcsetattr(fd_, TCSANOW, &hidden_terminal.saved);
    remove_handlers();
    hidden_terminal.fd = -1;
    hidden_ = false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<base::SecretText, base::Error> HiddenInput::read_line() {
  base::SecretText line;
  std::array<char, 8192> buffer;
  const base::secret::WipeOnExit wipe_buffer(buffer.data(), buffer.size());
  std::expected<void, base::Error> status;
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      status = std::unexpected(base::Error::from_errno(errno));
      break;
    }
    if (n == 0) break;  // end of input
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    if (auto lf = chunk.find('\n'); lf != std::string_view::npos) {
      line.append(chunk.substr(0, lf + 1));  // what follows the line feed is discarded
      break;
    }
    line.append(chunk);
  }
  if (status && !base::text::is_valid_utf8(line.view())) {
    status = std::unexpected(
        base::Error(base::ErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  show();
  if (!status) return std::unexpected(status.error());

  if (line.empty() || line.back() != '\n') {
    return std::unexpected(base::Error(base::ErrorKind::UnexpectedEof, "unexpected end of file"));
  }
  std::size_t end = line.size() - 1;
  if (end > 0 && line.view()[end - 1] == '\r') --end;
  std::size_t begin = 0;
  if (auto kill = line.view().substr(0, end).rfind('\x15'); kill != std::string_view::npos) {
    begin = kill + 1;
  }
  line.keep(begin, end - begin);
  return line;
}

std::expected<base::SecretText, base::Error> read_hidden_line(const char* tty_path) {
  auto input = HiddenInput::open(tty_path);
  if (!input) return std::unexpected(std::move(input.error()));
  return input->read_line();
}

}  // namespace detail

asio::awaitable<base::SecretText> prompt_hidden(std::string prompt) {
  // Echo goes off before the prompt is shown, so that nothing typed in answer to it is echoed.
  // Without a terminal the prompt is still shown; the failure is reported after it.
  auto input = detail::HiddenInput::open("/dev/tty");

  // Standard output is written and flushed on the blocking pool, so a slow reader of the
  // terminal or pipe never stalls the main thread's other waits; both in one task, the flush only
  // after a whole write. The outcome: which step failed (none, write, flush) and its error number.
  struct Outcome {
    enum { kNone, kWrite, kFlush } step = kNone;
    int error = 0;
  };
  auto write_and_flush = [&] {
    const auto failure = [] { return errno != 0 ? errno : EIO; };
    errno = 0;
    if (std::fwrite(prompt.data(), 1, prompt.size(), stdout) != prompt.size()) {
      return Outcome{Outcome::kWrite, failure()};
    }
    errno = 0;
    if (std::fflush(stdout) != 0) return Outcome{Outcome::kFlush, failure()};
    return Outcome{};
  };
  const Outcome out = co_await platform::runtime::spawn_blocking(std::move(write_and_flush));
  if (out.step != Outcome::kNone && input) input->show();  // a fatal check skips destructors
  if (out.step == Outcome::kWrite)
    base::fatal("Failed to write to stdout", std::strerror(out.error));
  if (out.step == Outcome::kFlush) base::fatal("Failed to flush stdout", std::strerror(out.error));

  auto line = input ? input->read_line() : std::unexpected(std::move(input.error()));
  if (!line) base::fatal("Failed to read hidden input", line.error().display());
  std::fputc('\n', stdout);
  const std::string_view trimmed = base::text::trim(line->view());
  if (trimmed.empty()) {
    line->clear();
  } else {
    line->keep(static_cast<std::size_t>(trimmed.data() - line->view().data()), trimmed.size());
  }
  co_return std::move(*line);
}

asio::awaitable<base::SecretText> prompt_hidden_nonempty(std::string prompt,
                                                         std::string retry_message) {
  for (;;) {
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    std::string attempt_prompt = prompt;
    base::SecretText answer = co_await prompt_hidden(std::move(attempt_prompt));
    if (!answer.empty()) co_return answer;
    std::fputs(retry_message.c_str(), stdout);
    std::fputs("\n\n", stdout);
  }
}

}  // namespace common::cli_prompts
