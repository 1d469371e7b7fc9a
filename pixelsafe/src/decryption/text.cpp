/*
 * Splits Base64 text into a 16-byte IV, a 32-byte tag and the ciphertext, checks the HMAC-SHA-256
 * tag of the ciphertext under the prepared key, and only then runs AES-128-CBC decryption. Each
 * failure returns nothing. Only a tag mismatch also prints a message. Plaintext that is not valid
 * UTF-8 is returned with replacement characters instead of being rejected.
 */
#include "pixelsafe/src/decryption/text.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "pixelsafe/src/encryption/text/hmac.hpp"
#include "pixelsafe/src/openssl_support.hpp"

namespace pixelsafe::decryption::text {

namespace {
constexpr std::size_t TAG_SIZE = std::tuple_size_v<encryption::text::hmac::Tag>;
// 16 IV bytes plus 32 tag bytes make 48. A blob of exactly 48 bytes passes the size check with an
// empty ciphertext.
constexpr std::size_t HEADER_SIZE = openssl_support::IV_SIZE + TAG_SIZE;
}  // namespace

std::optional<base::SecretText> decrypt_text(std::string_view encrypted, std::string_view key) {
  const auto cipher_key = openssl_support::prepare_key(key);
  auto blob = base::base64::decode(encrypted);
  if (!blob || blob->size() < HEADER_SIZE) return std::nullopt;

  const base::ByteView all(*blob);
  openssl_support::Iv iv{};
  std::copy_n(all.begin(), iv.size(), iv.begin());
  const auto stored_tag = all.subspan(openssl_support::IV_SIZE, TAG_SIZE);
  const auto ciphertext = all.subspan(HEADER_SIZE);

  // The tag is compared before decryption, so a ciphertext whose tag does not match the key never
  // reaches the cipher.
  const auto tag = encryption::text::hmac::calculate_hmac(ciphertext, cipher_key);
  if (!base::secret::equal(tag, stored_tag)) {  // in constant time
    std::fputs("Decryption Failed\n", stdout);
    std::fflush(stdout);
    return std::nullopt;
  }
  auto plaintext = openssl_support::run_aes_128_cbc(openssl_support::Direction::decrypt, cipher_key,
                                                    iv, ciphertext);
  if (!plaintext) {
    ERR_clear_error();  // a bad ciphertext is an ordinary failure: leave no trace behind
    return std::nullopt;
  }
  const std::string_view text = base::as_text(plaintext->view());
  if (base::text::is_valid_utf8(text)) return base::SecretText(text);
  // Invalid sequences are replaced rather than refused, so the call still succeeds.
  std::string replaced = base::text::decode_lossy(text);
  return base::SecretText::take(replaced);
}

}  // namespace pixelsafe::decryption::text
