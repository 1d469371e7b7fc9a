// The RPC reply as the exchange reads it, from arbitrary bytes: a header, a length and a payload
// of at most MAX_REPLY_PAYLOAD bytes. The node's side is one end of a local socket pair that holds
// the input and is then shut for writing; the exchange reads the other end as its stream.
#include <array>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.hpp"
#include "platform/runtime.hpp"
#include "standalone_tools/connections/exchange.hpp"

namespace {

namespace exchange = standalone_tools::connections::sending_request;
using base::ErrorKind;

namespace protocol = standalone_tools::connections::protocol;
constexpr protocol::RequestTag kTag{0x11, 0x22, 0x00};
constexpr std::uint64_t kNodeCount = 1;  // a command without payload

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::runtime::Runtime runtime(1);
  fuzz::ReplyPair pair(data, size);
  asio::ip::tcp::socket stream(runtime.worker_context());
  stream.assign(asio::ip::tcp::v6(), pair.release_client());
  const auto reply = runtime.block_on(
      exchange::request(stream, kNodeCount, kTag, "", std::chrono::milliseconds(5000)));
  stream.close();

  // What the reply must be: the payload that the length announces, when all of it is there.
  std::uint32_t announced = 0;
  if (size >= 8) {
    for (int i = 0; i < 4; ++i) announced |= std::uint32_t{data[4 + i]} << (8 * i);
  }
  const bool complete = size >= 8 && announced <= size - 8;
  if (size >= 8 && announced > protocol::MAX_REPLY_PAYLOAD) {
    fuzz::check(!reply && reply.error().kind == base::ErrorKind::InvalidData,
                "the length cap holds");
  } else if (complete) {
    fuzz::check(reply.has_value() && reply->size() == announced &&
                    (announced == 0 || std::memcmp(reply->data(), data + 8, announced) == 0),
                "the announced payload comes back");
  } else {
    fuzz::check(!reply && reply.error().kind == base::ErrorKind::UnexpectedEof,
                "a short reply is an early end");
  }
  return 0;
}
