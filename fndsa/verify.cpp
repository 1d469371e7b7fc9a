/*
 * Checks a signature against a verifying key and a message. Both inputs are decoded, then the
 * nonce, key digest and message are hashed to a point c. s1 = c - s2 h mod q is formed through the
 * NTT, and the signature passes when the squared norm of (s1, s2) is at most kNormBound. Any
 * decode failure returns false.
 */
#include <array>

#include "fndsa/fndsa.hpp"
#include "fndsa/internal/codec.hpp"
#include "fndsa/internal/hash_to_point.hpp"
#include "fndsa/internal/mq.hpp"

namespace fndsa {

using namespace internal;

bool verify(std::span<const std::uint8_t> verifying_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  std::array<std::uint16_t, kN> h;
  std::array<std::uint8_t, codec::kNonceSize> nonce;
  std::array<std::int16_t, kN> s2;
  if (!codec::decode_verifying_key(verifying_key, h) ||
      !codec::decode_signature(signature, nonce, s2)) {
    return false;
  }
  std::array<std::uint8_t, kKeyDigestSize> digest;
  // The digest covers only the first kVerifyingKeySize bytes of the given key.
  verifying_key_digest(verifying_key.first<kVerifyingKeySize>(), digest);
  std::array<std::uint16_t, kN> c;
  hash_to_point(nonce, digest, message, c);

  // s1 = c - s2 h mod q, centred.
  std::array<std::uint16_t, kN> t;
  for (std::size_t i = 0; i < kN; ++i) t[i] = mq::from_signed(s2[i]);
  mq::ntt(t, kLogN);
  mq::ntt(h, kLogN);
  mq::mul_pointwise(t, h);
  mq::intt(t, kLogN);
  std::uint64_t norm = 0;
  for (std::size_t i = 0; i < kN; ++i) {
    const std::int64_t s1 =
        mq::to_signed(static_cast<std::uint16_t>((c[i] + mq::kQ - t[i]) % mq::kQ));
    norm += static_cast<std::uint64_t>(s1 * s1 + std::int64_t{s2[i]} * s2[i]);
  }
  return norm <= kNormBound;
}

}  // namespace fndsa
