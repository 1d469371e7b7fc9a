#pragma once
// A node for tests: a real TCP server on [::1] that speaks the node side of the
// protocol with its own FN-DSA key (handshake reply signed over the digest of
// its greeting, one request frame, one scripted reply), misbehaves on request,
// and records what each connection sent.
#include <array>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.hpp"

namespace test_support {

// What the node does on one connection. The defaults make a well-behaved node
// that answers with an empty payload.
struct NodeBehaviour {
  // Before the handshake.
  bool close_at_once = false;          // ends its side right after accepting, reads nothing
  bool reset_at_once = false;          // resets the connection right after accepting
  bool skip_handshake = false;         // the client starts with the request frame
  std::optional<std::string> refusal;  // sent instead of the handshake reply, then the end

  // The handshake reply.
  std::uint8_t network_byte = 2;
  bool wrong_greeting = false;
  bool bad_signature = false;
  std::optional<std::size_t> reply_cut;  // only that many bytes of the reply, then the end
  bool stall_after_cut = false;          // ... or silence instead of the end
  std::size_t reply_piece = 0;           // written in pieces of this size (0: at once)
  std::chrono::milliseconds reply_piece_delay{0};
  bool rpc_reply_early = false;  // the RPC reply follows the handshake reply in the same write

  // The RPC reply: header, length, payload.
  std::array<std::uint8_t, 4> header{};
  base::Bytes payload;
  std::optional<std::uint32_t> announced_length;  // instead of the payload's size
  std::optional<std::size_t> rpc_cut;             // only that many bytes of the reply, then the end
  bool stall_after_rpc_cut = false;
  std::size_t payload_piece = 0;
  std::chrono::milliseconds payload_piece_delay{0};
};

// What one connection sent to the node.
struct ReceivedConnection {
  base::Bytes handshake_request;  // as far as it arrived
  bool client_signature_valid = false;
  base::Bytes frame;  // the request frame
  bool finished = false;

  base::Bytes client_address() const;  // bytes 668 to 1565 of the request
  std::uint32_t timestamp() const;     // bytes 1566 to 1569, little-endian
  base::Bytes endpoint() const;        // bytes 1570 to 1587
};

// A Falcon-512 wallet for the client side, from a seed of 48 bytes all equal to
// seed: its long address text, its signing key hex, and the address field that
// a node must see (the test network byte, then the verifying key).
struct ClientWallet {
  std::string long_address;
  std::string private_key;
  base::Bytes address_bytes;
};
ClientWallet make_client_wallet(std::uint8_t seed = 0xC1);

class TestNode {
 public:
  explicit TestNode(NodeBehaviour behaviour = {});
  // The i-th connection follows per_connection[i]; later ones follow otherwise.
  TestNode(std::vector<NodeBehaviour> per_connection, NodeBehaviour otherwise);
  ~TestNode();
  TestNode(const TestNode&) = delete;
  TestNode& operator=(const TestNode&) = delete;

  std::uint16_t port() const { return port_; }
  asio::ip::tcp::endpoint endpoint() const;
  std::string address_text() const;  // "[::1]:port"

  std::size_t connections() const;
  std::vector<ReceivedConnection> received() const;
  // Waits (at most limit) until count connections have finished; false when the
  // limit passed.
  bool wait_finished(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  const NodeBehaviour& behaviour_for(std::size_t index) const;
  base::Bytes handshake_reply(const NodeBehaviour& behaviour) const;
  void record(std::size_t index, const std::function<void(ReceivedConnection&)>& update);
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket, std::size_t index);
  void start();

  std::vector<NodeBehaviour> per_connection_;
  NodeBehaviour otherwise_;
  base::Bytes signing_key_;
  base::Bytes verifying_key_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedConnection> received_;

  std::thread thread_;
  // Last, so that it goes first: pending connections are dropped while the rest
  // still lives.
  asio::io_context io_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace test_support
