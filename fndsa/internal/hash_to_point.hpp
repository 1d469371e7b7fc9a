#pragma once
// The FN-DSA message point: SHAKE-256 over nonce (40 bytes) || SHAKE-256(verifying key, 64
// bytes) || 0x00 (pure mode) || 0x00 (empty context) || message, read as big-endian 16-bit
// values, each below 5 q kept modulo q, until 512 coefficients are had. Signing and verification
// both use it. Runs in variable time: its inputs are public.
#include <cstdint>
#include <span>

#include "fndsa/fndsa.hpp"
#include "fndsa/internal/codec.hpp"

namespace fndsa::internal {

inline constexpr std::size_t kKeyDigestSize = 64;
// Largest accepted squared norm of (s1, s2).
inline constexpr std::uint64_t kNormBound = 34034726;

void verifying_key_digest(std::span<const std::uint8_t, kVerifyingKeySize> verifying_key,
                          std::span<std::uint8_t, kKeyDigestSize> digest);

void hash_to_point(std::span<const std::uint8_t, codec::kNonceSize> nonce,
                   std::span<const std::uint8_t, kKeyDigestSize> key_digest,
                   std::span<const std::uint8_t> message, std::span<std::uint16_t, kN> c);

}  // namespace fndsa::internal
