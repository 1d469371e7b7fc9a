// The node's handshake reply and the RPC reply behind it, from arbitrary bytes, through
// perform_handshake as a peer attempt runs it: refusal texts, the reply length, the node's address,
// the greeting and its signature, then the exchange. The node's side is one end of a local socket
// pair that holds the input and is then shut for writing.
#include <stdlib.h>

#include <array>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.hpp"
#include "platform/runtime.hpp"
#include "seeds/samples.hpp"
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

const fuzz::samples::Identity& client() {
  static const auto identity = fuzz::samples::identity(7);
  return identity;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const fuzz::ScratchDir scratch;
  ::setenv("SETTINGS_PATH", scratch.write("settings.ini", kSettings).c_str(), 1);
  (void)client();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::runtime::Runtime runtime(1);
  fuzz::ReplyPair pair(data, size);
  asio::ip::tcp::socket stream(runtime.worker_context());
  stream.assign(asio::ip::tcp::v6(), pair.release_client());
  const auto reply = runtime.block_on(handshake::perform_handshake(
      std::move(stream), "", client().long_address, client().private_key, kNodeCount, kTag,
      std::chrono::milliseconds(5000)));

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
