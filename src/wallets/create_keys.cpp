#include "wallets/create_keys.hpp"

#include "base/bytes.hpp"
#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"

namespace wallets::create_keys {

namespace {
// New wallets are always made for the test network.
constexpr std::uint8_t kNetworkByte = 2;
}  // namespace

KeyPairHex generate_key_pair() {
  auto pair = fndsa::generate_key_pair();
  if (!pair) base::fatal("Failed to generate FN-DSA key pair", base::ErrorText(pair.error()));

  base::Bytes public_form;
  public_form.reserve(1 + fndsa::kVerifyingKeySize);
  public_form.push_back(kNetworkByte);
  public_form.insert(public_form.end(), pair->verifying_key.begin(), pair->verifying_key.end());

  return {base::hex::encode(public_form), base::hex::encode(pair->signing_key)};
}

}  // namespace wallets::create_keys
