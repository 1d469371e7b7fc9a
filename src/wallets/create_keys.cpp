/*
 * Turns a freshly generated key pair into a wallet's byte form: network byte 2, then the verifying
 * key, plus a copy of the signing key with the generator's own copy wiped; generate_key_pair
 * encodes the same pair as hex.
 */
#include "wallets/create_keys.hpp"

#include <algorithm>

#include "base/fatal.hpp"
#include "base/hex.hpp"

namespace wallets::create_keys {

namespace {
// New wallets are always made for the test network.
constexpr std::uint8_t kNetworkByte = 2;

KeyPairBytes bytes_of(const fndsa::KeyPair& pair) {
  KeyPairBytes keys;
  keys.public_form[0] = kNetworkByte;
  // Offset 1 keeps the network byte in front, so public_form must be one byte longer than the
  // verifying key.
  std::ranges::copy(pair.verifying_key, keys.public_form.begin() + 1);
  keys.secret_key = pair.signing_key;
  return keys;
}
}  // namespace

KeyPairBytes generate_key_pair_bytes() {
  fndsa::KeyPair pair = fndsa::generate_key_pair();
  KeyPairBytes keys = bytes_of(pair);
  // The local pair dies here; only the returned copy, which wipes itself, keeps the signing key.
  base::secret::wipe(std::span(pair.signing_key));
  return keys;
}

KeyPairHex generate_key_pair() {
  const KeyPairBytes keys = generate_key_pair_bytes();
  return {base::hex::encode(keys.public_form), base::hex::encode_secret(keys.secret_key)};
}

}  // namespace wallets::create_keys
