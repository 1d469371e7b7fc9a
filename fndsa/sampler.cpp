#include "fndsa/internal/sampler.hpp"

#include <cstdio>
#include <cstdlib>

namespace fndsa::internal {
namespace {

__extension__ typedef unsigned __int128 u128;

constexpr std::size_t kStreamBuffer = 17 * Shake256::kRate;

// The reverse cumulative table of the base distribution, scaled by 2^72, as three 24-bit limbs
// (high, middle, low).
constexpr std::uint32_t kRcdt[18][3] = {
    {10745844u, 3068844u, 3741698u},
    {5559083u, 1580863u, 8248194u},
    {2260429u, 13669192u, 2736639u},
    {708981u, 4421575u, 10046180u},
    {169348u, 7122675u, 4136815u},
    {30538u, 13063405u, 7650655u},
    {4132u, 14505003u, 7826148u},
    {417u, 16768101u, 11363290u},
    {31u, 8444042u, 8086568u},
    {1u, 12844466u, 265321u},
    {0u, 1232676u, 13644283u},
    {0u, 38047u, 9111839u},
    {0u, 870u, 6138264u},
    {0u, 14u, 12545723u},
    {0u, 0u, 3104126u},
    {0u, 0u, 28824u},
    {0u, 0u, 198u},
    {0u, 0u, 1u},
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

// 72 uniform bits, first byte most significant; the count of table entries above them.
int base_sampler(SamplerRandom& rng) {
  std::uint32_t u[3] = {0, 0, 0};
  for (int limb = 0; limb < 3; ++limb) {
    for (int k = 0; k < 3; ++k) u[limb] = (u[limb] << 8) | rng.next_u8();
  }
  int z0 = 0;
  for (const auto& r : kRcdt) {
    // Borrow of u - r, limb by limb from the low end: 1 exactly when u < r.
    std::uint32_t b = (u[2] - r[2]) >> 31;
    b = (u[1] - r[1] - b) >> 31;
    b = (u[0] - r[0] - b) >> 31;
    z0 += static_cast<int>(b);
  }
  return z0;
}

std::uint64_t mul_high63(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<u128>(a) * b) >> 63);
}

// An integer approximation of 2^63 ccs exp(-x), x in [0, ln 2], ccs in [0, 1].
std::uint64_t approx_exp(double x, double ccs) {
  std::uint64_t y = kExpPoly[0];
  const std::uint64_t z = static_cast<std::uint64_t>(static_cast<std::int64_t>(x * 0x1p63));
  for (int u = 1; u < 13; ++u) y = kExpPoly[u] - mul_high63(z, y);
  const std::uint64_t c = static_cast<std::uint64_t>(static_cast<std::int64_t>(ccs * 0x1p63));
  return mul_high63(c, y);
}

// One bit, 1 with probability about ccs exp(-x), for x >= 0.
bool ber_exp(SamplerRandom& rng, double x, double ccs) {
  std::int32_t s = static_cast<std::int32_t>(x * kInvLn2);  // x >= 0: truncation is floor
  const double r = x - static_cast<double>(s) * kLn2;
  // s = min(s, 63) without a branch
  s ^= (s ^ 63) & -static_cast<std::int32_t>(s > 63);
  const std::uint64_t z = (2 * approx_exp(r, ccs) - 1) >> s;
  // Compare a uniform 64-bit value with z byte by byte from the top; the loop stops at the
  // first differing byte, which depends only on fresh random bytes (as published).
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

SamplerRandom::SamplerRandom(Shake256 stream)
    : stream_(std::move(stream)), buf_(kStreamBuffer), pos_(kStreamBuffer) {}

SamplerRandom::SamplerRandom(std::span<const std::uint8_t> fixed)
    : fixed_(true), buf_(fixed.begin(), fixed.end()) {}

SamplerRandom::~SamplerRandom() {
  volatile std::uint8_t* p = buf_.data();
  for (std::size_t i = 0; i < buf_.size(); ++i) p[i] = 0;
}

void SamplerRandom::refill() {
  if (fixed_) {
    std::fputs("sampler: fixed random bytes exhausted\n", stderr);
    std::abort();
  }
  stream_.squeeze(buf_);
  pos_ = 0;
}

int sampler_z(SamplerRandom& rng, double mu, double sigma_prime) {
  const std::int64_t s = floor_to_int(mu);
  const double r = mu - static_cast<double>(s);
  const double dss = 1.0 / (2.0 * sigma_prime * sigma_prime);
  const double ccs = kSigmaMin / sigma_prime;
  for (;;) {
    const int z0 = base_sampler(rng);
    const int b = rng.next_u8() & 1;
    const int z = b + (2 * b - 1) * z0;
    const double d = static_cast<double>(z) - r;
    const double x = d * d * dss - static_cast<double>(z0 * z0) * kInv2SigmaMax2;
    if (ber_exp(rng, x, ccs)) return static_cast<int>(static_cast<std::int64_t>(z) + s);
  }
}

}  // namespace fndsa::internal
