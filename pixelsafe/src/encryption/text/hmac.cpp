#include "pixelsafe/src/encryption/text/hmac.hpp"

#include <openssl/evp.h>

#include <algorithm>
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

[[noreturn]] void fail() {
  base::fatal("Failed to calculate HMAC", openssl_support::take_error_description());
}
}  // namespace

Tag calculate_hmac(base::ByteView data, base::ByteView key) {
  openssl_support::ensure_initialised();
  std::unique_ptr<EVP_PKEY, KeyFree> mac_key(
      EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, key.data(), static_cast<int>(key.size())));
  if (!mac_key) fail();
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx) fail();
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, mac_key.get()) != 1) fail();
  if (EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) fail();
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, nullptr, 0) != 1) fail();
  base::Bytes out(length);
  if (EVP_DigestSignFinal(ctx.get(), out.data(), &length) != 1) fail();
  Tag tag{};
  if (length != tag.size()) {
    base::fatal("Failed to calculate HMAC", "unexpected tag length " + std::to_string(length));
  }
  std::copy_n(out.begin(), tag.size(), tag.begin());
  return tag;
}

}  // namespace pixelsafe::encryption::text::hmac
