#pragma once
// Well-formed values of the wire and the wallet, made the way the client and a node make them:
// deterministic key pairs and their addresses, the node's signed handshake reply, an RPC reply.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "common/skein.hpp"
#include "fndsa/fndsa.hpp"
#include "standalone_tools/connections/protocol.hpp"
#include "wallets/signature.hpp"
#include "wallets/structures.hpp"

namespace fuzz::samples {

inline constexpr std::uint8_t kTestNetwork = 2;

struct Identity {
  fndsa::KeyPair keys;
  std::string long_address;
  std::string private_key;  // hex of the signing key
};

// The key pair of seed bytes all equal to `which`.
inline Identity identity(std::uint8_t which) {
  std::array<std::uint8_t, fndsa::kSeedSize> seed;
  seed.fill(which);
  Identity out{fndsa::generate_key_pair(seed), {}, {}};
  base::Bytes long_bytes(1 + out.keys.verifying_key.size());
  long_bytes[0] = kTestNetwork;
  std::copy(out.keys.verifying_key.begin(), out.keys.verifying_key.end(), long_bytes.begin() + 1);
  out.long_address = wallets::Wallet::bytes_to_long_address(long_bytes);
  out.private_key = base::hex::encode(out.keys.signing_key);
  return out;
}

// Greeting, the signature of the greeting's digest, the node's long address bytes.
inline base::Bytes node_reply(const Identity& node) {
  using standalone_tools::connections::protocol::NODE_GREETING;
  const std::string digest = common::skein::skein_256_hash_data(base::as_bytes(NODE_GREETING));
  base::Bytes out = *base::hex::decode(NODE_GREETING);
  const auto signature =
      base::hex::decode(wallets::signature::sign_message_now(digest, node.private_key));
  out.insert(out.end(), signature->begin(), signature->end());
  const auto address = wallets::Wallet::long_address_to_bytes(node.long_address);
  out.insert(out.end(), address.begin(), address.end());
  return out;
}

// A 4-byte header, the payload length little-endian, the payload.
inline base::Bytes rpc_reply(base::ByteView payload) {
  base::Bytes out(8 + payload.size());
  out[0] = 0x01;
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}

}  // namespace fuzz::samples
