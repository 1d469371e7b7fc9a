#include "wallets/verifications.hpp"

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"
#include "wallets/signature.hpp"
#include "wallets/structures.hpp"

namespace wallets::verifications {

bool verify_signature_now(std::string_view message, std::string_view signature,
                          std::string_view long_address) {
  auto signature_bytes = base::hex::decode(signature);
  if (!signature_bytes || signature_bytes->size() != fndsa::kSignatureSize) return false;
  auto address_bytes = Wallet::long_address_to_bytes(long_address);
  if (address_bytes.size() != 1 + fndsa::kVerifyingKeySize) return false;
  // The network byte comes first; the key is the same on every network.
  auto key = base::ByteView(address_bytes).subspan(1);
  return fndsa::verify(key, signature::message_bytes(message), *signature_bytes);
}

asio::awaitable<bool> verify_signature(std::string message, std::string signature,
                                       std::string long_address) {
  co_return verify_signature_now(message, signature, long_address);
}

}  // namespace wallets::verifications
