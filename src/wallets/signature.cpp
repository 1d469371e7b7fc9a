#include "wallets/signature.hpp"

#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"

namespace wallets::signature {

base::Bytes message_bytes(std::string_view message) {
  if (auto decoded = base::hex::decode(message)) return std::move(*decoded);
  auto bytes = base::as_bytes(message);
  return base::Bytes(bytes.begin(), bytes.end());
}

std::string sign_message_now(std::string_view message, std::string_view private_key) {
  auto key_bytes = base::hex::decode(private_key);
  if (!key_bytes) base::fatal("Failed to decode private key hex", key_bytes.error());
  auto key = fndsa::SigningKey::decode(*key_bytes);
  if (!key) base::fatal("Failed to decode FN-DSA private key");
  return base::hex::encode(key->sign(message_bytes(message)));
}

asio::awaitable<std::string> sign_message(std::string message, std::string private_key) {
  co_return sign_message_now(message, private_key);
}

}  // namespace wallets::signature
