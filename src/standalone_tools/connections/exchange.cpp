#include "standalone_tools/connections/exchange.hpp"

#include <algorithm>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "base/bytes.hpp"
#include "platform/runtime.hpp"
#include "standalone_tools/connections/deadline.hpp"

namespace standalone_tools::connections::sending_request {
namespace {

using Result = std::expected<void, base::Error>;

// Completions as (error, count) values, so that failures stay values.
constexpr auto as_values = asio::experimental::as_tuple(asio::use_awaitable);

base::Error read_failure(const std::error_code& ec) {
  if (ec == asio::error::eof)
    return base::Error::make(base::ErrorKind::UnexpectedEof, ec.message());
  return base::Error::from_os(ec);
}

// Exactly buffer.size() bytes, within one limit that covers the whole read.
asio::awaitable<Result> read_exact_within(asio::ip::tcp::socket& stream,
                                          std::span<std::uint8_t> buffer,
                                          std::chrono::milliseconds limit,
                                          std::string_view timeout_message) {
  auto outcome = co_await platform::runtime::with_timeout(
      asio::async_read(stream, asio::buffer(buffer.data(), buffer.size()), as_values), limit,
      stream.get_executor());
  // A read that the expired limit cancelled may still report its own completion.
  if (!outcome || std::get<0>(*outcome) == asio::error::operation_aborted) {
    co_return std::unexpected(
        base::Error::make(base::ErrorKind::TimedOut, std::string(timeout_message)));
  }
  auto [ec, count] = *outcome;
  if (ec) co_return std::unexpected(read_failure(ec));
  co_return Result{};
}

// The payload buffer starts at this capacity (or the announced length, when smaller) and each
// read fills at most this much of it, so memory follows the bytes that arrive rather than the
// length a node announces.
constexpr std::size_t FIRST_CAPACITY = std::size_t{64} << 10;
constexpr std::size_t READ_STEP = std::size_t{256} << 10;

// Doubles the capacity, or goes straight to the announced length once doubling would reach
// three quarters of it: every copy then moves less than three quarters of the length, and the
// old and the new buffer together never hold more than one and a half times it.
std::size_t next_capacity(std::size_t capacity, std::size_t length) {
  const std::size_t doubled = capacity * 2;
  return doubled >= length - length / 4 ? length : doubled;
}

// The announced payload, within one limit that covers all of its reads. Only the bytes about to
// be read into are initialised; the rest of a reserved buffer stays untouched.
asio::awaitable<std::expected<base::Bytes, base::Error>> read_payload(
    asio::ip::tcp::socket& stream, std::size_t length, std::chrono::milliseconds limit) {
  const Deadline deadline(limit);
  base::Bytes payload;
  payload.reserve(std::min(length, FIRST_CAPACITY));
  while (payload.size() < length) {
    if (payload.size() == payload.capacity()) {
      payload.reserve(next_capacity(payload.capacity(), length));
    }
    const std::size_t at = payload.size();
    const std::size_t want = std::min({length - at, payload.capacity() - at, READ_STEP});
    payload.resize(at + want);
    auto outcome =
        co_await read_some_before(stream, asio::buffer(payload.data() + at, want), deadline);
    if (!outcome) {
      co_return std::unexpected(
          base::Error::make(base::ErrorKind::TimedOut, "Timed out waiting for RPC reply payload"));
    }
    auto [ec, count] = *outcome;
    if (!ec && count == 0) ec = asio::error::eof;
    if (ec) co_return std::unexpected(read_failure(ec));
    payload.resize(at + count);
  }
  co_return payload;
}

}  // namespace

asio::awaitable<std::expected<base::Bytes, base::Error>> request(
    asio::ip::tcp::socket& stream, std::uint64_t command_code, protocol::RequestTag request_tag,
    std::string input, std::chrono::milliseconds read_limit) {
  auto frame = co_await build_request_bytes(command_code, request_tag, std::move(input));
  if (!frame) co_return std::unexpected(std::move(frame.error()));

  auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(*frame), as_values);
  if (write_ec) co_return std::unexpected(base::Error::from_os(write_ec));
  frame->clear();
  frame->shrink_to_fit();

  std::array<std::uint8_t, protocol::RPC_REPLY_HEADER_SIZE> header{};
  if (auto read = co_await read_exact_within(stream, header, read_limit,
                                             "Timed out waiting for RPC reply header");
      !read) {
    co_return std::unexpected(std::move(read.error()));
  }

  std::array<std::uint8_t, protocol::RPC_REPLY_LENGTH_SIZE> length_bytes{};
  if (auto read = co_await read_exact_within(stream, length_bytes, read_limit,
                                             "Timed out waiting for RPC reply length");
      !read) {
    co_return std::unexpected(std::move(read.error()));
  }
  const auto length = base::load_le<std::uint32_t>(length_bytes.data());
  if (length > protocol::MAX_REPLY_PAYLOAD) {
    co_return std::unexpected(base::Error::make(
        base::ErrorKind::InvalidData, "RPC reply payload too large: len=" + std::to_string(length) +
                                          " max=" + std::to_string(protocol::MAX_REPLY_PAYLOAD)));
  }

  co_return co_await read_payload(stream, length, read_limit);
}

}  // namespace standalone_tools::connections::sending_request
