/*
 * Checks a hex signature against the verifying key carried by a long address. It reads the message
 * as signature::message_bytes does and hands the bytes to fndsa::verify after length and network
 * checks. Every decoding failure on the way returns false rather than an error, and
 * verify_signature only wraps the text form for coroutines.
 */
#include "wallets/verifications.hpp"

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"
#include "wallets/signature.hpp"
#include "wallets/structures.hpp"

namespace wallets::verifications {

bool verify_signature_now(std::string_view message, std::string_view signature,
                          std::string_view long_address) {
  auto signature_bytes = base::hex::decode(signature);
  if (!signature_bytes) return false;
  return verify_signature_bytes(signature::message_bytes(message), *signature_bytes,
                                Wallet::long_address_to_bytes(long_address));
}

bool verify_signature_bytes(base::ByteView message, base::ByteView signature,
                            base::ByteView long_address) {
  // These length checks keep index 0 and subspan(1) in range. The empty result that
  // long_address_to_bytes gives for a bad address fails here.
  if (signature.size() != fndsa::kSignatureSize) return false;
  if (long_address.size() != kLongAddressBytes) return false;
  if (Wallet::map_byte_to_wallet(long_address[0]).empty()) return false;
  // The network byte comes first; the key is the same on every network.
  return fndsa::verify(long_address.subspan(1), message, signature);
}

asio::awaitable<bool> verify_signature(std::string message, std::string signature,
                                       std::string long_address) {
  co_return verify_signature_now(message, signature, long_address);
}

}  // namespace wallets::verifications
