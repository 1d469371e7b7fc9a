#include "standalone_tools/connections/handshake.hpp"

#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <iostream>
#include <optional>
#include <string_view>
#include <tuple>

#include "common/binary_conversions.hpp"
#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "common/network_startup.hpp"
#include "platform/runtime.hpp"
#include "common/skein.hpp"
#include "base/text.hpp"
#include "standalone_tools/connections/deadline.hpp"
#include "standalone_tools/connections/greetings.hpp"
#include "wallets/signature.hpp"
#include "wallets/structures.hpp"
#include "wallets/verifications.hpp"

namespace standalone_tools::connections::handshake {
namespace {

using Payload = std::expected<base::Bytes, ConnectionError>;

constexpr auto as_values = asio::experimental::as_tuple(asio::use_awaitable);

ConnectionError error(ErrorKind kind, std::string message) {
  return ConnectionError::make(kind, std::move(message));
}

void append(base::Bytes& out, base::ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::uint32_t timestamp_low_bits() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) base::fatal("system time before Unix epoch");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

// The request up to the point where it is written: nothing is sent when any
// step fails.
asio::awaitable<std::expected<base::Bytes, ConnectionError>> build_handshake_request(
    const std::string& long_address, const std::string& private_key) {
  const auto public_endpoint = co_await common::network_startup::get_public_endpoint();
  const std::string_view combined = public_endpoint.combined;
  const std::string endpoint = std::string(combined.substr(0, combined.find(':'))) + ":0";

  const std::string digest = common::skein::skein_256_hash_data(base::as_bytes(CLIENT_GREETING));
  const std::string signature = co_await wallets::signature::sign_message(digest, private_key);

  // A long address that does not convert leaves its field empty, as the node
  // then sees.
  const base::Bytes address = wallets::Wallet::long_address_to_bytes(long_address);

  auto greeting = base::hex::decode(CLIENT_GREETING);
  if (!greeting) co_return std::unexpected(error(ErrorKind::InvalidData, greeting.error().message));
  auto signature_bytes = base::hex::decode(signature);
  if (!signature_bytes) {
    co_return std::unexpected(error(ErrorKind::InvalidData, signature_bytes.error().message));
  }

  auto endpoint_field = endpoint_bytes(endpoint);
  if (!endpoint_field) co_return std::unexpected(std::move(endpoint_field.error()));

  const std::uint32_t timestamp = timestamp_low_bits();

  base::Bytes request;
  request.reserve(HANDSHAKE_REQUEST_SIZE);
  append(request, *greeting);
  append(request, *signature_bytes);
  append(request, address);
  for (int shift = 0; shift < 32; shift += 8) {
    request.push_back(static_cast<std::uint8_t>(timestamp >> shift));
  }
  append(request, *endpoint_field);
  co_return request;
}

// Reads up to the reply's size; the whole reply must arrive within one limit, so a node that
// trickles bytes cannot hold the client longer than that. Bytes the node sends beyond the reply
// are left in the stream for the exchange.
asio::awaitable<std::expected<std::size_t, ConnectionError>> read_reply(
    asio::ip::tcp::socket& stream, std::span<std::uint8_t> reply,
    std::chrono::milliseconds read_limit) {
  const Deadline deadline(read_limit);
  std::size_t received = 0;
  while (received < reply.size()) {
    auto outcome = co_await read_some_before(
        stream, asio::buffer(reply.data() + received, reply.size() - received), deadline);
    if (!outcome) {
      co_return std::unexpected(
          error(ErrorKind::TimedOut, "Timed out waiting for handshake response"));
    }
    auto [ec, count] = *outcome;
    if (ec == asio::error::eof || (!ec && count == 0)) {
      if (received == 0) {
        co_return std::unexpected(
            error(ErrorKind::UnexpectedEof, "Peer closed handshake without sending a response"));
      }
      break;
    }
    if (ec) co_return std::unexpected(ConnectionError::from_os(ec));
    received += count;
  }
  co_return received;
}

asio::awaitable<Payload> run_handshake(asio::ip::tcp::socket& stream, std::string input,
                                       const std::string& long_address,
                                       const std::string& private_key, std::uint64_t command_code,
                                       RequestTag request_tag,
                                       std::chrono::milliseconds read_limit) {
  auto request = co_await build_handshake_request(long_address, private_key);
  if (!request) co_return std::unexpected(std::move(request.error()));

  // A failed write is only reported: the read that follows decides the outcome.
  auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(*request), as_values);
  if (write_ec) {
    std::cerr << "Error writing to stream: " << ConnectionError::from_os(write_ec).description()
              << std::endl;
  }

  base::Bytes reply(HANDSHAKE_REPLY_SIZE);
  auto received = co_await read_reply(stream, reply, read_limit);
  if (!received) co_return std::unexpected(std::move(received.error()));
  const base::ByteView got(reply.data(), *received);

  if (auto refusal = refusal_text(got))
    co_return std::unexpected(error(ErrorKind::Other, *refusal));
  if (got.size() < HANDSHAKE_REPLY_SIZE) {
    co_return std::unexpected(
        error(ErrorKind::UnexpectedEof, "Incomplete handshake response: received " +
                                            std::to_string(got.size()) + " of " +
                                            std::to_string(HANDSHAKE_REPLY_SIZE) + " bytes"));
  }

  const std::string greeting = base::hex::encode(got.subspan(0, 2));
  std::string node_signature = base::hex::encode(got.subspan(2, 666));
  std::string node_address = wallets::Wallet::bytes_to_long_address(got.subspan(668, 898));
  if (node_address.empty()) {
    co_return std::unexpected(
        error(ErrorKind::InvalidData, "Handshake returned an invalid wallet address"));
  }
  if (greeting != NODE_GREETING) {
    co_return std::unexpected(error(ErrorKind::Other, "Handshake failed: Invalid response"));
  }
  const bool verified = co_await wallets::verifications::verify_signature(
      common::skein::skein_256_hash_data(base::as_bytes(greeting)), std::move(node_signature),
      std::move(node_address));
  if (!verified) {
    co_return std::unexpected(error(ErrorKind::Other, "Handshake failed: Invalid response"));
  }

  co_return co_await sending_request::request(stream, command_code, request_tag, std::move(input),
                                              read_limit);
}

// Of the wallet only the long address and the signing key are kept.
asio::awaitable<std::expected<WalletSource::ReadyWallet, ConnectionError>> obtain_signer(
    WalletSource wallet) {
  if (auto* ready = std::get_if<WalletSource::ReadyWallet>(&wallet.source)) {
    co_return std::move(*ready);
  }
  auto& key = std::get<WalletSource::WalletKey>(wallet.source);
  auto obtained = co_await wallets::Wallet::try_obtain_wallet(std::move(key.wallet_key));
  if (!obtained) co_return std::unexpected(error(ErrorKind::Other, obtained.error().message));
  co_return WalletSource::ReadyWallet{std::move(obtained->long_address),
                                      std::move(obtained->private_key)};
}

void close(asio::ip::tcp::socket& stream) {
  std::error_code ignored;
  stream.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.close(ignored);
}

}  // namespace

std::expected<base::Bytes, ConnectionError> endpoint_bytes(std::string_view endpoint) {
  const auto colon = endpoint.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected(error(ErrorKind::Other, "Invalid format"));
  std::string_view host = endpoint.substr(0, colon);
  const std::string_view port_text = endpoint.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  base::Bytes bytes = common::binary_conversions::ip_to_binary(host);
  if (bytes.size() != 16) return std::unexpected(error(ErrorKind::Other, "Invalid IP address"));
  const auto port = base::text::parse_port(port_text);
  if (!port) return std::unexpected(error(ErrorKind::Other, "Invalid port"));
  bytes.push_back(static_cast<std::uint8_t>(*port & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(*port >> 8));
  return bytes;
}

std::optional<std::string> refusal_text(base::ByteView received) {
  std::string_view text = base::as_text(received);
  if (!base::text::is_valid_utf8(text)) return std::nullopt;
  const auto first = text.find_first_not_of('\0');
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of('\0') - first + 1);
  text = base::text::trim(text);
  if (text.empty()) return std::nullopt;
  if (text == CONNECTION_MANAGER_REFUSAL || text.starts_with("error:")) return std::string(text);
  return std::nullopt;
}

asio::awaitable<std::expected<base::Bytes, ConnectionError>> perform_handshake(
    asio::ip::tcp::socket stream, std::string input, std::string long_address,
    std::string private_key, std::uint64_t command_code, RequestTag request_tag,
    std::chrono::milliseconds read_limit) {
  auto result = co_await run_handshake(stream, std::move(input), long_address, private_key,
                                       command_code, request_tag, read_limit);
  close(stream);
  co_return result;
}

asio::awaitable<std::expected<base::Bytes, ConnectionError>> connect_and_handshake(
    asio::ip::tcp::endpoint address, std::string input, WalletSource wallet,
    std::uint64_t command_code, RequestTag request_tag, std::chrono::milliseconds read_limit,
    std::chrono::milliseconds connect_limit) {
  auto signer = co_await obtain_signer(std::move(wallet));
  if (!signer) co_return std::unexpected(std::move(signer.error()));

  asio::ip::tcp::socket stream(platform::runtime::current().worker_context());
  // An address that drops the connection request would otherwise hold the attempt for the
  // system's own connect time-out; when the limit passes, the error is the one that system
  // time-out gives.
  auto connected = co_await platform::runtime::with_timeout(stream.async_connect(address, as_values),
                                                          connect_limit);
  if (!connected || std::get<0>(*connected) == asio::error::operation_aborted) {
    co_return std::unexpected(ConnectionError::from_os(asio::error::timed_out));
  }
  if (auto [connect_ec] = *connected; connect_ec) {
    co_return std::unexpected(ConnectionError::from_os(connect_ec));
  }

  co_return co_await perform_handshake(
      std::move(stream), std::move(input), std::move(signer->long_address),
      std::move(signer->private_key), command_code, request_tag, read_limit);
}

}  // namespace standalone_tools::connections::handshake
