/*
 * Encrypts text under the prepared key with a fresh IV and tags the ciphertext with HMAC-SHA-256
 * under the same key. It packs IV, tag and ciphertext in that order as Base64, which is the layout
 * decrypt_text splits apart.
 */
#include "pixelsafe/src/encryption/text.hpp"

#include <cstring>

#include "base/base64.hpp"
#include "base/fatal.hpp"
#include "base/os_random.hpp"
#include "pixelsafe/src/encryption/text/hmac.hpp"
#include "pixelsafe/src/openssl_support.hpp"

namespace pixelsafe::encryption::text {

namespace {
// From the operating system's generator, not OpenSSL's.
openssl_support::Iv fresh_iv() {
  openssl_support::Iv iv{};
  base::fill_random(iv, "Failed to draw random bytes");
  return iv;
}
}  // namespace

std::string encrypt_text(std::string_view plaintext, std::string_view key) {
  const auto cipher_key = openssl_support::prepare_key(key);
  const auto iv = fresh_iv();
  auto ciphertext = openssl_support::run_aes_128_cbc(openssl_support::Direction::encrypt,
                                                     cipher_key, iv, base::as_bytes(plaintext));
  if (!ciphertext) {
    base::fatal("Failed to encrypt text", openssl_support::take_error_description());
  }
  const auto tag = hmac::calculate_hmac(*ciphertext, cipher_key);

  base::Bytes blob;
  // The reserve is the exact size. For example, a 5-byte text pads to one 16-byte block, so the
  // blob is 16 + 32 + 16 = 64 bytes.
  blob.reserve(iv.size() + tag.size() + ciphertext->size());
  blob.insert(blob.end(), iv.begin(), iv.end());
  blob.insert(blob.end(), tag.begin(), tag.end());
  blob.insert(blob.end(), ciphertext->begin(), ciphertext->end());
  return base::base64::encode(blob);
}

}  // namespace pixelsafe::encryption::text
