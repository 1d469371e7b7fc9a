#pragma once
// The standard Falcon-512 encodings.
//   verifying key (897 bytes): 0x09, then h as 512 coefficients of 14 bits, big-endian bit order.
//   signing key (1281 bytes): 0x59, then f and g (6 bits each) and F (8 bits), two's complement;
//     the value -2^(bits-1) is not allowed.
//   signature (666 bytes): 0x39, the 40-byte nonce, s2 compressed (sign bit, 7 low bits of |x|,
//     then |x| >> 7 in unary ending with a 1), zero bits up to the end.
// Decoders accept only the canonical form (exact length, header, ranges, zero padding, no
// "minus zero" in the compressed form).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fndsa/fndsa.hpp"

namespace fndsa::internal::codec {

inline constexpr std::size_t kNonceSize = 40;
inline constexpr std::uint8_t kVerifyingKeyHeader = 0x09;
inline constexpr std::uint8_t kSigningKeyHeader = 0x59;
inline constexpr std::uint8_t kSignatureHeader = 0x39;
inline constexpr int kSmallBitsFG = 6;
inline constexpr int kSmallBitsF = 8;

// h: 512 coefficients in [0, q).
void encode_verifying_key(std::span<const std::uint16_t, kN> h,
                          std::span<std::uint8_t, kVerifyingKeySize> out);
bool decode_verifying_key(std::span<const std::uint8_t> in, std::span<std::uint16_t, kN> h);

// False (out unspecified) when a coefficient does not fit: f, g in [-31, 31], F in [-127, 127].
bool encode_signing_key(std::span<const std::int8_t, kN> f, std::span<const std::int8_t, kN> g,
                        std::span<const std::int8_t, kN> F,
                        std::span<std::uint8_t, kSigningKeySize> out);
bool decode_signing_key(std::span<const std::uint8_t> in, std::span<std::int8_t, kN> f,
                        std::span<std::int8_t, kN> g, std::span<std::int8_t, kN> F);

// False when s2 does not compress into the 666 bytes (or has a coefficient beyond +-2047).
bool encode_signature(std::span<const std::uint8_t, kNonceSize> nonce,
                      std::span<const std::int16_t, kN> s2,
                      std::span<std::uint8_t, kSignatureSize> out);
bool decode_signature(std::span<const std::uint8_t> in, std::span<std::uint8_t, kNonceSize> nonce,
                      std::span<std::int16_t, kN> s2);

}  // namespace fndsa::internal::codec
