#pragma once
// Key pairs of new wallets: Falcon-512 from fresh operating-system randomness, as hex texts.
#include <string>

namespace wallets::create_keys {

struct KeyPairHex {
  std::string public_key;  // 1796 digits: the network byte 2, then the 897-byte verifying key
  std::string secret_key;  // 2562 digits: the 1281-byte signing key
};

// A fatal check when no randomness can be had or the generator fails.
KeyPairHex generate_key_pair();

}  // namespace wallets::create_keys
