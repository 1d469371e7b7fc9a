// The text layer of the wallet image: decrypt_text under a fixed key on arbitrary text, on
// arbitrary ciphertexts that carry a valid tag (so that decryption, padding and the UTF-8 repair
// are reached), and the encrypt-then-decrypt round trip under arbitrary keys.
//
// Input: a mode byte, then the mode's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "pixelsafe/src/encryption/text.hpp"
#include "pixelsafe/src/encryption/text/hmac.hpp"
#include "pixelsafe/src/openssl_support.hpp"

namespace {

constexpr std::string_view kKey = "fuzzing wallet key";

// IV || tag || ciphertext with the tag that the fixed key gives.
std::string authenticated(base::ByteView iv_and_ciphertext) {
  namespace support = pixelsafe::openssl_support;
  base::Bytes iv(support::IV_SIZE, 0);
  const std::size_t iv_bytes = std::min(iv_and_ciphertext.size(), support::IV_SIZE);
  std::copy_n(iv_and_ciphertext.begin(), iv_bytes, iv.begin());
  const auto ciphertext = iv_and_ciphertext.subspan(iv_bytes);
  const auto tag =
      pixelsafe::encryption::text::hmac::calculate_hmac(ciphertext, support::prepare_key(kKey));
  base::Bytes blob = iv;
  blob.insert(blob.end(), tag.begin(), tag.end());
  blob.insert(blob.end(), ciphertext.begin(), ciphertext.end());
  return base::base64::encode(blob);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // "Decryption Failed" on every refused tag says nothing to the engine.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fuzz::fail("redirecting stdout");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::bytes_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto plain = pixelsafe::decryption::text::decrypt_text(base::as_text(rest), kKey);
      if (plain) fuzz::check(base::text::is_valid_utf8(plain->view()), "plaintext is UTF-8");
      break;
    }
    case 1: {
      const auto plain = pixelsafe::decryption::text::decrypt_text(authenticated(rest), kKey);
      if (plain) fuzz::check(base::text::is_valid_utf8(plain->view()), "plaintext is UTF-8");
      break;
    }
    default: {
      // The first byte says how much of the rest is the key.
      if (rest.empty()) break;
      const std::size_t key_length = std::min<std::size_t>(rest[0], rest.size() - 1);
      const auto key = base::as_text(rest.subspan(1, key_length));
      const auto text = base::as_text(rest.subspan(1 + key_length));
      const std::string sealed = pixelsafe::encryption::text::encrypt_text(text, key);
      const auto opened = pixelsafe::decryption::text::decrypt_text(sealed, key);
      fuzz::check(opened == base::text::decode_lossy(text), "round trip");
      break;
    }
  }
  return 0;
}
