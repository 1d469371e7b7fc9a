// Keys and signatures from outside: verifying-key, signature and signing-key decoding and
// verification on arbitrary bytes, directly and through the wallet's hex-and-address form that the
// handshake uses.
//
// Input: a mode byte, then the mode's bytes.
#include "fndsa/fndsa.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "wallets/verifications.hpp"

namespace {

// A verifying key, a signature and a message, cut from the front at the standard sizes.
void verify_fixed_split(base::ByteView in) {
  const auto key = in.first(std::min(in.size(), fndsa::kVerifyingKeySize));
  in = in.subspan(key.size());
  const auto signature = in.first(std::min(in.size(), fndsa::kSignatureSize));
  const auto message = in.subspan(signature.size());
  (void)fndsa::verify(key, message, signature);
}

// The same with lengths of the input's choosing: two bytes each for key and signature.
void verify_free_split(base::ByteView in) {
  if (in.size() < 4) return;
  const std::size_t key_size = (std::size_t{in[0]} << 8 | in[1]) % (in.size() - 3);
  std::size_t rest = in.size() - 4 - key_size;
  const std::size_t signature_size = rest == 0 ? 0 : (std::size_t{in[2]} << 8 | in[3]) % (rest + 1);
  const auto key = in.subspan(4, key_size);
  const auto signature = in.subspan(4 + key_size, signature_size);
  const auto message = in.subspan(4 + key_size + signature_size);
  (void)fndsa::verify(key, message, signature);
}

// A signing key that decodes must sign what its own verifying key accepts.
void signing_key(base::ByteView in) {
  auto key = fndsa::SigningKey::decode(in);
  if (!key) return;
  static constexpr std::uint8_t kMessage[] = {'f', 'u', 'z', 'z'};
  static constexpr std::uint8_t kSeed[32] = {1};
  const auto signature = key->sign_with_seed(kMessage, kSeed);
  fuzz::check(fndsa::verify(key->verifying_key(), kMessage, signature),
              "a decoded signing key's signature verifies");
}

// Message, hex signature and long address separated by new lines.
void verify_wallet_form(std::string_view in) {
  const auto first = in.find('\n');
  const auto second = first == std::string_view::npos ? first : in.find('\n', first + 1);
  if (second == std::string_view::npos) return;
  (void)wallets::verifications::verify_signature_now(
      in.substr(0, first), in.substr(first + 1, second - first - 1), in.substr(second + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::bytes_of(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      verify_fixed_split(rest);
      break;
    case 1:
      verify_free_split(rest);
      break;
    case 2:
      signing_key(rest);
      break;
    default:
      verify_wallet_form(base::as_text(rest));
      break;
  }
  return 0;
}
