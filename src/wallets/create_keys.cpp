#include "wallets/create_keys.hpp"

#include "common/bytes.hpp"
#include "common/fatal.hpp"
#include "common/hex.hpp"
#include "fndsa/fndsa.hpp"

namespace wallets::create_keys {

namespace {
// New wallets are always made for the test network.
constexpr std::uint8_t kNetworkByte = 2;
}  // namespace

KeyPairHex generate_key_pair() {
  auto pair = fndsa::generate_key_pair();
  if (!pair) common::fatal("Failed to generate FN-DSA key pair", common::ErrorText(pair.error()));

  common::Bytes public_form;
  public_form.reserve(1 + fndsa::kVerifyingKeySize);
  public_form.push_back(kNetworkByte);
  public_form.insert(public_form.end(), pair->verifying_key.begin(), pair->verifying_key.end());

  return {common::hex::encode(public_form), common::hex::encode(pair->signing_key)};
}

}  // namespace wallets::create_keys
