/*
 * Performs the client side of a node handshake, then the one RPC exchange, on one socket. The
 * request is built from the signer: the client greeting bytes, a signature over the greeting's
 * digest, the long address, the low 32 bits of the Unix time, and the endpoint (16 address bytes
 * plus a little-endian port). It is written, and a fixed-size reply is read within one deadline.
 * Refusal text from a node becomes the error; otherwise the reply's network byte, greeting and
 * signature are checked. Only a successful greeting leads to sending_request::request, and the
 * socket is shut down and closed whatever the outcome.
 */
#include "standalone_tools/connections/handshake.hpp"

#include <algorithm>
#include <array>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <optional>
#include <string_view>
#include <tuple>

#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "base/text.hpp"
#include "common/binary_conversions.hpp"
#include "common/network_startup.hpp"
#include "crypto/skein256.hpp"
#include "fndsa/fndsa.hpp"
#include "standalone_tools/connections/deadline.hpp"
#include "standalone_tools/connections/exchange.hpp"
#include "wallets/signature.hpp"
#include "wallets/structures.hpp"
#include "wallets/verifications.hpp"

namespace standalone_tools::connections::handshake {
namespace {

namespace request_field = protocol::handshake_request;
namespace reply_field = protocol::handshake_reply;

// Completions become (error, count) tuples rather than exceptions, so failed writes and reads are
// checked as values.
constexpr auto as_values = asio::experimental::as_tuple(asio::use_awaitable);

base::Error error(base::ErrorKind kind, std::string message) {
  return base::Error::make(kind, std::move(message));
}

// Precondition: bytes holds at least offset + size bytes; greet_with_request ensures this by
// rejecting a short reply before check_reply runs.
base::ByteView field(base::ByteView bytes, protocol::Field at) {
  return bytes.subspan(at.offset, at.size);
}

void append(base::Bytes& out, base::ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// What each side signs: the digest of its greeting's 4 characters. The signed
// message is the 64-digit hex text of that digest, which stands for its 32 bytes.
crypto::Skein256Digest greeting_digest(std::string_view greeting) {
  return crypto::skein_256(base::as_bytes(greeting));
}

// Seconds since the Unix epoch, cut to their low 32 bits, so the field wraps instead of failing:
// 2^32 + 5 seconds gives 5. A clock before the epoch is fatal.
std::uint32_t timestamp_low_bits() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) base::fatal("system time before Unix epoch");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds));
}

// Reads up to the reply's size; the whole reply must arrive within one limit, so a node that
// trickles bytes cannot hold the client longer than that. Bytes the node sends beyond the reply
// are left in the stream for the exchange.
asio::awaitable<std::expected<std::size_t, base::Error>> read_reply(
    asio::ip::tcp::socket& stream, std::span<std::uint8_t> reply,
    std::chrono::milliseconds read_limit) {
  // One deadline for the whole loop: each read waits only for what is left, so many slow reads
  // together still end at read_limit.
  const Deadline deadline(read_limit);
  std::size_t received = 0;
  while (received < reply.size()) {
    auto outcome = co_await read_some_before(
        stream, asio::buffer(reply.data() + received, reply.size() - received), deadline);
    if (!outcome) {
      co_return std::unexpected(
          error(base::ErrorKind::TimedOut, "Timed out waiting for handshake response"));
    }
    auto [ec, count] = *outcome;
    // End of stream, reported as eof or as an empty successful read, stops the loop. With nothing
    // received it is an error; otherwise the partial count is returned, so the caller can look for
    // a refusal text or report an incomplete reply.
    if (ec == asio::error::eof || (!ec && count == 0)) {
      if (received == 0) {
        co_return std::unexpected(error(base::ErrorKind::UnexpectedEof,
                                        "Peer closed handshake without sending a response"));
      }
      break;
    }
    if (ec) co_return std::unexpected(base::Error::from_os(ec));
    received += count;
  }
  co_return received;
}

// The checks of a complete reply, in this order: the node's network byte, the
// greeting, the node's signature under the key that the reply carries.
std::expected<void, base::Error> check_reply(base::ByteView reply) {
  const base::ByteView address = field(reply, reply_field::ADDRESS);
  // The first byte of the reply's address is looked up as a network byte; an empty mapping means
  // the byte names no network.
  if (wallets::Wallet::map_byte_to_wallet(address[0]).empty()) {
    return std::unexpected(
        error(base::ErrorKind::InvalidData, "Handshake returned an invalid wallet address"));
  }
  const base::ByteView greeting = field(reply, reply_field::GREETING);
  // The && short-circuits, so the signature is verified only when the greeting bytes match. The
  // key it is checked against is the address field of the same reply.
  const bool valid =
      std::ranges::equal(greeting, protocol::NODE_GREETING_BYTES) &&
      wallets::verifications::verify_signature_bytes(greeting_digest(protocol::NODE_GREETING),
                                                     field(reply, reply_field::SIGNATURE), address);
  if (!valid)
    return std::unexpected(error(base::ErrorKind::Other, "Handshake failed: Invalid response"));
  return {};
}

// Both calls ignore their errors, so close still runs when shutdown fails.
void close(asio::ip::tcp::socket& stream) {
  std::error_code ignored;
  stream.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.close(ignored);
}

}  // namespace

// Splits at the last colon so that IPv6 hosts keep their own colons, then drops brackets around
// the host: "[::1]:8080" gives host "::1" and port "8080". The host must convert to exactly 16
// bytes, or the result is "Invalid IP address".
std::expected<base::Bytes, base::Error> endpoint_bytes(std::string_view endpoint) {
  const auto colon = endpoint.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected(error(base::ErrorKind::Other, "Invalid format"));
  std::string_view host = endpoint.substr(0, colon);
  const std::string_view port_text = endpoint.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  base::Bytes bytes = common::binary_conversions::ip_to_binary(host);
  if (bytes.size() != 16)
    return std::unexpected(error(base::ErrorKind::Other, "Invalid IP address"));
  const auto port = base::text::parse_port(port_text);
  if (!port) return std::unexpected(error(base::ErrorKind::Other, "Invalid port"));
  base::append_le(bytes, *port);
  return bytes;
}

// The request up to the point where it is written: nothing is sent when any
// step fails.
asio::awaitable<std::expected<base::Bytes, base::Error>> build_request(
    const wallets::WalletSigner& signer) {
  const auto public_endpoint = co_await common::network_startup::get_public_endpoint();
  const std::string_view combined = public_endpoint.combined;
  const std::string endpoint = std::string(combined.substr(0, combined.find(':'))) + ":0";

  // A key that is not hex or not a signing key is a fatal check here.
  const fndsa::SignatureBytes signature =
      signer.signing_key.sign(greeting_digest(protocol::CLIENT_GREETING));

  // A long address that does not convert leaves its field empty, as the node
  // then sees.
  const base::Bytes& address = signer.long_address;

  auto endpoint_field = endpoint_bytes(endpoint);
  if (!endpoint_field) co_return std::unexpected(std::move(endpoint_field.error()));

  const std::uint32_t timestamp = timestamp_low_bits();

  base::Bytes request;
  request.reserve(request_field::SIZE);
  append(request, protocol::CLIENT_GREETING_BYTES);
  append(request, signature);
  append(request, address);
  // The timestamp goes out little-endian, low byte first: 0x01020304 is written as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) {
    request.push_back(static_cast<std::uint8_t>(timestamp >> shift));
  }
  append(request, *endpoint_field);
  co_return request;
}

// Finds a refusal that a node sends instead of a reply. The bytes must be valid UTF-8; leading and
// trailing NUL padding is dropped and whitespace trimmed. The result must then equal the
// connection manager refusal or start with the refusal prefix. Anything else, including all-NUL or
// empty input, yields nothing, and the reply is then checked as a handshake reply.
std::optional<std::string> refusal_text(base::ByteView received) {
  std::string_view text = base::as_text(received);
  if (!base::text::is_valid_utf8(text)) return std::nullopt;
  const auto first = text.find_first_not_of('\0');
  if (first == std::string_view::npos) return std::nullopt;
  // find_last_not_of cannot return npos here, because first already found a non-NUL byte, so the
  // length is at least 1.
  text = text.substr(first, text.find_last_not_of('\0') - first + 1);
  text = base::text::trim(text);
  if (text.empty()) return std::nullopt;
  if (text == protocol::CONNECTION_MANAGER_REFUSAL || text.starts_with(protocol::REFUSAL_PREFIX)) {
    return std::string(text);
  }
  return std::nullopt;
}

asio::awaitable<std::expected<void, base::Error>> greet(asio::ip::tcp::socket& stream,
                                                        const wallets::WalletSigner& signer,
                                                        std::chrono::milliseconds read_limit) {
  auto request = co_await build_request(signer);
  if (!request) co_return std::unexpected(std::move(request.error()));
  co_return co_await greet_with_request(stream, *request, read_limit);
}

asio::awaitable<std::expected<void, base::Error>> greet_with_request(
    asio::ip::tcp::socket& stream, base::ByteView request, std::chrono::milliseconds read_limit) {
  // A failed write is only reported: the read that follows decides the outcome.
  auto [write_ec, written] =
      co_await asio::async_write(stream, asio::buffer(request.data(), request.size()), as_values);
  if (write_ec) {
    const std::string text =
        "Error writing to stream: " + base::Error::from_os(write_ec).description() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }

  // The buffer has the reply's full size, but read_reply may fill less when the node closes early;
  // got views only the bytes received.
  base::Bytes reply(reply_field::SIZE);
  auto received = co_await read_reply(stream, reply, read_limit);
  if (!received) co_return std::unexpected(std::move(received.error()));
  const base::ByteView got(reply.data(), *received);

  // Refusals are looked for before the size check, so a short refusal is reported as its own text
  // and not as an incomplete response.
  if (auto refusal = refusal_text(got))
    co_return std::unexpected(error(base::ErrorKind::Other, *refusal));
  if (got.size() < reply_field::SIZE) {
    co_return std::unexpected(
        error(base::ErrorKind::UnexpectedEof, "Incomplete handshake response: received " +
                                                  std::to_string(got.size()) + " of " +
                                                  std::to_string(reply_field::SIZE) + " bytes"));
  }
  co_return check_reply(got);
}

asio::awaitable<std::expected<base::Bytes, base::Error>> perform_handshake(
    asio::ip::tcp::socket stream, std::string input, std::string long_address,
    base::SecretText private_key, std::uint64_t command_code, protocol::RequestTag request_tag,
    std::chrono::milliseconds read_limit) {
  // This overload only builds a WalletSigner from the two texts and forwards it to the overload
  // below.
  wallets::WalletSigner signer = wallets::WalletSigner::from_texts(long_address, private_key);
  co_return co_await perform_handshake(std::move(stream), std::move(input), std::move(signer),
                                       command_code, request_tag, read_limit);
}

asio::awaitable<std::expected<base::Bytes, base::Error>> perform_handshake(
    asio::ip::tcp::socket stream, std::string input, wallets::WalletSigner signer,
    std::uint64_t command_code, protocol::RequestTag request_tag,
    std::chrono::milliseconds read_limit) {
  // The result is held instead of returned at once, so close runs on every path: after a failed
  // greeting as well as after the exchange.
  std::expected<base::Bytes, base::Error> result;
  if (auto greeted = co_await greet(stream, signer, read_limit); !greeted) {
    result = std::unexpected(std::move(greeted.error()));
  } else {
    // The exchange reads from the same stream, starting with any bytes the node sent beyond the
    // handshake reply.
    result = co_await sending_request::request(stream, command_code, request_tag, std::move(input),
                                               read_limit);
  }
  close(stream);
  co_return result;
}

}  // namespace standalone_tools::connections::handshake
