#include "pixelsafe/src/openssl_support.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace pixelsafe::openssl_support {

void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The error texts are loaded when an error is described, not by every run; and the library
    // is not taken apart at exit, where the system frees its memory at once.
    OPENSSL_init_crypto(
        OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_ATEXIT,
        nullptr);
  });
}

std::string take_error_description() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    if (!out.empty()) out += ", ";
    const char* library = ERR_lib_error_string(code);
    const char* reason = ERR_reason_error_string(code);
    out += "library: ";
    out += library != nullptr ? library : "unknown";
    out += ", reason: ";
    out += reason != nullptr ? reason : "unknown";
  }
  if (out.empty()) out = "unknown OpenSSL error";
  return out;
}

CipherKey prepare_key(std::string_view wallet_key) {
  CipherKey key{};  // zero bytes pad a short key
  const std::size_t n = std::min(wallet_key.size(), KEY_SIZE);
  std::copy_n(base::as_bytes(wallet_key).begin(), n, key.begin());
  return key;
}

namespace {
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
}  // namespace

std::optional<base::SecretBytes> run_aes_128_cbc(Direction direction, const CipherKey& key,
                                                 const Iv& iv, base::ByteView input) {
  ensure_initialised();
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto init = direction == Direction::encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  // The cipher first, then the key length, then key and IV: the length must be set before the
  // key is taken.
  if (init(ctx.get(), EVP_aes_128_cbc(), nullptr, nullptr, nullptr) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(KEY_SIZE)) != 1) {
    return std::nullopt;
  }
  if (init(ctx.get(), nullptr, nullptr, key.data(), iv.data()) != 1) return std::nullopt;

  const int block = EVP_CIPHER_CTX_get_block_size(ctx.get());
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 2 * block))
    return std::nullopt;
  base::SecretBytes out(input.size() + static_cast<std::size_t>(block));
  int written = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(),
                       static_cast<int>(input.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_CipherFinal(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
  return out;
}

}  // namespace pixelsafe::openssl_support
