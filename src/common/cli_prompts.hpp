#pragma once
// The hidden wallet-key prompt: the prompt goes to standard output, the answer is read from the
// controlling terminal with echo off. Every failure is a fatal check.
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace common::cli_prompts {

// Asks once; the answer without surrounding white space (possibly empty).
asio::awaitable<std::string> prompt_hidden(std::string prompt);

// Asks until the trimmed answer is not empty, writing the retry message and an empty line after
// each empty answer.
asio::awaitable<std::string> prompt_hidden_nonempty(std::string prompt, std::string retry_message);

namespace detail {

// One line from the terminal at tty_path with echo off (ECHONL set), the attributes restored
// afterwards; the line feed, one carriage return before it and everything up to the last Ctrl-U
// removed. While echo is off, SIGINT, SIGTERM, SIGHUP and SIGQUIT put the attributes back before
// they end the process, and SIGTSTP puts them back while the process is stopped.
std::expected<std::string, base::Error> read_hidden_line(const char* tty_path);

}  // namespace detail
}  // namespace common::cli_prompts
