// The node's handshake reply and the RPC reply behind it, from arbitrary bytes, through the steps
// of perform_handshake: refusal texts, the reply length, the node's address, the greeting and its
// signature, then the exchange. The node's side is one end of a local socket pair that holds the
// input and is then shut for writing. Only the node's bytes vary, so the client's signed request is
// built once per process: signing it each time would cost more than all the rest of a run.
#include <stdlib.h>

#include <array>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>

#include "fuzz_support.hpp"
#include "platform/runtime.hpp"
#include "seeds/samples.hpp"
#include "standalone_tools/connections/exchange.hpp"
#include "standalone_tools/connections/handshake.hpp"

namespace {

namespace handshake = standalone_tools::connections::handshake;

namespace protocol = standalone_tools::connections::protocol;
constexpr protocol::RequestTag kTag{0x33, 0x44, 0x00};
constexpr std::uint64_t kNodeCount = 1;  // a command without payload

constexpr std::string_view kSettings =
    "[Settings]\nPUBLIC_IP = 198.51.100.20\nRPC_PORT = 9000\nTESTNET_RPC_PORT = 19000\n"
    "OUTGOING_CONNECTIONS = 4\nINCOMING_CONNECTIONS = 4\n"
    "[Paths]\nBLOCK_PATH = b\nTORRENT_PATH = t\nDB_PATH = d\nWALLET_PATH = w\n"
    "WALLET_NAME = wallet.json\nBALANCE_SHEET = s\n"
    "[Piggyback]\n[Postgres-Testnet]\nuser = u\ndbname = d\n";

platform::runtime::Runtime& runtime() {
  static platform::runtime::Runtime instance(1);
  return instance;
}

// The client's signed request (the settings must be in place first).
const base::Bytes& request() {
  static const base::Bytes bytes = [] {
    const auto identity = fuzz::samples::identity(7);
    const auto signer = wallets::WalletSigner::from_texts(identity.long_address,
                                                          base::SecretText(identity.private_key));
    auto built = runtime().block_on(handshake::build_request(signer));
    fuzz::check(built.has_value(), "the client's request builds");
    return *std::move(built);
  }();
  return bytes;
}

// What perform_handshake does after building the request: greet, then the one exchange.
asio::awaitable<std::expected<base::Bytes, base::Error>> exchange(asio::ip::tcp::socket& stream) {
  constexpr std::chrono::milliseconds kLimit(5000);
  if (auto greeted = co_await handshake::greet_with_request(stream, request(), kLimit); !greeted) {
    co_return std::unexpected(std::move(greeted.error()));
  }
  co_return co_await standalone_tools::connections::sending_request::request(stream, kNodeCount,
                                                                             kTag, "", kLimit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const fuzz::ScratchDir scratch;
  ::setenv("SETTINGS_PATH", scratch.write("settings.ini", kSettings).c_str(), 1);
  (void)request();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ReplyPair pair(data, size);
  asio::ip::tcp::socket stream(runtime().worker_context());
  stream.assign(asio::ip::tcp::v6(), pair.release_client());
  const auto reply = runtime().block_on(exchange(stream));

  if (reply) {
    constexpr std::size_t kFrame = protocol::handshake_reply::SIZE +
                                   protocol::RPC_REPLY_HEADER_SIZE +
                                   protocol::RPC_REPLY_LENGTH_SIZE;
    fuzz::check(
        size >= kFrame && reply->size() <= size - kFrame &&
            (reply->empty() || std::memcmp(reply->data(), data + kFrame, reply->size()) == 0),
        "the payload is the bytes behind the reply and the length");
  }
  return 0;
}
