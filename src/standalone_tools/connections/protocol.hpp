#pragma once
// The node protocol as it appears on the wire: greetings, the handshake request and reply with
// their fields, the RPC command codes the programs send, the request tag and the RPC reply.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fndsa/fndsa.hpp"
#include "wallets/structures.hpp"

namespace standalone_tools::connections::protocol {

// Client and node must agree on both: the client opens its handshake with CLIENT_GREETING and
// signs the digest of its 4 characters; a node answers with NODE_GREETING, signed the same way.
inline constexpr std::string_view CLIENT_GREETING = "a1c3";
inline constexpr std::string_view NODE_GREETING = "b2d4";

inline constexpr std::size_t GREETING_SIZE = 2;
using GreetingBytes = std::array<std::uint8_t, GREETING_SIZE>;

// The bytes that a greeting's 4 lower-case hex digits stand for.
consteval GreetingBytes greeting_bytes(std::string_view hex) {
  auto digit = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  return {static_cast<std::uint8_t>(digit(hex[0]) << 4 | digit(hex[1])),
          static_cast<std::uint8_t>(digit(hex[2]) << 4 | digit(hex[3]))};
}
inline constexpr GreetingBytes CLIENT_GREETING_BYTES = greeting_bytes(CLIENT_GREETING);
inline constexpr GreetingBytes NODE_GREETING_BYTES = greeting_bytes(NODE_GREETING);

// One field of a fixed layout: where it starts and how many bytes it holds.
struct Field {
  std::size_t offset;
  std::size_t size;
  constexpr std::size_t end() const { return offset + size; }
  // The field of `width` bytes right behind this one.
  constexpr Field then(std::size_t width) const { return {end(), width}; }
};

inline constexpr std::size_t ADDRESS_SIZE = wallets::kLongAddressBytes;
// The own endpoint: the 16-byte address form, then the port, little-endian.
inline constexpr std::size_t ENDPOINT_SIZE = 16 + 2;

namespace handshake_request {
inline constexpr Field GREETING{0, GREETING_SIZE};
inline constexpr Field SIGNATURE = GREETING.then(fndsa::kSignatureSize);
inline constexpr Field ADDRESS = SIGNATURE.then(ADDRESS_SIZE);
inline constexpr Field TIMESTAMP = ADDRESS.then(4);  // low 32 bits of Unix seconds
inline constexpr Field ENDPOINT = TIMESTAMP.then(ENDPOINT_SIZE);
inline constexpr std::size_t SIZE = ENDPOINT.end();
static_assert(SIZE == 1588);
}  // namespace handshake_request

namespace handshake_reply {
inline constexpr Field GREETING{0, GREETING_SIZE};
inline constexpr Field SIGNATURE = GREETING.then(fndsa::kSignatureSize);
inline constexpr Field ADDRESS = SIGNATURE.then(ADDRESS_SIZE);  // key not XORed
inline constexpr std::size_t SIZE = ADDRESS.end();
static_assert(SIZE == 1566);
}  // namespace handshake_reply

// The node's refusal when it already holds a connection from this client; a text that starts
// with REFUSAL_PREFIX is a refusal as well.
inline constexpr std::string_view CONNECTION_MANAGER_REFUSAL =
    "The connection is already in the connection manager Please wait 10 "
    "minutes and try again";
inline constexpr std::string_view REFUSAL_PREFIX = "error:";

// RPC command codes that the programs send, and the broadcast request.
inline constexpr std::uint64_t BROADCAST = 8;
inline constexpr std::uint64_t CONTRACT_BY_HASH = 33;
inline constexpr std::uint64_t CONTRACT_BY_ADDRESS = 37;

// Sent after the command code in every request frame: two random bytes, then a zero byte.
inline constexpr std::size_t REQUEST_TAG_SIZE = 3;
using RequestTag = std::array<std::uint8_t, REQUEST_TAG_SIZE>;

// The RPC reply: a header that is not examined, the payload length (unsigned 32-bit,
// little-endian), the payload.
inline constexpr std::size_t RPC_REPLY_HEADER_SIZE = 4;
inline constexpr std::size_t RPC_REPLY_LENGTH_SIZE = 4;
// The largest payload a node may announce; a larger length is refused before anything is
// allocated for it.
inline constexpr std::uint32_t MAX_REPLY_PAYLOAD = 67108864;

// The handshake reply, and each of the RPC reply's header, length and payload, must arrive
// within this limit (the programs never change it; tests may pass a shorter one).
inline constexpr std::chrono::milliseconds READ_TIME_LIMIT{10000};

}  // namespace standalone_tools::connections::protocol
