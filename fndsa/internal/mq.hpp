#pragma once
// Arithmetic in Z_q[x]/(x^n + 1), q = 12289, n = 2^logn with logn in 1..9, through the
// negacyclic NTT. Coefficients are stored as std::uint16_t in [0, q). The NTT order is internal:
// only use pointwise operations between arrays that are both in NTT form.
#include <cstddef>
#include <cstdint>
#include <span>

namespace fndsa::internal::mq {

inline constexpr std::uint32_t kQ = 12289;

// x mod q in [0, q) for any 32-bit signed x.
std::uint16_t from_signed(std::int32_t x);
// The centred representative in (-q/2, q/2].
std::int32_t to_signed(std::uint16_t x);

// a (n = 2^logn coefficients in [0, q)) to NTT form and back, in place.
void ntt(std::span<std::uint16_t> a, unsigned logn);
void intt(std::span<std::uint16_t> a, unsigned logn);

// a := a * b pointwise (both in NTT form).
void mul_pointwise(std::span<std::uint16_t> a, std::span<const std::uint16_t> b);

// Small signed coefficients to [0, q).
void from_small(std::span<const std::int8_t> src, std::span<std::uint16_t> dst);

// f is invertible mod (q, x^n + 1): none of its NTT values is zero.
bool is_invertible(std::span<const std::int8_t> f, unsigned logn);

// h = g / f mod (q, x^n + 1); false (h untouched) when f is not invertible.
bool public_key(std::span<const std::int8_t> f, std::span<const std::int8_t> g,
                std::span<std::uint16_t> h, unsigned logn);

// G from f G - g F = q: G = g F / f mod q, centred. False when f is not invertible, a
// coefficient of G falls outside [-127, 127], or f G - g F is not exactly q over the integers.
bool complete_private(std::span<const std::int8_t> f, std::span<const std::int8_t> g,
                      std::span<const std::int8_t> F, std::span<std::int8_t> G, unsigned logn);

}  // namespace fndsa::internal::mq
