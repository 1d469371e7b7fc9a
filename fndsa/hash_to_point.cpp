/*
 * Hashes the nonce, the verifying-key digest, two zero bytes and the message with SHAKE-256, then
 * turns the output into 512 coefficients mod q by rejection sampling. The digest is a SHAKE-256 of
 * the verifying key.
 */
#include "fndsa/internal/hash_to_point.hpp"

#include "fndsa/internal/mq.hpp"
#include "fndsa/internal/shake256.hpp"

namespace fndsa::internal {

void verifying_key_digest(std::span<const std::uint8_t, kVerifyingKeySize> verifying_key,
                          std::span<std::uint8_t, kKeyDigestSize> digest) {
  shake256(verifying_key, digest);
}

void hash_to_point(std::span<const std::uint8_t, codec::kNonceSize> nonce,
                   std::span<const std::uint8_t, kKeyDigestSize> key_digest,
                   std::span<const std::uint8_t> message, std::span<std::uint16_t, kN> c) {
  Shake256 h;
  h.absorb(nonce);
  h.absorb(key_digest);
  const std::uint8_t mode_and_context[2] = {0x00, 0x00};
  h.absorb(mode_and_context);
  h.absorb(message);
  // 5 q = 61445; rejecting 16-bit values at or above it keeps t % q uniform.
  constexpr std::uint32_t kLimit = 5 * mq::kQ;  // floor(2^16 / q) q
  std::uint8_t buf[Shake256::kRate];
  std::size_t i = 0;
  while (i < kN) {
    h.squeeze(buf);
    // Reads big-endian byte pairs; stops mid-block once 512 coefficients are filled.
    for (std::size_t k = 0; k + 1 < sizeof buf && i < kN; k += 2) {
      const std::uint32_t t = (std::uint32_t{buf[k]} << 8) | buf[k + 1];
      if (t < kLimit) c[i++] = static_cast<std::uint16_t>(t % mq::kQ);
    }
  }
}

}  // namespace fndsa::internal
