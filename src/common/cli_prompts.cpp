#include "common/cli_prompts.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fatal.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"

namespace common::cli_prompts {

namespace detail {
namespace {

ReadError os_error(int code) {
  return {common::quoted(std::string(std::strerror(code)) + " (os error " + std::to_string(code) +
                         ")")};
}

// Closes the terminal on every path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, ReadError> read_hidden_line(const char* tty_path) {
  Fd tty{::open(tty_path, O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (tty.fd < 0) return std::unexpected(os_error(errno));

  termios working{}, saved{};
  if (::tcgetattr(tty.fd, &working) != 0 || ::tcgetattr(tty.fd, &saved) != 0) {
    return std::unexpected(os_error(errno));
  }
  working.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  working.c_lflag |= ECHONL;
  if (::tcsetattr(tty.fd, TCSANOW, &working) != 0) return std::unexpected(os_error(errno));

  std::string line;
  std::array<char, 8192> buffer;
  std::expected<void, ReadError> status;
  for (;;) {
    ssize_t n = ::read(tty.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      status = std::unexpected(os_error(errno));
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
  if (status && !text::is_valid_utf8(line)) {
    status = std::unexpected(
        ReadError{"InvalidData: " + common::quoted("stream did not contain valid UTF-8")});
  }
  ::tcsetattr(tty.fd, TCSANOW, &saved);
  if (!status) return std::unexpected(status.error());

  if (line.empty() || line.back() != '\n') {
    return std::unexpected(ReadError{"UnexpectedEof: " + common::quoted("unexpected end of file")});
  }
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (auto kill = line.rfind('\x15'); kill != std::string::npos) line.erase(0, kill + 1);
  return line;
}

}  // namespace detail

asio::awaitable<std::string> prompt_hidden(std::string prompt) {
  // Standard output is written and flushed on the blocking pool, so a slow reader of the
  // terminal or pipe never stalls the main thread's other waits.
  bool written = co_await runtime::spawn_blocking(
      [&] { return std::fwrite(prompt.data(), 1, prompt.size(), stdout) == prompt.size(); });
  if (!written) fatal("Failed to write to stdout");
  bool flushed = co_await runtime::spawn_blocking([] { return std::fflush(stdout) == 0; });
  if (!flushed) fatal("Failed to flush stdout");

  auto line = detail::read_hidden_line("/dev/tty");
  if (!line) fatal("Failed to read hidden input", line.error().description);
  std::fputc('\n', stdout);
  co_return std::string(text::trim(*line));
}

asio::awaitable<std::string> prompt_hidden_nonempty(std::string prompt, std::string retry_message) {
  for (;;) {
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    std::string attempt_prompt = prompt;
    std::string answer = co_await prompt_hidden(std::move(attempt_prompt));
    if (!answer.empty()) co_return answer;
    std::fputs(retry_message.c_str(), stdout);
    std::fputs("\n\n", stdout);
  }
}

}  // namespace common::cli_prompts
