#include "pixelsafe/src/decryption/text.hpp"

#include <openssl/crypto.h>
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
constexpr std::size_t HEADER_SIZE = openssl_support::IV_SIZE + TAG_SIZE;

// Constant time, so the time says nothing about where the tags part.
bool tags_equal(base::ByteView a, base::ByteView b) {
  return CRYPTO_memcmp(a.data(), b.data(), TAG_SIZE) == 0;
}
}  // namespace

std::optional<std::string> decrypt_text(std::string_view encrypted, std::string_view key) {
  const auto cipher_key = openssl_support::prepare_key(key);
  auto blob = base::base64::decode(encrypted);
  if (!blob || blob->size() < HEADER_SIZE) return std::nullopt;

  const base::ByteView all(*blob);
  openssl_support::Iv iv{};
  std::copy_n(all.begin(), iv.size(), iv.begin());
  const auto stored_tag = all.subspan(openssl_support::IV_SIZE, TAG_SIZE);
  const auto ciphertext = all.subspan(HEADER_SIZE);

  const auto tag = encryption::text::hmac::calculate_hmac(ciphertext, cipher_key);
  if (!tags_equal(tag, stored_tag)) {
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
  return base::text::decode_lossy(*plaintext);
}

void prepare() {
  openssl_support::ensure_initialised();
  const openssl_support::CipherKey key{};
  const openssl_support::Iv iv{};
  const std::array<std::uint8_t, 16> block{};
  // A failure here is left to the real call to meet and report.
  const bool ready =
      encryption::text::hmac::try_calculate_hmac(block, key) &&
      openssl_support::run_aes_128_cbc(openssl_support::Direction::encrypt, key, iv, block);
  if (!ready) ERR_clear_error();
}

}  // namespace pixelsafe::decryption::text
