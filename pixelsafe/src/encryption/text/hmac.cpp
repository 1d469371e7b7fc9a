/*
 * Computes HMAC-SHA-256 through OpenSSL's digest-sign calls, with a fresh key and context per call
 * that unique_ptr deleters free on every return. Both public functions go through compute, whose
 * error value tells an OpenSSL failure (0) from a tag of unexpected length. try_calculate_hmac
 * turns either into nothing, and calculate_hmac makes each a fatal check with its own message.
 */
#include "pixelsafe/src/encryption/text/hmac.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <expected>
#include <memory>
#include <string>

#include "base/fatal.hpp"
#include "pixelsafe/src/openssl_support.hpp"

namespace pixelsafe::encryption::text::hmac {

namespace {
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

namespace {
// The tag, or the length of a tag of the wrong size (0 when OpenSSL failed).
std::expected<Tag, std::size_t> compute(base::ByteView data, base::ByteView key) {
  openssl_support::ensure_initialised();
  std::unique_ptr<EVP_PKEY, KeyFree> mac_key(
      EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, key.data(), static_cast<int>(key.size())));
  if (!mac_key) return std::unexpected(0);
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return std::unexpected(0);
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, mac_key.get()) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) {
    return std::unexpected(0);
  }
  std::size_t length = 0;
  // With no output buffer, this call only reports the tag's length, so the buffer can be sized
  // before the final step writes into it.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, nullptr, 0) != 1) return std::unexpected(0);
  base::Bytes out(length);
  if (EVP_DigestSignFinal(ctx.get(), out.data(), &length) != 1) return std::unexpected(0);
  Tag tag{};
  // SHA-256 gives 32 bytes, the size of Tag. Any other length is passed up as the error value so
  // the fatal message can name it.
  if (length != tag.size()) return std::unexpected(length);
  std::copy_n(out.begin(), tag.size(), tag.begin());
  return tag;
}
}  // namespace

std::optional<Tag> try_calculate_hmac(base::ByteView data, base::ByteView key) {
  auto tag = compute(data, key);
  if (!tag) return std::nullopt;
  return *tag;
}

Tag calculate_hmac(base::ByteView data, base::ByteView key) {
  auto tag = compute(data, key);
  if (tag) return *tag;
  if (tag.error() != 0) {
    base::fatal("Failed to calculate HMAC", "unexpected tag length " + std::to_string(tag.error()));
  }
  base::fatal("Failed to calculate HMAC", openssl_support::take_error_description());
}

}  // namespace pixelsafe::encryption::text::hmac
