/*
 * Drives sr::request against a local TestNode that skips the handshake and replies as its
 * NodeBehaviour says. Each test checks the payload handed back, the request frame the node
 * recorded, or the error kind and message. Each exchange runs on its own Runtime, connects a
 * socket on the worker context and leaves the socket open for the caller. As the cases show, a
 * reply is a 4-byte header the client does not check, a 4-byte length and the payload. Reads that
 * stall or end early fail with TimedOut or UnexpectedEof, and refused input is never sent.
 */
#include "standalone_tools/connections/exchange.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/runtime.hpp"
#include "tests/support/test_node.hpp"

namespace {

namespace sr = standalone_tools::connections::sending_request;
using base::Bytes;
using base::Error;
using base::ErrorKind;
using platform::runtime::Runtime;
using test_support::NodeBehaviour;
using test_support::TestNode;
using namespace std::chrono_literals;

namespace protocol = standalone_tools::connections::protocol;
// Sent right after the one-byte command code, as the recorded frames show: code 1 gives {1, 0x12,
// 0x34, 0x00}.
constexpr protocol::RequestTag kTag{0x12, 0x34, 0x00};
// kLimit is the default time limit handed to request; kWait bounds how long a test waits for the
// node to report.
constexpr auto kLimit = 1000ms;
constexpr auto kWait = 5000ms;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// One exchange on a fresh connection to a node that skips the handshake.
std::expected<Bytes, base::Error> exchange(const TestNode& node, std::uint64_t code,
                                           std::string input,
                                           std::chrono::milliseconds limit = kLimit) {
  // A fresh two-worker runtime per call keeps one exchange's connection and timers apart from the
  // next.
  Runtime rt(2);
  return rt.block_on([&]() -> asio::awaitable<std::expected<Bytes, base::Error>> {
    asio::ip::tcp::socket stream(platform::runtime::current().worker_context());
    co_await stream.async_connect(node.endpoint(), asio::use_awaitable);
    auto result = co_await sr::request(stream, code, kTag, std::move(input), limit);
    // request must leave the stream open; the stream closes when it is destroyed as the coroutine
    // returns.
    EXPECT_TRUE(stream.is_open());  // the caller closes it
    co_return result;
  }());
}

// The header and payload are sent as given; skip_handshake lets request run on a bare connection.
NodeBehaviour node_replying(std::array<std::uint8_t, 4> header, Bytes payload) {
  NodeBehaviour behaviour;
  behaviour.skip_handshake = true;
  behaviour.header = header;
  behaviour.payload = std::move(payload);
  return behaviour;
}

TEST(Exchange, ReplyPayloadIsHandedBackUnchanged) {
  struct Case {
    std::array<std::uint8_t, 4> header;
    Bytes payload;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {}},
      {{0, 0, 0, 0}, bytes_of("pong")},
      {{0x12, 0x34, 0x00, 0xFF}, Bytes{0x00, 0xFF, 0x7F, 0x80}},
      {{1, 2, 3, 4}, Bytes(70000, 0xA5)},
  };
  for (const auto& c : cases) {
    TestNode node(node_replying(c.header, c.payload));
    auto result = exchange(node, 1, "ignored");
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(*result, c.payload);
    ASSERT_TRUE(node.wait_finished(1, kWait));
    // Command 1 sends no input bytes, so "ignored" does not appear in the frame.
    EXPECT_EQ(node.received()[0].frame, (Bytes{1, 0x12, 0x34, 0x00}));
  }
}

TEST(Exchange, LargestPayloadIsAccepted) {
  Bytes payload(protocol::MAX_REPLY_PAYLOAD);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  TestNode node(node_replying({}, payload));
  // The limit is raised for the largest payload the client accepts.
  auto result = exchange(node, 9, "+7", 5000ms);
  ASSERT_TRUE(result) << result.error().description();
  // Compared with == so that a failure report does not print both payloads in full.
  EXPECT_TRUE(*result == payload);
  ASSERT_TRUE(node.wait_finished(1, kWait));
  // Command 9 takes a number: "+7" arrives as 7 in four little-endian bytes after the tag.
  EXPECT_EQ(node.received()[0].frame, (Bytes{9, 0x12, 0x34, 0x00, 7, 0, 0, 0}));
}

TEST(Exchange, ReplyFailuresAndTheirErrors) {
  struct Case {
    std::string name;
    NodeBehaviour behaviour;
    base::ErrorKind kind;
    std::string message;  // empty: the system's own text
  };
  // Builds a reply with `payload` bytes of 0x5A, then lets the case change one setting.
  auto node = [](std::size_t payload, auto change) {
    NodeBehaviour behaviour = node_replying({}, Bytes(payload, 0x5A));
    change(behaviour);
    return behaviour;
  };
  // The node stops its reply after `at` bytes and then either holds the connection open, so the
  // client times out, or closes it, so the client sees an early end. Offsets 0, 2, 4, 6 and 11
  // fall before the header, inside it, after it, inside the length and inside the 10-byte payload.
  auto cut = [](std::size_t at, bool stall) {
    return [=](NodeBehaviour& b) {
      b.rpc_cut = at;
      b.stall_after_rpc_cut = stall;
    };
  };
  // 67108865 is one above the stated maximum and 0xFFFFFFFF is the largest 4-byte length. The node
  // sends no payload, so both are refused on the announced length alone.
  const Case cases[] = {
      {"too large", node(0, [](auto& b) { b.announced_length = 67108865; }),
       base::ErrorKind::InvalidData, "RPC reply payload too large: len=67108865 max=67108864"},
      {"largest length plus 2^32-1", node(0, [](auto& b) { b.announced_length = 0xFFFFFFFF; }),
       base::ErrorKind::InvalidData, "RPC reply payload too large: len=4294967295 max=67108864"},
      {"silent", node(10, cut(0, true)), base::ErrorKind::TimedOut,
       "Timed out waiting for RPC reply header"},
      {"half a header", node(10, cut(2, true)), base::ErrorKind::TimedOut,
       "Timed out waiting for RPC reply header"},
      {"header only", node(10, cut(4, true)), base::ErrorKind::TimedOut,
       "Timed out waiting for RPC reply length"},
      {"part of the length", node(10, cut(6, true)), base::ErrorKind::TimedOut,
       "Timed out waiting for RPC reply length"},
      {"part of the payload", node(10, cut(11, true)), base::ErrorKind::TimedOut,
       "Timed out waiting for RPC reply payload"},
      {"closed before the header", node(10, cut(0, false)), base::ErrorKind::UnexpectedEof, ""},
      {"closed after the header", node(10, cut(4, false)), base::ErrorKind::UnexpectedEof, ""},
      {"closed inside the payload", node(10, cut(11, false)), base::ErrorKind::UnexpectedEof, ""},
      // One limit covers the whole payload read, however it is cut up.
      {"payload slower than the limit",
       node(1000,
            [](auto& b) {
              // Ten pieces 200 ms apart take about two seconds, past the 1000 ms limit, though
              // each gap is shorter than the limit.
              b.payload_piece = 100;
              b.payload_piece_delay = 200ms;
            }),
       base::ErrorKind::TimedOut, "Timed out waiting for RPC reply payload"},
  };
  for (const auto& c : cases) {
    TestNode test_node(c.behaviour);
    auto result = exchange(test_node, 1, "");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().description();
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
}

TEST(Exchange, PayloadInPiecesWithinTheLimitIsAccepted) {
  NodeBehaviour behaviour = node_replying({}, Bytes(1000, 0x33));
  behaviour.payload_piece = 100;
  // Ten pieces 10 ms apart take about 100 ms, well inside the 2000 ms limit.
  behaviour.payload_piece_delay = 10ms;
  TestNode node(behaviour);
  auto result = exchange(node, 1, "", 2000ms);
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(*result, behaviour.payload);
}

// The payload buffer grows as bytes arrive; sizes at and around each step come back whole, and
// a payload cut short at a step is still an early end.
TEST(Exchange, PayloadsAcrossBufferGrowth) {
  // The sizes sit at and beside 64 KiB, 96 KiB, 256 KiB, 768 KiB and 3 MiB.
  const std::size_t sizes[] = {65535, 65536, 65537, 98304, 262144, 262145, 786433, 3145729};
  for (std::size_t size : sizes) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
    TestNode node(node_replying({}, payload));
    auto result = exchange(node, 1, "", 5000ms);
    ASSERT_TRUE(result) << size << ": " << result.error().description();
    EXPECT_TRUE(*result == payload) << size;
  }
  for (std::size_t at : {65536, 131072, 262144}) {
    NodeBehaviour behaviour = node_replying({}, Bytes(300000, 0x44));
    // The cut counts the 8 header and length bytes, so the node stops after exactly `at` of the
    // 300000 announced payload bytes.
    behaviour.rpc_cut = 8 + at;
    TestNode node(behaviour);
    auto result = exchange(node, 1, "", 5000ms);
    ASSERT_FALSE(result) << at;
    EXPECT_EQ(result.error().kind, base::ErrorKind::UnexpectedEof) << at;
  }
}

TEST(Exchange, RefusedInputWritesNothing) {
  struct Case {
    std::uint64_t code;
    std::string input;
    std::string message;
  };
  // Input is checked before any write. A 63-character hash has an odd number of digits, an empty
  // hash decodes to none of the required 32 bytes, and codes 0 and 41 are not supported commands.
  const Case cases[] = {
      {protocol::CONTRACT_BY_HASH, std::string(63, 'a'),
       "Invalid contract hash: Odd number of digits"},
      {protocol::CONTRACT_BY_HASH, "", "Contract hash must decode to 32 bytes"},
      {0, "", "Unsupported standalone RPC command: 0"},
      {41, "", "Unsupported standalone RPC command: 41"},
  };
  for (const auto& c : cases) {
    TestNode node(node_replying({}, bytes_of("never asked")));
    auto result = exchange(node, c.code, c.input);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().kind, base::ErrorKind::InvalidInput);
    EXPECT_EQ(result.error().message, c.message);
    // The client closes without sending: the node saw an empty frame.
    ASSERT_TRUE(node.wait_finished(1, kWait));
    EXPECT_TRUE(node.received()[0].frame.empty());
  }
}

}  // namespace
