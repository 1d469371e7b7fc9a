#pragma once
// The client side of the node handshake, and one peer attempt: wallet,
// connection, handshake, request. One handshake and one request per connection;
// the connection is closed afterwards.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/secret.hpp"
#include "standalone_tools/connections/protocol.hpp"
#include "wallets/load_wallets.hpp"

namespace standalone_tools::connections::handshake {

// Connecting to one address waits at most this long.
inline constexpr std::chrono::milliseconds CONNECT_TIME_LIMIT{10000};

// The wallet of one peer attempt: the typed wallet key (the wallet file is
// unlocked, or created), or a wallet already at hand, used as it is. Moved in,
// never copied.
struct WalletSource {
  struct WalletKey {
    base::SecretText wallet_key;
  };
  struct ReadyWallet {
    std::string long_address;
    base::SecretText private_key;  // hex of the signing key
  };

  std::variant<WalletKey, ReadyWallet> source;

  WalletSource(WalletKey key) : source(std::move(key)) {}
  WalletSource(ReadyWallet wallet) : source(std::move(wallet)) {}
};

// The handshake alone on a connected stream: the signed request out, the node's
// signed reply read and checked. Bytes behind the reply stay in the stream.
asio::awaitable<std::expected<void, base::Error>> greet(
    asio::ip::tcp::socket& stream, const wallets::WalletSigner& signer,
    std::chrono::milliseconds read_limit = protocol::READ_TIME_LIMIT);

// The signed request that greet writes, built as greet builds it; with greet_with_request, for a
// caller that greets many times under one wallet and needs the request only once.
asio::awaitable<std::expected<base::Bytes, base::Error>> build_request(
    const wallets::WalletSigner& signer);

// greet with a request built before: the request out, the node's reply read and checked.
asio::awaitable<std::expected<void, base::Error>> greet_with_request(
    asio::ip::tcp::socket& stream, base::ByteView request,
    std::chrono::milliseconds read_limit = protocol::READ_TIME_LIMIT);

// The handshake, then the one RPC exchange on the same stream. Yields the reply
// payload; the stream is closed on every path. The hex signing key is decoded
// once, here.
asio::awaitable<std::expected<base::Bytes, base::Error>> perform_handshake(
    asio::ip::tcp::socket stream, std::string input, std::string long_address,
    base::SecretText private_key, std::uint64_t command_code, protocol::RequestTag request_tag,
    std::chrono::milliseconds read_limit = protocol::READ_TIME_LIMIT);

// The same with the wallet's signer, decoded when the wallet was unlocked.
asio::awaitable<std::expected<base::Bytes, base::Error>> perform_handshake(
    asio::ip::tcp::socket stream, std::string input, wallets::WalletSigner signer,
    std::uint64_t command_code, protocol::RequestTag request_tag,
    std::chrono::milliseconds read_limit = protocol::READ_TIME_LIMIT);

// One peer attempt: the wallet first (a wallet error costs no connection), then
// one TCP connect within connect_limit (when it passes: the system's time-out
// error, ETIMEDOUT), then the handshake and its request. Defined beside the
// other layers it composes, in peer_attempt.cpp.
asio::awaitable<std::expected<base::Bytes, base::Error>> connect_and_handshake(
    asio::ip::tcp::endpoint address, std::string input, WalletSource wallet,
    std::uint64_t command_code, protocol::RequestTag request_tag,
    std::chrono::milliseconds read_limit = protocol::READ_TIME_LIMIT,
    std::chrono::milliseconds connect_limit = CONNECT_TIME_LIMIT);

// The 18 endpoint bytes of the request: the 16-byte address form, then the port
// little-endian. Errors: Other "Invalid format", "Invalid IP address", "Invalid
// port".
std::expected<base::Bytes, base::Error> endpoint_bytes(std::string_view endpoint);

// The refusal text that the received bytes carry, if they are one (valid UTF-8;
// NULs, then white space trimmed at both ends; the connection-manager text, or
// a text that starts with "error:").
std::optional<std::string> refusal_text(base::ByteView received);

}  // namespace standalone_tools::connections::handshake
