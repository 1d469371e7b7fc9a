/*
 * Turns a hex private key and a message text into a hex FN-DSA signature. message_bytes picks the
 * bytes to sign, and SigningKey::from_hex decodes the key once, storing a hex failure rather than
 * raising it. sign turns any stored failure into a fatal check. sign_message_now chains these
 * steps, and sign_message only wraps it for coroutine callers.
 */
#include "wallets/signature.hpp"

#include "base/fatal.hpp"
#include "base/hex.hpp"

namespace wallets::signature {

base::Bytes message_bytes(std::string_view message) {
  // Odd-length or non-hex texts fall through to their own bytes, so "abc" is signed as three ASCII
  // bytes, while "0a" is signed as the single byte 0x0a.
  if (auto decoded = base::hex::decode(message)) return std::move(*decoded);
  auto bytes = base::as_bytes(message);
  return base::Bytes(bytes.begin(), bytes.end());
}

SigningKey SigningKey::from_hex(std::string_view private_key) {
  SigningKey key;
  const auto key_bytes = base::hex::decode_secret(private_key);
  if (!key_bytes) {
    // Only a text that is no key at all, which ends the run, is read again for the error's text.
    auto described = base::hex::decode(private_key);
    key.hex_error_ = described ? base::Error("Invalid hex") : std::move(described.error());
    return key;
  }
  key.key_ = fndsa::SigningKey::decode(key_bytes->view());
  return key;
}

fndsa::SignatureBytes SigningKey::sign(base::ByteView message) const {
  // The hex failure is checked before the missing key, so a text that is not hex reports why it
  // was rejected.
  if (hex_error_) base::fatal("Failed to decode private key hex", *hex_error_);
  if (!key_) base::fatal("Failed to decode FN-DSA private key");
  return key_->sign(message);
}

std::string sign_message_now(std::string_view message, std::string_view private_key) {
  return base::hex::encode(SigningKey::from_hex(private_key).sign(message_bytes(message)));
}

asio::awaitable<std::string> sign_message(std::string message, std::string private_key) {
  co_return sign_message_now(message, private_key);
}

}  // namespace wallets::signature
