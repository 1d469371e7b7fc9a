#pragma once
// The hidden wallet-key prompt: the prompt goes to standard output, the answer is read from the
// controlling terminal with echo off. Every failure is a fatal check.
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace common::cli_prompts {

// Asks once; the answer without surrounding white space (possibly empty). Echo is off before the
// prompt is shown.
asio::awaitable<base::SecretText> prompt_hidden(std::string prompt);

// Asks until the trimmed answer is not empty, writing the retry message and an empty line after
// each empty answer.
asio::awaitable<base::SecretText> prompt_hidden_nonempty(std::string prompt,
                                                         std::string retry_message);

namespace detail {

// The terminal at a path with echo off (ECHONL set) from open until the line is read or the
// object ends, when the attributes are put back and the terminal is closed. While echo is off,
// SIGINT, SIGTERM, SIGHUP and SIGQUIT put the attributes back before they end the process, and
// SIGTSTP puts them back while the process is stopped. One at a time.
class HiddenInput {
 public:
  static std::expected<HiddenInput, base::Error> open(const char* tty_path);
  HiddenInput(HiddenInput&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), hidden_(std::exchange(other.hidden_, false)) {}
  HiddenInput& operator=(HiddenInput&&) = delete;
  ~HiddenInput();

  // One line; the line feed, one carriage return before it and everything up to the last Ctrl-U
  // removed. The attributes are back and the terminal closed afterwards, whatever the outcome.
  // What was read is wiped from every buffer it passed through.
  std::expected<base::SecretText, base::Error> read_line();
  // Puts the attributes back and closes the terminal now.
  void show();

 private:
  HiddenInput() = default;
  int fd_ = -1;
  bool hidden_ = false;
};

// One line from the terminal at tty_path with echo off (ECHONL set), the attributes restored
// afterwards; the line feed, one carriage return before it and everything up to the last Ctrl-U
// removed. While echo is off, SIGINT, SIGTERM, SIGHUP and SIGQUIT put the attributes back before
// they end the process, and SIGTSTP puts them back while the process is stopped.
std::expected<base::SecretText, base::Error> read_hidden_line(const char* tty_path);

}  // namespace detail
}  // namespace common::cli_prompts
