/*
 * Runs the node side of the protocol on its own thread. An io_context accepts on [::1], adds an
 * empty ReceivedConnection for each socket and spawns serve with that index. serve follows the
 * NodeBehaviour for the index: it reads and verifies the handshake request, writes the signed
 * reply, reads one request frame sized by its code, writes the scripted RPC reply, then
 * half-closes and drains. Each result goes through record under mutex_ and wakes changed_, which
 * wait_finished and received read from the caller's thread.
 */
#include "tests/support/test_node.hpp"

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/socket_base.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <stdexcept>
#include <tuple>

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"

namespace test_support {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Completions come back as (error_code, values) tuples instead of exceptions, so every coroutine
// checks ec itself.
constexpr auto as_values = asio::experimental::as_tuple(asio::use_awaitable);

// The node's side of the protocol, written out here rather than taken from the
// client, so that a mistake on one side does not hide in both.
// Greetings: client "a1c3", node "b2d4"; each side signs the Skein-256 digest
// of its greeting's 4 characters.
constexpr std::array<std::uint8_t, 2> kNodeGreeting{0xB2, 0xD4};
// Both digests are kept as hex and decoded by digest on each use; the client signs the first and
// the node signs the second.
constexpr std::string_view kClientGreetingDigest =
    "db47356ab9febf4a4b1c833087929ccd56f98e46f0e776248cd8faea769627f3";
constexpr std::string_view kNodeGreetingDigest =
    "f359f67085d014bacae440511e83abaae49e0e5824e993b17e6b2417f3a5d84b";
// Handshake request: greeting 0+2, signature 2+666, address 668+898 (network
// byte, key), timestamp 1566+4, endpoint 1570+18.
constexpr std::size_t kSignatureAt = 2;
constexpr std::size_t kSignatureSize = 666;
constexpr std::size_t kAddressAt = 668;
constexpr std::size_t kAddressSize = 898;
constexpr std::size_t kTimestampAt = 1566;
constexpr std::size_t kEndpointAt = 1570;
// Each offset is the one before plus its size: 2+666=668, 668+898=1566, 1566+4=1570, and
// 1570+18=1588.
constexpr std::size_t kRequestSize = 1588;
constexpr std::uint8_t kTestNetwork = 2;
constexpr std::uint8_t kNodeSeed = 0x4E;
constexpr auto kQuiet = 300ms;  // a sender that stays silent this long has finished

// The result is dereferenced without a check, so only the well-formed constants above may be
// passed in.
base::Bytes digest(std::string_view hex) {
  return *base::hex::decode(hex);
}

// The seed is seed_byte repeated over all kSeedSize bytes.
fndsa::KeyPair key_pair(std::uint8_t seed_byte) {
  std::array<std::uint8_t, fndsa::kSeedSize> seed;
  seed.fill(seed_byte);
  return fndsa::generate_key_pair(seed);
}

base::Bytes slice(const base::Bytes& bytes, std::size_t from, std::size_t count) {
  // A range past the end gives an empty result. For example, a 1000-byte request makes
  // client_address empty, because it needs 668+898=1566 bytes.
  if (bytes.size() < from + count) return {};
  return base::Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

// Little-endian: 0x01020304 is appended as 04 03 02 01.
void append_le32(base::Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The payload size of a request frame by its code; nothing for the codes whose
// size only the content tells (broadcast, wallet registration) and for unknown
// codes.
std::optional<std::size_t> payload_size(std::uint8_t code) {
  switch (code) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 13:
    case 15:
    case 18:
    case 31:
    case 32:
      return 0;
    case 9:
    case 12:
      return 4;
    case 10:
    case 17:
    case 33:
      return 32;
    case 14:
      return 666;
    case 16:
    case 23:
    case 37:
    case 40:
      return 22;
    case 26:
    case 27:
      return 682;
    case 35:
      return 15;
    case 36:
      return 19;
    // serve reads the payload of these codes until the sender goes quiet.
    default:
      return std::nullopt;
  }
}

asio::awaitable<void> pause(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  // Through as_values a cancelled wait ends quietly instead of throwing.
  co_await timer.async_wait(as_values);
}

// Appends what arrives to out until limit bytes are there, the sender stays
// quiet after its first byte, or the stream ends.
asio::awaitable<void> read_until_quiet(tcp::socket& socket, base::Bytes& out, std::size_t limit) {
  using namespace asio::experimental::awaitable_operators;
  std::array<std::uint8_t, 4096> chunk{};
  const std::size_t start = out.size();
  // The first read waits with no time limit. Every later read races a 300 ms timer through the ||
  // operator. For example, if 1000 of 1588 bytes arrive and then nothing more, it returns holding
  // 1000 bytes about 300 ms later.
  while (out.size() < limit) {
    const std::size_t want = std::min(chunk.size(), limit - out.size());
    std::error_code ec;
    std::size_t count = 0;
    if (out.size() == start) {
      std::tie(ec, count) =
          co_await socket.async_read_some(asio::buffer(chunk.data(), want), as_values);
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, kQuiet);
      auto outcome =
          co_await (socket.async_read_some(asio::buffer(chunk.data(), want), as_values) ||
                    timer.async_wait(as_values));
      // Index 1 means the timer finished first; the pending read is cancelled by the operator.
      if (outcome.index() == 1) co_return;
      std::tie(ec, count) = std::get<0>(outcome);
    }
    // Any error, including end of stream, ends reading and keeps what was already appended.
    if (ec) co_return;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
  }
}

asio::awaitable<bool> read_exactly(tcp::socket& socket, base::Bytes& out, std::size_t count) {
  const std::size_t start = out.size();
  out.resize(start + count);
  auto [ec, got] =
      co_await asio::async_read(socket, asio::buffer(out.data() + start, count), as_values);
  // Trims to what actually arrived, so a partial read stays in out; the result is true only when
  // all count bytes came in.
  out.resize(start + got);
  co_return !ec;
}

// Until the client closes its side (or the node stops): the node never closes
// with unread data, which would turn its end into a reset.
asio::awaitable<void> drain(tcp::socket& socket) {
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    auto [ec, count] = co_await socket.async_read_some(asio::buffer(chunk), as_values);
    if (ec) co_return;
  }
}

asio::awaitable<void> finish(tcp::socket& socket) {
  std::error_code ignored;
  // Sending FIN first lets the client see end of stream while the node keeps reading until the
  // client closes.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_await drain(socket);
  socket.close(ignored);
}

asio::awaitable<bool> write_in_pieces(tcp::socket& socket, base::ByteView bytes, std::size_t piece,
                                      std::chrono::milliseconds delay) {
  // A piece of 0 means one write. The delay only comes between pieces: 10 bytes in pieces of 4 go
  // as 4, pause, 4, pause, 2.
  if (piece == 0) piece = bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (at != 0 && delay.count() > 0) co_await pause(delay);
    const std::size_t count = std::min(piece, bytes.size() - at);
    auto [ec, written] =
        co_await asio::async_write(socket, asio::buffer(bytes.data() + at, count), as_values);
    if (ec) co_return false;
  }
  co_return true;
}

}  // namespace

base::Bytes ReceivedConnection::client_address() const {
  return slice(handshake_request, kAddressAt, kAddressSize);
}

std::uint32_t ReceivedConnection::timestamp() const {
  const auto bytes = slice(handshake_request, kTimestampAt, 4);
  // A short request reads as 0, the same as a real timestamp of 0.
  if (bytes.empty()) return 0;
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

base::Bytes ReceivedConnection::endpoint() const {
  return slice(handshake_request, kEndpointAt, kRequestSize - kEndpointAt);
}

ClientWallet make_client_wallet(std::uint8_t seed) {
  const auto keys = key_pair(seed);
  ClientWallet wallet;
  // All 898 bytes are filled with the network byte first, so byte 0 keeps it and the key copy
  // overwrites the rest.
  wallet.address_bytes.assign(kAddressSize, kTestNetwork);
  std::copy(keys.verifying_key.begin(), keys.verifying_key.end(), wallet.address_bytes.begin() + 1);
  // The long address: the ticker, then each key byte XORed with the network byte.
  base::Bytes masked(keys.verifying_key.begin(), keys.verifying_key.end());
  for (auto& byte : masked) byte ^= kTestNetwork;
  wallet.long_address = "QXTV" + base::hex::encode(masked);
  wallet.private_key = base::hex::encode(keys.signing_key);
  return wallet;
}

// With no per-connection list, every connection follows behaviour.
TestNode::TestNode(NodeBehaviour behaviour) : TestNode({}, std::move(behaviour)) {}

TestNode::TestNode(std::vector<NodeBehaviour> per_connection, NodeBehaviour otherwise)
    : per_connection_(std::move(per_connection)), otherwise_(std::move(otherwise)) {
  // Static, so the key pair is made once per process and every TestNode signs with the same key.
  static const fndsa::KeyPair keys = key_pair(kNodeSeed);
  signing_key_.assign(keys.signing_key.begin(), keys.signing_key.end());
  verifying_key_.assign(keys.verifying_key.begin(), keys.verifying_key.end());
  // Runs last, because the io thread may begin serving as soon as it starts.
  start();
}

void TestNode::start() {
  // Port 0 lets the system choose a free port, which is read back on the next line.
  acceptor_.emplace(io_, tcp::endpoint(asio::ip::make_address("::1"), 0));
  port_ = acceptor_->local_endpoint().port();
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TestNode::~TestNode() {
  // Stopping makes run return in the thread so join can finish; coroutines still suspended are
  // destroyed along with io_.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

asio::ip::tcp::endpoint TestNode::endpoint() const {
  return {asio::ip::make_address("::1"), port_};
}

std::string TestNode::address_text() const {
  return "[::1]:" + std::to_string(port_);
}

std::size_t TestNode::connections() const {
  std::lock_guard lock(mutex_);
  // Counts accepted connections, finished or not.
  return received_.size();
}

std::vector<ReceivedConnection> TestNode::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool TestNode::wait_finished(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate recounts finished entries on every wakeup, which covers spurious wakeups and
  // several connections finishing together.
  return changed_.wait_for(lock, limit, [&] {
    std::size_t finished = 0;
    for (const auto& connection : received_) finished += connection.finished ? 1 : 0;
    return finished >= count;
  });
}

const NodeBehaviour& TestNode::behaviour_for(std::size_t index) const {
  // The reference stays valid because neither vector changes after construction.
  return index < per_connection_.size() ? per_connection_[index] : otherwise_;
}

void TestNode::record(std::size_t index, const std::function<void(ReceivedConnection&)>& update) {
  {
    std::lock_guard lock(mutex_);
    update(received_.at(index));
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  changed_.notify_all();
}

base::Bytes TestNode::handshake_reply(const NodeBehaviour& behaviour) const {
  base::Bytes reply(kNodeGreeting.begin(), kNodeGreeting.end());
  // Flips the low bit of the second greeting byte.
  if (behaviour.wrong_greeting) reply[1] ^= 0x01;
  const auto key = fndsa::SigningKey::decode(signing_key_);
  if (!key) throw std::runtime_error("test node key");
  auto signature = key->sign(digest(kNodeGreetingDigest));
  // The signature is damaged after signing, so its length stays the same and only verification
  // fails.
  if (behaviour.bad_signature) signature[300] ^= 0x01;
  reply.insert(reply.end(), signature.begin(), signature.end());
  reply.push_back(behaviour.network_byte);
  reply.insert(reply.end(), verifying_key_.begin(), verifying_key_.end());
  return reply;
}

asio::awaitable<void> TestNode::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_->async_accept(as_values);
    // An error, such as the acceptor closing at shutdown, ends accepting.
    if (ec) co_return;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // The index is taken under the lock and equals the entry's position, so the i-th accepted
      // connection gets per_connection[i].
      index = received_.size();
      received_.emplace_back();
    }
    changed_.notify_all();
    asio::co_spawn(io_, serve(std::move(socket), index), asio::detached);
  }
}

asio::awaitable<void> TestNode::serve(tcp::socket socket, std::size_t index) {
  const NodeBehaviour& behaviour = behaviour_for(index);
  auto done = [&] { record(index, [](ReceivedConnection& c) { c.finished = true; }); };
  std::error_code ignored;

  // These checks run in order, so reset_at_once wins when both it and close_at_once are set.
  if (behaviour.reset_at_once) {
    // A linger of zero makes close send a reset instead of a FIN.
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    done();
    co_return;
  }
  if (behaviour.close_at_once) {
    co_await finish(socket);
    done();
    co_return;
  }

  if (!behaviour.skip_handshake) {
    base::Bytes request;
    co_await read_until_quiet(socket, request, kRequestSize);
    bool valid = false;
    // Only a request of full size is verified; a shorter one is recorded as invalid.
    if (request.size() == kRequestSize) {
      // The key that the request carries, behind its network byte.
      const base::ByteView bytes(request);
      // Checks the request's signature with the key it carries, over the fixed digest of the
      // client greeting.
      valid =
          fndsa::verify(bytes.subspan(kAddressAt + 1, kAddressSize - 1),
                        digest(kClientGreetingDigest), bytes.subspan(kSignatureAt, kSignatureSize));
    }
    // Recorded before any reply, so the request is kept even if the client leaves right after.
    record(index, [&](ReceivedConnection& c) {
      c.handshake_request = request;
      c.client_signature_valid = valid;
    });

    if (behaviour.refusal) {
      co_await write_in_pieces(socket, base::as_bytes(*behaviour.refusal), 0, {});
      co_await finish(socket);
      done();
      co_return;
    }
  }

  // Built before the handshake reply, because rpc_reply_early appends it to that write. The layout
  // is a 4-byte header, a little-endian length and the payload; announced_length changes only the
  // length field.
  base::Bytes rpc_reply(behaviour.header.begin(), behaviour.header.end());
  append_le32(rpc_reply, behaviour.announced_length.value_or(
                             static_cast<std::uint32_t>(behaviour.payload.size())));
  const std::size_t payload_at = rpc_reply.size();
  rpc_reply.insert(rpc_reply.end(), behaviour.payload.begin(), behaviour.payload.end());
  // The cut counts from the header. For example, with rpc_cut 6 only the header and two length
  // bytes remain, and a cut at or beyond the size changes nothing.
  if (behaviour.rpc_cut && *behaviour.rpc_cut < rpc_reply.size())
    rpc_reply.resize(*behaviour.rpc_cut);

  if (!behaviour.skip_handshake) {
    base::Bytes reply = handshake_reply(behaviour);
    if (behaviour.rpc_reply_early) reply.insert(reply.end(), rpc_reply.begin(), rpc_reply.end());
    // This cut counts the handshake reply together with any early RPC reply appended to it.
    const bool cut = behaviour.reply_cut && *behaviour.reply_cut < reply.size();
    if (cut) reply.resize(*behaviour.reply_cut);
    co_await write_in_pieces(socket, reply, behaviour.reply_piece, behaviour.reply_piece_delay);
    if (cut) {
      if (behaviour.stall_after_cut) {
        // Drains without shutting down, so the client meets silence until it closes.
        co_await drain(socket);
      } else {
        co_await finish(socket);
      }
      done();
      co_return;
    }
  }

  base::Bytes frame;
  if (co_await read_exactly(socket, frame, 4)) {
    // The code is the first byte of the 4-byte head. If that head never fully arrives, frame holds
    // only what came in and is recorded as it is.
    if (auto size = payload_size(frame[0])) {
      co_await read_exactly(socket, frame, *size);
    } else {
      // The cap is 1<<26 = 67108864 bytes.
      co_await read_until_quiet(socket, frame, std::size_t{1} << 26);
    }
  }
  // Recorded even when empty or partial.
  record(index, [&](ReceivedConnection& c) { c.frame = frame; });

  if (!behaviour.rpc_reply_early) {
    const base::ByteView bytes(rpc_reply);
    // Header and length go in one write and the payload follows in pieces. When a cut ends before
    // the payload, min keeps first() in range and the second write is skipped: with rpc_cut 6,
    // payload_at is 8 and only 6 bytes go out.
    bool written =
        co_await write_in_pieces(socket, bytes.first(std::min(payload_at, bytes.size())), 0, {});
    if (written && bytes.size() > payload_at) {
      co_await write_in_pieces(socket, bytes.subspan(payload_at), behaviour.payload_piece,
                               behaviour.payload_piece_delay);
    }
    // This depends only on rpc_cut being set, even when the cut removed nothing.
    if (behaviour.rpc_cut && behaviour.stall_after_rpc_cut) {
      co_await drain(socket);
      done();
      co_return;
    }
  }
  co_await finish(socket);
  done();
}

}  // namespace test_support
