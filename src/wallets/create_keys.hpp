#pragma once
// Key pairs of new wallets: Falcon-512 from fresh operating-system randomness.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/secret.hpp"
#include "fndsa/fndsa.hpp"
#include "wallets/structures.hpp"

namespace wallets::create_keys {

struct KeyPairHex {
  std::string public_key;       // 1796 digits: the network byte 2, then the 897-byte verifying key
  base::SecretText secret_key;  // 2562 digits: the 1281-byte signing key
};

// The same key pair in bytes. Every copy wipes its signing key when it ends.
struct KeyPairBytes {
  std::array<std::uint8_t, kLongAddressBytes> public_form;  // network byte 2, key
  fndsa::SigningKeyBytes secret_key;

  KeyPairBytes() = default;
  KeyPairBytes(const KeyPairBytes&) = default;
  KeyPairBytes& operator=(const KeyPairBytes&) = default;
  ~KeyPairBytes() { base::secret::wipe(std::span(secret_key)); }
};

// A fatal check when no randomness can be had or the generator fails.
KeyPairBytes generate_key_pair_bytes();

// The pair as lower-case hex texts.
KeyPairHex generate_key_pair();

}  // namespace wallets::create_keys
