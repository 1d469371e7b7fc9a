#pragma once
// Key generation internals: the Gaussian sampling of f and g, and the solver of the NTRU
// equation f G - g F = q over Z[x]/(x^n + 1).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fndsa/fndsa.hpp"
#include "fndsa/internal/shake256.hpp"

namespace fndsa::internal::keygen {

// sigma_{f,g} = 1.17 * sqrt(q / (2 n)) for n = 512.
inline constexpr double kSigmaFG = 4.0531638033030752;
// The squared Gram-Schmidt norm bound (1.17^2 * q).
inline constexpr double kSquaredNormBound = 1.17 * 1.17 * 12289.0;

// Draws of the discrete Gaussian D_{Z, sigma_{f,g}} (all within [-37, 37]), each from the next
// 8 bytes of the stream. The table is always scanned whole.
void sample_gaussian(Shake256& xof, std::span<std::int8_t> out);

// The squared Gram-Schmidt norm of the basis [[g, -f], [G, -F]]: the larger of ||(g, -f)||^2
// and ||(q adj(f) / (f adj(f) + g adj(g)), q adj(g) / (f adj(f) + g adj(g)))||^2.
double gram_schmidt_norm2(std::span<const std::int8_t, kN> f, std::span<const std::int8_t, kN> g);

// F and G with f G - g F = q, reduced against (f, g), for n = 2^logn (logn in 1..9). False when
// there is none (the resultants of f and g are not coprime) or when the reduced solution has a
// coefficient outside [-127, 127].
bool ntru_solve(std::span<const std::int8_t> f, std::span<const std::int8_t> g,
                std::span<std::int8_t> F, std::span<std::int8_t> G, unsigned logn);

struct SecretBasis {
  std::array<std::int8_t, kN> f, g, F, G;
  std::array<std::uint16_t, kN> h;  // g / f mod q
};

// Draws f and g from the stream until every condition holds (norm bound, f invertible mod q,
// the NTRU equation solvable with F and G in 8-bit range, f and g in 6-bit range).
void generate(Shake256& xof, SecretBasis& out);

}  // namespace fndsa::internal::keygen
