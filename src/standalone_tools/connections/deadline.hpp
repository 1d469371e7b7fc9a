#pragma once
// One time limit shared by several reads: each read waits only for what is left of it.
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <system_error>
#include <tuple>

#include "platform/runtime.hpp"

namespace standalone_tools::connections {

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : end_(std::chrono::steady_clock::now() + limit) {}

  bool passed() const { return std::chrono::steady_clock::now() >= end_; }

  // What is left, rounded up so that a read never waits for nothing before the end.
  std::chrono::milliseconds left() const {
    return std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// One read into buffer before the deadline: its error and count, or nothing when the deadline
// came first.
inline asio::awaitable<std::optional<std::tuple<std::error_code, std::size_t>>> read_some_before(
    asio::ip::tcp::socket& stream, asio::mutable_buffer buffer, const Deadline& deadline) {
  if (deadline.passed()) co_return std::nullopt;
  auto outcome = co_await platform::runtime::with_timeout(
      stream.async_read_some(buffer, asio::experimental::as_tuple(asio::use_awaitable)),
      deadline.left(), stream.get_executor());
  // A read that the expired limit cancelled may still report its own completion.
  if (outcome && std::get<0>(*outcome) == asio::error::operation_aborted) co_return std::nullopt;
  co_return outcome;
}

}  // namespace standalone_tools::connections
