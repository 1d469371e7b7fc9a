/*
 * Drives the standalone handshake client against a scripted TestNode and checks both sides: what
 * the client returns and what the node recorded. Most tests go through attempt, which runs
 * connect_and_handshake on a fresh two-thread runtime with the shared client wallet.
 * GreetingAloneSendsNoFrame and FailedWriteIsReportedAndTheReadDecides instead call greet and
 * perform_handshake on a socket they open themselves. Every connecting test first creates a
 * SettingsFile, because the request's endpoint field comes from the public IP in settings.
 * NodeBehaviour flags choose how the node misbehaves, and a session's record is read only after
 * wait_finished reports it done.
 */
#include "standalone_tools/connections/handshake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "platform/runtime.hpp"
#include "tests/support/settings_file.hpp"
#include "tests/support/test_node.hpp"

namespace {

namespace hs = standalone_tools::connections::handshake;
namespace protocol = standalone_tools::connections::protocol;
using base::Bytes;
using base::Error;
using base::ErrorKind;
using platform::runtime::Runtime;
using test_support::NodeBehaviour;
using test_support::SettingsFile;
using test_support::TestNode;
using namespace std::chrono_literals;

// Three tag bytes that follow the code byte in every frame; the frame helper and the node's
// recorded frame must agree on them.
constexpr protocol::RequestTag kTag{0xAB, 0xCD, 0x00};
constexpr auto kByHash = protocol::CONTRACT_BY_HASH;
// Pins the protocol codes and the fixed request and reply sizes that the cases count in; for
// example, a reply cut at 1565 bytes is one byte short of the 1566 expected.
static_assert(protocol::BROADCAST == 8 && protocol::CONTRACT_BY_HASH == 33 &&
              protocol::CONTRACT_BY_ADDRESS == 37);
static_assert(protocol::handshake_request::SIZE == 1588 && protocol::handshake_reply::SIZE == 1566);
// Recognised only as a whole after trimming: the same text plus one dot is treated as part of a
// short reply, not as a refusal.
const std::string kManagerRefusal =
    "The connection is already in the connection manager Please wait 10 minutes and try again";
// Handshake limit for most attempts; OneLimitCoversTheWholeReply times whole replies against it.
constexpr auto kLimit = 1000ms;
// How long to wait for the node to end a session before reading what it recorded.
constexpr auto kWait = 5000ms;
const std::string kHash = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The short address of the client's key (b24b...a0cd.qxtv) in byte form.
constexpr std::string_view kClientShortBytes = "b24b2471885b15f4bab3c4ff642e43f73793a0cd2e02";

// Built once per test program and shared, so every test signs with the same key and can compare
// the node's recorded client address with address_bytes.
const test_support::ClientWallet& client() {
  static const auto wallet = test_support::make_client_wallet();
  return wallet;
}

// Blocks until connect, handshake and request are all done, returning the node's payload or the
// first error. The wallet is handed over ready, so no wallet file is read; long_address can be
// replaced to send a malformed own address.
std::expected<Bytes, base::Error> attempt(const TestNode& node, std::uint64_t code,
                                          std::string input,
                                          std::string long_address = client().long_address,
                                          std::chrono::milliseconds limit = kLimit) {
  // A fresh runtime per attempt keeps each call's I/O apart; block_on drives the coroutine to
  // completion on it.
  Runtime rt(2);
  return rt.block_on(hs::connect_and_handshake(
      node.endpoint(), std::move(input),
      hs::WalletSource::ReadyWallet{std::move(long_address),
                                    base::SecretText(client().private_key)},
      code, kTag, limit));
}

// The request frame the node should receive: the code's low byte, the three tag bytes, then the
// payload. For kByHash and kHash that is 1 + 3 + 32 = 36 bytes.
Bytes frame(std::uint64_t code, const Bytes& payload) {
  Bytes out(4 + payload.size());
  out[0] = static_cast<std::uint8_t>(code);
  std::copy(kTag.begin(), kTag.end(), out.begin() + 1);
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

TEST(Handshake, AnsweredRequestCarriesTheSignedGreetingAndTheFrame) {
  // The short address byte form of the client's key: digest bytes, ".", network byte.
  const Bytes short_bytes = *base::hex::decode(kClientShortBytes);
  struct Case {
    std::uint64_t code;
    std::string input;
    Bytes expected_frame;
  };
  // By hash, the 64 hex digits go out as their 32 bytes; by address, the long address is sent in
  // its short-address byte form.
  const Case cases[] = {
      {kByHash, kHash, frame(kByHash, *base::hex::decode(kHash))},
      {protocol::CONTRACT_BY_ADDRESS, client().long_address,
       frame(protocol::CONTRACT_BY_ADDRESS, short_bytes)},
  };
  SettingsFile settings;
  for (const auto& c : cases) {
    NodeBehaviour behaviour;
    // Four header bytes come before the payload in the node's reply, and the result must hold the
    // payload alone.
    behaviour.header = {1, 2, 3, 4};
    behaviour.payload = bytes_of("{\"contract\":\"found\"}");
    TestNode node(behaviour);
    // Taken before the attempt so that the client's timestamp can be bounded from both sides.
    const auto before = std::chrono::system_clock::now();
    auto result = attempt(node, c.code, c.input);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(*result, behaviour.payload);

    // The node records a session only once it ends, so its record is read after this wait.
    ASSERT_TRUE(node.wait_finished(1, kWait));
    const auto received = node.received();
    ASSERT_EQ(received.size(), 1u);
    const auto& got = received[0];
    // The full request size; a shorter request means a field was left out, as in
    // MalformedOwnAddressLeavesItsFieldEmpty.
    ASSERT_EQ(got.handshake_request.size(), 1588u);
    // Every request starts with these two fixed bytes.
    EXPECT_EQ(got.handshake_request[0], 0xA1);
    EXPECT_EQ(got.handshake_request[1], 0xC3);
    EXPECT_TRUE(got.client_signature_valid);
    EXPECT_EQ(got.client_address(), client().address_bytes);
    // 18 bytes: twelve zeros, four IPv4 bytes, then a two-byte port of zero.
    // PublicIpDecidesTheEndpointField expects the same bytes for 203.0.113.7.
    const Bytes endpoint{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCB, 0x00, 0x71, 0x07, 0, 0};
    EXPECT_EQ(got.endpoint(), endpoint);
    // Whole seconds since the epoch, cut to 32 bits, the form the recorded timestamp is compared
    // in.
    const auto seconds = [](auto t) {
      return static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
    };
    EXPECT_GE(got.timestamp(), seconds(before));
    EXPECT_LE(got.timestamp(), seconds(std::chrono::system_clock::now()));
    // The frame follows the handshake on the same connection and must match byte for byte.
    EXPECT_EQ(got.frame, c.expected_frame) << c.code;
  }
}

TEST(Handshake, NodeFailuresEndTheAttemptWithTheirError) {
  const std::string manager = kManagerRefusal;
  // Each case starts from a node that would answer with a payload and applies one change, so it
  // differs from a working node in one behaviour only.
  auto with = [](auto change) {
    NodeBehaviour behaviour;
    behaviour.payload = bytes_of("unused");
    change(behaviour);
    return behaviour;
  };
  struct Case {
    std::string name;
    NodeBehaviour behaviour;
    base::ErrorKind kind;
    std::string message;
    bool request_sent = true;
  };
  // Bytes that are not a recognised refusal count toward the 1566-byte reply, and the message
  // gives how many arrived before the close: "Error: busy" is 11 bytes.
  const std::string incomplete = "Incomplete handshake response: received ";
  const Case cases[] = {
      {"close at once", with([](auto& b) { b.close_at_once = true; }),
       base::ErrorKind::UnexpectedEof, "Peer closed handshake without sending a response"},
      {"error text", with([](auto& b) { b.refusal = "error: too many connections\r\n"; }),
       base::ErrorKind::Other, "error: too many connections"},
      {"manager text", with([&](auto& b) { b.refusal = manager + "\n" + std::string(5, '\0'); }),
       base::ErrorKind::Other, manager},
      {"refusal prefix is case-sensitive", with([](auto& b) { b.refusal = "Error: busy"; }),
       base::ErrorKind::UnexpectedEof, incomplete + "11 of 1566 bytes"},
      {"manager text not exact", with([&](auto& b) { b.refusal = manager + "."; }),
       base::ErrorKind::UnexpectedEof, incomplete + "89 of 1566 bytes"},
      {"close after 1000 bytes", with([](auto& b) { b.reply_cut = 1000; }),
       base::ErrorKind::UnexpectedEof, incomplete + "1000 of 1566 bytes"},
      {"close after 1565 bytes", with([](auto& b) { b.reply_cut = 1565; }),
       base::ErrorKind::UnexpectedEof, incomplete + "1565 of 1566 bytes"},
      {"stall after 1000 bytes", with([](auto& b) {
         // A cut followed by a stall keeps the connection open, so the limit ends the read with
         // TimedOut instead of UnexpectedEof.
         b.reply_cut = 1000;
         b.stall_after_cut = true;
       }),
       base::ErrorKind::TimedOut, "Timed out waiting for handshake response"},
      {"stall before any byte", with([](auto& b) {
         // Even when no reply byte arrives at all, the read still ends at the limit.
         b.reply_cut = 0;
         b.stall_after_cut = true;
       }),
       base::ErrorKind::TimedOut, "Timed out waiting for handshake response"},
      {"network byte 0", with([](auto& b) { b.network_byte = 0; }), base::ErrorKind::InvalidData,
       "Handshake returned an invalid wallet address"},
      {"network byte 3 before the greeting test", with([](auto& b) {
         // The node's address is checked before the greeting: network byte 3 gives the address
         // error although the greeting is also wrong.
         b.network_byte = 3;
         b.wrong_greeting = true;
       }),
       base::ErrorKind::InvalidData, "Handshake returned an invalid wallet address"},
      {"wrong greeting", with([](auto& b) { b.wrong_greeting = true; }), base::ErrorKind::Other,
       "Handshake failed: Invalid response"},
      {"bad node signature", with([](auto& b) { b.bad_signature = true; }), base::ErrorKind::Other,
       "Handshake failed: Invalid response"},
      {"oversized RPC reply", with([](auto& b) { b.announced_length = 67108865; }),
       base::ErrorKind::InvalidData, "RPC reply payload too large: len=67108865 max=67108864"},
      {"RPC reply stalls after the header", with([](auto& b) {
         // The reply stops after 4 bytes while the connection stays open, so reading the reply
         // length times out.
         b.rpc_cut = 4;
         b.stall_after_rpc_cut = true;
       }),
       base::ErrorKind::TimedOut, "Timed out waiting for RPC reply length"},
  };
  SettingsFile settings;
  for (const auto& c : cases) {
    TestNode node(c.behaviour);
    // Every case sends the same valid by-hash request, so only the node's behaviour differs
    // between cases.
    auto result = attempt(node, kByHash, kHash);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().description();
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
}

TEST(Handshake, GreetingAloneSendsNoFrame) {
  SettingsFile settings;
  for (bool wrong_greeting : {false, true}) {
    NodeBehaviour behaviour;
    behaviour.wrong_greeting = wrong_greeting;
    TestNode node(behaviour);
    Runtime rt(2);
    // Runs greet alone on a raw socket, with nothing sent after it, to show that the greeting step
    // writes no frame.
    auto result = rt.block_on([&]() -> asio::awaitable<std::expected<void, base::Error>> {
      asio::ip::tcp::socket stream(platform::runtime::current().worker_context());
      co_await stream.async_connect(node.endpoint(), asio::use_awaitable);
      const auto signer = wallets::WalletSigner::from_texts(client().long_address,
                                                            base::SecretText(client().private_key));
      auto greeted = co_await hs::greet(stream, signer, kLimit);
      // Closing the socket ends the node's session so that wait_finished can return.
      stream.close();
      co_return greeted;
    }());
    // greet succeeds exactly when the node's greeting is right, and the node checks the client's
    // signature in both cases.
    EXPECT_EQ(result.has_value(), !wrong_greeting);
    if (wrong_greeting) {
      EXPECT_EQ(result.error().message, "Handshake failed: Invalid response");
    }
    ASSERT_TRUE(node.wait_finished(1, kWait));
    const auto received = node.received();
    EXPECT_TRUE(received[0].client_signature_valid);
    EXPECT_TRUE(received[0].frame.empty());
  }
}

TEST(Handshake, NodeKeyOfEitherNetworkIsAccepted) {
  SettingsFile settings;
  // Network bytes 1 and 2 are both accepted; the failure cases show 0 and 3 refused.
  for (std::uint8_t network_byte : {1, 2}) {
    NodeBehaviour behaviour;
    behaviour.network_byte = network_byte;
    behaviour.payload = bytes_of("ok");
    TestNode node(behaviour);
    auto result = attempt(node, kByHash, kHash);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(*result, bytes_of("ok"));
  }
}

TEST(Handshake, OneLimitCoversTheWholeReply) {
  struct Case {
    std::string name;
    std::size_t piece;
    std::chrono::milliseconds delay;
    bool answered;
  };
  // Every gap is far below the 1 s limit; only the whole reply's time decides.
  const Case cases[] = {
      {"6 pieces within the limit", 300, 100ms, true},
      {"a byte at a time, past the limit", 1, 20ms, false},
      {"9 pieces, past the limit", 180, 150ms, false},
  };
  SettingsFile settings;
  for (const auto& c : cases) {
    NodeBehaviour behaviour;
    // The 1566-byte reply arrives in pieces with this delay between them. 300-byte pieces make 6
    // pieces and at most about 0.6 s of gaps; 180-byte pieces make 9 and at least 1.2 s; single
    // bytes at 20 ms need about 31 s.
    behaviour.reply_piece = c.piece;
    behaviour.reply_piece_delay = c.delay;
    behaviour.payload = bytes_of("slow but steady");
    TestNode node(behaviour);
    auto result = attempt(node, kByHash, kHash);
    if (c.answered) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().description();
      EXPECT_EQ(*result, behaviour.payload) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind, base::ErrorKind::TimedOut) << c.name;
      // The whole reply shares one deadline, so a slow but steady reply still ends with the
      // handshake timeout.
      EXPECT_EQ(result.error().message, "Timed out waiting for handshake response") << c.name;
    }
  }
}

TEST(Handshake, BytesBeyondTheReplyStartTheRpcReply) {
  SettingsFile settings;
  NodeBehaviour behaviour;
  // The node sends the RPC reply right behind the handshake reply. Bytes read past the first 1566
  // must become the start of the RPC reply and must not be dropped.
  behaviour.rpc_reply_early = true;
  // A header unlike the other tests' header; the result must still be the payload alone.
  behaviour.header = {0xFF, 0xFF, 0xFF, 0xFF};
  behaviour.payload = bytes_of("sent along with the handshake");
  TestNode node(behaviour);
  auto result = attempt(node, kByHash, kHash);
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(*result, behaviour.payload);
  ASSERT_TRUE(node.wait_finished(1, kWait));
  EXPECT_EQ(node.received()[0].frame, frame(kByHash, *base::hex::decode(kHash)));
}

TEST(Handshake, RefusedInputCostsAHandshakeAndSendsNoFrame) {
  SettingsFile settings;
  TestNode node;
  // An invalid hash is refused only after the handshake, so the node still gets the full 1588-byte
  // request but no frame.
  auto result = attempt(node, kByHash, "zz");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, base::ErrorKind::InvalidInput);
  EXPECT_EQ(result.error().message, "Invalid contract hash: Invalid character 'z' at position 0");
  ASSERT_TRUE(node.wait_finished(1, kWait));
  EXPECT_EQ(node.received()[0].handshake_request.size(), 1588u);
  EXPECT_TRUE(node.received()[0].frame.empty());
}

TEST(Handshake, PublicIpDecidesTheEndpointField) {
  struct Case {
    std::string public_ip;
    std::optional<Bytes> endpoint;  // nothing: "Invalid IP address" before anything is sent
  };
  const Bytes documentation{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCB, 0x00, 0x71, 0x07, 0, 0};
  const Case cases[] = {
      {"203.0.113.7", documentation},
      {"203.0.113.7:9000", documentation},
      {"198.51.100.250", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 198, 51, 100, 250, 0, 0}},
      {"node.example", std::nullopt},
      {"2001:db8::1", std::nullopt},
      {"[2001:db8::1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case writes its own settings holding the public IP under test.
    SettingsFile settings(c.public_ip);
    TestNode node;
    // Code 1 with empty input sends a bare four-byte frame, so only the endpoint field decides the
    // outcome.
    auto result = attempt(node, 1, "");
    ASSERT_TRUE(node.wait_finished(1, kWait)) << c.public_ip;
    const auto received = node.received();
    if (c.endpoint) {
      ASSERT_TRUE(result) << c.public_ip << ": " << result.error().description();
      EXPECT_EQ(received[0].endpoint(), *c.endpoint) << c.public_ip;
    } else {
      ASSERT_FALSE(result) << c.public_ip;
      EXPECT_EQ(result.error().kind, base::ErrorKind::Other);
      EXPECT_EQ(result.error().message, "Invalid IP address") << c.public_ip;
      // The connection is made, but nothing is written: the IP is turned into bytes before the
      // request is sent.
      EXPECT_TRUE(received[0].handshake_request.empty()) << c.public_ip;
    }
  }
}

TEST(Handshake, MalformedOwnAddressLeavesItsFieldEmpty) {
  SettingsFile settings;
  NodeBehaviour behaviour;
  behaviour.payload = bytes_of("answered anyway");
  TestNode node(behaviour);
  // The node waits for more of the short request before it answers.
  auto result = attempt(node, 1, "", "QXTVnot-an-address", 5000ms);
  ASSERT_TRUE(result) << result.error().description();
  ASSERT_TRUE(node.wait_finished(1, kWait));
  const auto received = node.received();
  const auto& got = received[0];
  // 690 bytes, 898 short of the full 1588: the own-address field is left out when the long address
  // does not parse, and the signature then fails the node's check.
  EXPECT_EQ(got.handshake_request.size(), 690u);
  EXPECT_FALSE(got.client_signature_valid);
}

TEST(Handshake, FailedWriteIsReportedAndTheReadDecides) {
  SettingsFile settings;
  NodeBehaviour behaviour;
  // The node resets the connection as soon as it is accepted, so writing the request fails.
  behaviour.reset_at_once = true;
  TestNode node(behaviour);
  Runtime rt(2);
  // The write failure is printed to stderr, which is captured here to check its form.
  testing::internal::CaptureStderr();
  auto result = rt.block_on([&]() -> asio::awaitable<std::expected<Bytes, base::Error>> {
    // A blocking connect completes before the node resets, which an awaited
    // one may not.
    asio::ip::tcp::socket stream(platform::runtime::current().worker_context());
    stream.connect(node.endpoint());
    // The reset has arrived before the request is written.
    node.wait_finished(1, kWait);
    base::SecretText private_key(client().private_key);
    // perform_handshake takes over the already connected stream, skipping the connect and wallet
    // steps of connect_and_handshake.
    co_return co_await hs::perform_handshake(std::move(stream), kHash, client().long_address,
                                             std::move(private_key), kByHash, kTag, kLimit);
  }());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  // The returned error comes from the read that follows the failed write; a reset may show as end
  // of stream or as an OS error.
  EXPECT_TRUE(result.error().kind == base::ErrorKind::UnexpectedEof ||
              result.error().kind == base::ErrorKind::Os)
      << result.error().description();
  EXPECT_TRUE(err.starts_with("Error writing to stream: ")) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
}

TEST(EndpointBytes, AddressAndPortOrTheirErrors) {
  struct Case {
    std::string text;
    std::optional<Bytes> bytes;
    std::string error;
  };
  // ::1 as 16 bytes: fifteen zeros and a final 1.
  Bytes v6(16, 0);
  v6[15] = 1;
  Bytes v6_port = v6;
  // Ports are written low byte first: 80 gives 0x50, 0x00, and 258 = 0x0102 gives 2, 1 in the case
  // below.
  v6_port.insert(v6_port.end(), {0x50, 0x00});
  v6.insert(v6.end(), {0, 0});
  // The text must hold a colon and is split at the last one. Brackets around the address are
  // optional, and the port is decimal 0 to 65535 with an optional plus sign. An IPv4 address fills
  // the last four of the 16 address bytes.
  const Case cases[] = {
      {"203.0.113.7:0", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 203, 0, 113, 7, 0, 0}, ""},
      {"10.0.0.1:+258", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1, 2, 1}, ""},
      {"[::1]:0", v6, ""},
      {"[::1]:80", v6_port, ""},
      {"::1:80", v6_port, ""},  // split at the last colon: "::1" and "80"
      {"203.0.113.7", std::nullopt, "Invalid format"},
      {"", std::nullopt, "Invalid format"},
      {":0", std::nullopt, "Invalid IP address"},
      {"host:0", std::nullopt, "Invalid IP address"},
      {"[203.0.113.7]:0", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 203, 0, 113, 7, 0, 0}, ""},
      {"203.0.113.7:65536", std::nullopt, "Invalid port"},
      {"203.0.113.7:", std::nullopt, "Invalid port"},
      {"203.0.113.7:-1", std::nullopt, "Invalid port"},
  };
  for (const auto& c : cases) {
    auto result = hs::endpoint_bytes(c.text);
    if (c.bytes) {
      ASSERT_TRUE(result) << c.text << ": " << result.error().message;
      EXPECT_EQ(*result, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().kind, base::ErrorKind::Other);
      EXPECT_EQ(result.error().message, c.error) << c.text;
    }
  }
}

TEST(RefusalText, TrimmedRefusalsOnly) {
  const std::string manager = kManagerRefusal;
  struct Case {
    std::string received;
    std::optional<std::string> refusal;
  };
  // A refusal is received text that is valid UTF-8 and, once white space and NULs are trimmed from
  // both ends, either starts with lower-case "error:" or equals the manager text exactly. Text
  // before the prefix, a capital E, or a missing colon all give no refusal.
  const Case cases[] = {
      {"error: busy\n", "error: busy"},
      {std::string("\0\0 error:x \0", 12), "error:x"},
      {"\u00a0error: wide\u2003", "error: wide"},
      {manager, manager},
      {manager + "\n" + std::string(3, '\0'), manager},
      {"  " + manager + "\t", manager},
      {"Error: busy", std::nullopt},
      {"error", std::nullopt},
      {manager.substr(1), std::nullopt},
      {"", std::nullopt},
      {std::string(4, '\0'), std::nullopt},
      {"error: \xff", std::nullopt},  // not UTF-8: no refusal
      {"x error: busy", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hs::refusal_text(base::as_bytes(c.received)), c.refusal) << c.received;
  }
}

}  // namespace
