#include "fndsa/internal/sampler.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fndsa/internal/wipe.hpp"

namespace fndsa::internal {
namespace {

__extension__ typedef unsigned __int128 u128;

// The reverse cumulative table of the base distribution, scaled by 2^72, as 24-bit limbs
// (high, middle, low), padded with zero entries to 24 so that the comparison loop runs in
// whole vectors.
constexpr std::size_t kRcdtPadded = 24;
struct alignas(32) RcdtLimbs {
  std::uint32_t high[kRcdtPadded];
  std::uint32_t mid[kRcdtPadded];
  std::uint32_t low[kRcdtPadded];
};
constexpr RcdtLimbs kRcdt = {
    {10745844u, 5559083u, 2260429u, 708981u, 169348u, 30538u, 4132u, 417u, 31u, 1u, 0u, 0u, 0u, 0u,
     0u, 0u, 0u, 0u},
    {3068844u, 1580863u, 13669192u, 4421575u, 7122675u, 13063405u, 14505003u, 16768101u, 8444042u,
     12844466u, 1232676u, 38047u, 870u, 14u, 0u, 0u, 0u, 0u},
    {3741698u, 8248194u, 2736639u, 10046180u, 4136815u, 7650655u, 7826148u, 11363290u, 8086568u,
     265321u, 13644283u, 9111839u, 6138264u, 12545723u, 3104126u, 28824u, 198u, 1u},
};

// Coefficients of the polynomial approximation of exp(-x) on [0, ln 2], scaled by 2^63.
constexpr std::uint64_t kExpPoly[13] = {
    0x00000004741183A3ULL, 0x00000036548CFC06ULL, 0x0000024FDCBF140AULL, 0x0000171D939DE045ULL,
    0x0000D00CF58F6F84ULL, 0x000680681CF796E3ULL, 0x002D82D8305B0FEAULL, 0x011111110E066FD0ULL,
    0x0555555555070F00ULL, 0x155555555581FF00ULL, 0x400000000002B400ULL, 0x7FFFFFFFFFFF4800ULL,
    0x8000000000000000ULL,
};

constexpr double kLn2 = 0.69314718055994530941723212145818;
constexpr double kInvLn2 = 1.4426950408889634073599246810019;
constexpr double kInv2SigmaMax2 = 1.0 / (2.0 * kSigmaMax * kSigmaMax);

// 72 uniform bits, first byte most significant; the count of table entries above them. Every
// entry is compared, by borrow arithmetic only.
int base_sampler(SamplerRandom& rng) {
  std::uint32_t top;
  std::uint64_t rest;
  rng.next_u72(top, rest);
  const std::uint32_t high = (top << 16) | static_cast<std::uint32_t>(rest >> 48);
  const std::uint32_t mid = static_cast<std::uint32_t>(rest >> 24) & 0xFFFFFF;
  const std::uint32_t low = static_cast<std::uint32_t>(rest) & 0xFFFFFF;
  std::uint32_t z0 = 0;
  for (std::size_t i = 0; i < kRcdtPadded; ++i) {
    std::uint32_t b = (low - kRcdt.low[i]) >> 31;
    b = (mid - kRcdt.mid[i] - b) >> 31;
    b = (high - kRcdt.high[i] - b) >> 31;
    z0 += b;
  }
  return static_cast<int>(z0);
}

// max(v, 0) on the bit pattern: a negative v (a rounding hair below zero) becomes +0.
double clamp_non_negative(double v) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  bits &= ~static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
  return std::bit_cast<double>(bits);
}

// floor(a b / 2^64)
std::uint64_t mul_high(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<u128>(a) * b) >> 64);
}

// An integer approximation of 2^63 ccs exp(-x), x in [0, ln 2], ccs in [0, 1]. Each step is
// y := C[u] - floor(z y / 2^63); with z doubled beforehand that is the high word of one product.
std::uint64_t approx_exp(double x, double ccs) {
  std::uint64_t y = kExpPoly[0];
  const std::uint64_t z2 = static_cast<std::uint64_t>(static_cast<std::int64_t>(x * 0x1p63)) << 1;
  for (int u = 1; u < 13; ++u) y = kExpPoly[u] - mul_high(z2, y);
  // ccs is in [sigma_min / sigma_max, 1], so 2^63 ccs is an integer-valued double in
  // [2^62, 2^63], and 2^63 ccs - 2^63 is exact and fits a signed 64-bit integer; adding 2^63
  // back modulo 2^64 gives floor(2^63 ccs) without a branch, 2^63 included.
  const std::uint64_t c =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(ccs * 0x1p63 - 0x1p63)) + (1ULL << 63);
  const u128 p = static_cast<u128>(c) * y;
  return static_cast<std::uint64_t>(p >> 63);
}

// BerExp in two halves. The first gives z ~ 2^64 ccs exp(-x) for x >= 0; the second compares
// a uniform 64-bit value with z byte by byte from the top and returns 1 when it is below z. Its
// loop stops at the first differing byte, which depends only on fresh random bytes (as
// published).
std::uint64_t ber_threshold(double x, double ccs) {
  // x is non-negative up to rounding; a value a hair below zero (or below s ln 2) would turn
  // into a huge integer below, so both are clamped.
  x = clamp_non_negative(x);
  std::int32_t s = static_cast<std::int32_t>(x * kInvLn2);  // x >= 0: truncation is floor
  const double r = clamp_non_negative(x - static_cast<double>(s) * kLn2);
  // s = min(s, 63) without a branch
  s ^= (s ^ 63) & -static_cast<std::int32_t>(s > 63);
  return (2 * approx_exp(r, ccs) - 1) >> s;
}

bool ber_accept(SamplerRandom& rng, std::uint64_t z) {
  int i = 64;
  int w;
  do {
    i -= 8;
    w = static_cast<int>(rng.next_u8()) - static_cast<int>((z >> i) & 0xFF);
  } while (w == 0 && i > 0);
  return w < 0;
}

std::int64_t floor_to_int(double v) {
  const std::int64_t t = static_cast<std::int64_t>(v);
  return t - static_cast<std::int64_t>(v < static_cast<double>(t));
}

}  // namespace

SamplerRandom::SamplerRandom(std::span<const std::uint8_t, 32> key) : buf_(16 + ChaCha20::kBatch) {
  const std::uint8_t nonce[12] = {};
  stream_ = std::make_unique<ChaCha20>(key, nonce, 0);
}

SamplerRandom::SamplerRandom(const std::vector<std::uint8_t>& fixed)
    : buf_(fixed.begin(), fixed.end()), len_(fixed.size()) {}

SamplerRandom::~SamplerRandom() {
  wipe(buf_.data(), buf_.size());
}

void SamplerRandom::refill(std::size_t need) {
  if (!stream_) {
    std::fputs("sampler: fixed random bytes exhausted\n", stderr);
    std::abort();
  }
  // Keep the unread bytes in front of the new batch: the stream stays in order.
  const std::size_t keep = len_ - pos_;
  std::memmove(buf_.data(), buf_.data() + pos_, keep);
  stream_->next_batch(
      std::span<std::uint8_t, ChaCha20::kBatch>(buf_.data() + keep, ChaCha20::kBatch));
  pos_ = 0;
  len_ = keep + ChaCha20::kBatch;
  (void)need;  // a batch is far longer than any single read
}

namespace {

struct Centre {
  std::int64_t floor;
  double frac;
};

Centre centre(double mu) {
  const std::int64_t s = floor_to_int(mu);
  return {s, mu - static_cast<double>(s)};
}

struct Candidate {
  int z;
  std::uint64_t threshold;
};

// One draw of the loop body before the BerExp comparison: base sample, sign, and the
// rejection threshold for x = (z - r)^2 / (2 sigma'^2) - z0^2 / (2 sigma_max^2).
Candidate candidate(SamplerRandom& rng, double r, double dss, double ccs) {
  const int z0 = base_sampler(rng);
  const int b = rng.next_u8() & 1;
  const int z = b + (2 * b - 1) * z0;
  const double d = static_cast<double>(z) - r;
  const double x = d * d * dss - static_cast<double>(z0 * z0) * kInv2SigmaMax2;
  return {z, ber_threshold(x, ccs)};
}

int finish(SamplerRandom& rng, Centre c, double dss, double ccs) {
  for (;;) {
    const Candidate k = candidate(rng, c.frac, dss, ccs);
    if (ber_accept(rng, k.threshold)) return static_cast<int>(k.z + c.floor);
  }
}

}  // namespace

int sampler_z(SamplerRandom& rng, double mu, double inv_sigma) {
  return finish(rng, centre(mu), 0.5 * inv_sigma * inv_sigma, kSigmaMin * inv_sigma);
}

void sampler_z_pair(SamplerRandom& rng, double mu0, double mu1, double inv_sigma, double& z0,
                    double& z1) {
  const double dss = 0.5 * inv_sigma * inv_sigma;
  const double ccs = kSigmaMin * inv_sigma;
  const Centre c0 = centre(mu0);
  const Centre c1 = centre(mu1);
  for (;;) {
    // The two candidates do not depend on each other: their arithmetic overlaps.
    const Candidate k0 = candidate(rng, c0.frac, dss, ccs);
    const Candidate k1 = candidate(rng, c1.frac, dss, ccs);
    const bool a0 = ber_accept(rng, k0.threshold);
    const bool a1 = ber_accept(rng, k1.threshold);
    if (a0) z0 = static_cast<double>(k0.z + c0.floor);
    if (a1) z1 = static_cast<double>(k1.z + c1.floor);
    if (a0 && a1) return;
    if (a0) {
      z1 = finish(rng, c1, dss, ccs);
      return;
    }
    if (a1) {
      z0 = finish(rng, c0, dss, ccs);
      return;
    }
  }
}

}  // namespace fndsa::internal
