// One peer attempt composes the layers beneath it: wallet, connection, then
// the handshake with its one request.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <tuple>
#include <variant>

#include "platform/runtime.hpp"
#include "standalone_tools/connections/handshake.hpp"
#include "wallets/structures.hpp"

namespace standalone_tools::connections::handshake {
namespace {

// Of the wallet only the long address and the signing key are kept: the key is
// decoded from its hex once, here, and the rest of the record is dropped.
asio::awaitable<std::expected<wallets::WalletSigner, base::Error>> obtain_signer(
    WalletSource wallet) {
  if (auto* ready = std::get_if<WalletSource::ReadyWallet>(&wallet.source)) {
    co_return wallets::WalletSigner::from_texts(ready->long_address, ready->private_key);
  }
  auto& key = std::get<WalletSource::WalletKey>(wallet.source);
  auto obtained = co_await wallets::Wallet::try_obtain_wallet(std::move(key.wallet_key));
  if (!obtained) {
    co_return std::unexpected(base::Error::make(base::ErrorKind::Other, obtained.error().message));
  }
  co_return wallets::WalletSigner::from_texts(obtained->long_address, obtained->private_key);
}

// A connected stream, or the system's error. An address that drops the
// connection request would otherwise hold the attempt for the system's own
// connect time-out; when the limit passes, the error is the one that system
// time-out gives.
asio::awaitable<std::expected<asio::ip::tcp::socket, base::Error>> connect(
    const asio::ip::tcp::endpoint& address, std::chrono::milliseconds limit) {
  asio::ip::tcp::socket stream(platform::runtime::current().worker_context());
  auto connected = co_await platform::runtime::with_timeout(
      stream.async_connect(address, asio::experimental::as_tuple(asio::use_awaitable)), limit,
      stream.get_executor());
  if (!connected || std::get<0>(*connected) == asio::error::operation_aborted) {
    co_return std::unexpected(base::Error::from_os(asio::error::timed_out));
  }
  if (auto [ec] = *connected; ec) co_return std::unexpected(base::Error::from_os(ec));
  co_return std::move(stream);
}

}  // namespace

asio::awaitable<std::expected<base::Bytes, base::Error>> connect_and_handshake(
    asio::ip::tcp::endpoint address, std::string input, WalletSource wallet,
    std::uint64_t command_code, protocol::RequestTag request_tag,
    std::chrono::milliseconds read_limit, std::chrono::milliseconds connect_limit) {
  auto signer = co_await obtain_signer(std::move(wallet));
  if (!signer) co_return std::unexpected(std::move(signer.error()));

  auto stream = co_await connect(address, connect_limit);
  if (!stream) co_return std::unexpected(std::move(stream.error()));

  co_return co_await perform_handshake(std::move(*stream), std::move(input), std::move(*signer),
                                       command_code, request_tag, read_limit);
}

}  // namespace standalone_tools::connections::handshake
