#include "fndsa/internal/sampler.hpp"

#include <immintrin.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fndsa/internal/cpu.hpp"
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

// 72 uniform bits, first byte most significant, as three 24-bit limbs.
struct U72 {
  std::uint32_t high, mid, low;
};

U72 load_u72(const std::uint8_t* p) {
  auto limb = [](const std::uint8_t* q) {
    return (std::uint32_t{q[0]} << 16) | (std::uint32_t{q[1]} << 8) | q[2];
  };
  return {limb(p), limb(p + 3), limb(p + 6)};
}

// The count of table entries above u. Every entry is compared, by borrow arithmetic only.
int base_count(U72 u) {
  std::uint32_t z0 = 0;
  for (std::size_t i = 0; i < kRcdtPadded; ++i) {
    std::uint32_t b = (u.low - kRcdt.low[i]) >> 31;
    b = (u.mid - kRcdt.mid[i] - b) >> 31;
    b = (u.high - kRcdt.high[i] - b) >> 31;
    z0 += b;
  }
  return static_cast<int>(z0);
}

// The same for two values at once, eight entries to a vector; lane j of the result sums the
// comparisons with entries j, j + 8 and j + 16.
__attribute__((target("avx2"))) __m256i base_lanes_avx2(U72 u) {
  const __m256i h = _mm256_set1_epi32(static_cast<int>(u.high));
  const __m256i m = _mm256_set1_epi32(static_cast<int>(u.mid));
  const __m256i l = _mm256_set1_epi32(static_cast<int>(u.low));
  __m256i acc = _mm256_setzero_si256();
  for (std::size_t i = 0; i < kRcdtPadded; i += 8) {
    const __m256i th = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRcdt.high + i));
    const __m256i tm = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRcdt.mid + i));
    const __m256i tl = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRcdt.low + i));
    __m256i b = _mm256_srli_epi32(_mm256_sub_epi32(l, tl), 31);
    b = _mm256_srli_epi32(_mm256_sub_epi32(_mm256_sub_epi32(m, tm), b), 31);
    b = _mm256_srli_epi32(_mm256_sub_epi32(_mm256_sub_epi32(h, th), b), 31);
    acc = _mm256_add_epi32(acc, b);
  }
  return acc;
}

__attribute__((target("avx2"))) void base_count_pair_avx2(U72 u0, U72 u1, int& z0, int& z1) {
  // After two pairwise additions, lanes 0 and 1 of each half hold the two values' counts over
  // that half's entries.
  __m256i t = _mm256_hadd_epi32(base_lanes_avx2(u0), base_lanes_avx2(u1));
  t = _mm256_hadd_epi32(t, t);
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
  z0 = _mm_cvtsi128_si32(s);
  z1 = _mm_extract_epi32(s, 1);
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

// floor(2^63 ccs) for ccs in [sigma_min / sigma_max, 1]: 2^63 ccs is an integer-valued double
// in [2^62, 2^63], and 2^63 ccs - 2^63 is exact and fits a signed 64-bit integer; adding 2^63
// back modulo 2^64 gives the value without a branch, 2^63 included.
std::uint64_t scaled_ccs(double ccs) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(ccs * 0x1p63 - 0x1p63)) +
         (1ULL << 63);
}

// Integer approximations of 2^63 ccs exp(-x[k]), x[k] in [0, ln 2], ccs in [0, 1], for K values
// side by side. Each step is y := C[u] - floor(z y / 2^63); with z doubled beforehand that is the
// high word of one product. The truncation at every step is part of the result, so the chain
// stays in this order; K independent chains overlap instead.
template <int K>
void approx_exp(const double (&x)[K], std::uint64_t c, std::uint64_t (&out)[K]) {
  std::uint64_t y[K], z2[K];
  for (int k = 0; k < K; ++k) {
    y[k] = kExpPoly[0];
    z2[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(x[k] * 0x1p63)) << 1;
  }
  for (int u = 1; u < 13; ++u) {
    for (int k = 0; k < K; ++k) y[k] = kExpPoly[u] - mul_high(z2[k], y[k]);
  }
  for (int k = 0; k < K; ++k) {
    out[k] = static_cast<std::uint64_t>((static_cast<u128>(c) * y[k]) >> 63);
  }
}

// BerExp in two halves. The first gives z ~ 2^64 ccs exp(-x) for x >= 0 (c = floor(2^63 ccs));
// the second compares a uniform 64-bit value with z byte by byte from the top and returns 1 when
// it is below z. Its loop stops at the first differing byte, which depends only on fresh random
// bytes (as published).
template <int K>
void ber_threshold(const double (&x_in)[K], std::uint64_t c, std::uint64_t (&out)[K]) {
  double r[K];
  std::int32_t s[K];
  for (int k = 0; k < K; ++k) {
    // x is non-negative up to rounding; a value a hair below zero (or below s ln 2) would turn
    // into a huge integer below, so both are clamped.
    const double x = clamp_non_negative(x_in[k]);
    s[k] = static_cast<std::int32_t>(x * kInvLn2);  // x >= 0: truncation is floor
    r[k] = clamp_non_negative(x - static_cast<double>(s[k]) * kLn2);
    // s = min(s, 63) without a branch
    s[k] ^= (s[k] ^ 63) & -static_cast<std::int32_t>(s[k] > 63);
  }
  std::uint64_t e[K];
  approx_exp(r, c, e);
  for (int k = 0; k < K; ++k) out[k] = (2 * e[k] - 1) >> s[k];
}

struct Verdict {
  bool accept;
  int bytes;  // read from the stream
};

Verdict ber_accept(SamplerRandom& rng, std::uint64_t z) {
  int i = 64;
  int w;
  do {
    i -= 8;
    w = static_cast<int>(rng.next_u8()) - static_cast<int>((z >> i) & 0xFF);
  } while (w == 0 && i > 0);
  return {w < 0, (64 - i) / 8};
}

std::int64_t floor_to_int(double v) {
  const std::int64_t t = static_cast<std::int64_t>(v);
  return t - static_cast<std::int64_t>(v < static_cast<double>(t));
}

}  // namespace

SamplerRandom::SamplerRandom(std::span<const std::uint8_t, 32> key) : buf_(32 + ChaCha20::kBatch) {
  const std::uint8_t nonce[12] = {};
  stream_ = std::make_unique<ChaCha20>(key, nonce, 0);
}

SamplerRandom::SamplerRandom(const std::vector<std::uint8_t>& fixed)
    : buf_(fixed.begin(), fixed.end()), len_(fixed.size()) {
  buf_.resize(len_ + 32, 0);
}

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
  (void)need;  // a batch is far longer than any single read (at most 32 bytes)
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

struct Params {
  double dss;         // 1 / (2 sigma'^2)
  std::uint64_t ccs;  // floor(2^63 sigma_min / sigma')
};

// Base samples of K candidates whose bytes start at p + off[k].
template <int K>
void base_counts(const std::uint8_t* p, const int (&off)[K], int (&z0)[K]) {
  int k = 0;
  if (use_avx2()) {
    for (; k + 1 < K; k += 2) {
      base_count_pair_avx2(load_u72(p + off[k]), load_u72(p + off[k + 1]), z0[k], z0[k + 1]);
    }
  }
  for (; k < K; ++k) z0[k] = base_count(load_u72(p + off[k]));
}

// The loop body before the BerExp comparison for K candidates, each from its 10 bytes at
// p + off[k] (9 for the base sample, 1 for the sign) and its centre's fraction r[k]: base sample,
// sign, and the rejection threshold for x = (z - r)^2 / (2 sigma'^2) - z0^2 / (2 sigma_max^2).
template <int K>
void candidates(const std::uint8_t* p, const int (&off)[K], const double (&r)[K], Params prm,
                Candidate (&out)[K]) {
  int z0[K];
  base_counts(p, off, z0);
  double x[K];
  for (int k = 0; k < K; ++k) {
    const int b = p[off[k] + 9] & 1;
    out[k].z = b + (2 * b - 1) * z0[k];
    const double d = static_cast<double>(out[k].z) - r[k];
    x[k] = d * d * prm.dss - static_cast<double>(z0[k] * z0[k]) * kInv2SigmaMax2;
  }
  std::uint64_t t[K];
  ber_threshold(x, prm.ccs, t);
  for (int k = 0; k < K; ++k) out[k].threshold = t[k];
}

Candidate candidate_at(const std::uint8_t* p, int off, double r, Params prm) {
  const int o[1] = {off};
  const double rr[1] = {r};
  Candidate k[1];
  candidates(p, o, rr, prm, k);
  return k[0];
}

Params params(double inv_sigma) {
  return {0.5 * inv_sigma * inv_sigma, scaled_ccs(kSigmaMin * inv_sigma)};
}

// The rest of one sample's loop; cur is the candidate of the next 10 unread bytes. The candidate
// after it is computed ahead, from the bytes it has when the comparison reads a single byte (the
// usual case), so that its arithmetic overlaps the comparison; otherwise it is computed again
// from where the stream stands.
int finish(SamplerRandom& rng, Centre c, Params prm, Candidate cur) {
  for (;;) {
    const Candidate next = candidate_at(rng.peek(21), 11, c.frac, prm);
    rng.skip(10);
    const Verdict v = ber_accept(rng, cur.threshold);
    if (v.accept) return static_cast<int>(cur.z + c.floor);
    cur = v.bytes == 1 ? next : candidate_at(rng.peek(10), 0, c.frac, prm);
  }
}

}  // namespace

int sampler_z(SamplerRandom& rng, double mu, double inv_sigma) {
  const Params prm = params(inv_sigma);
  const Centre c = centre(mu);
  return finish(rng, c, prm, candidate_at(rng.peek(10), 0, c.frac, prm));
}

// A round reads the two candidates (20 bytes), then the two comparisons. Beside the round's two
// candidates, the first candidate of either one going on alone is computed ahead, from the bytes
// after two single-byte comparisons.
void sampler_z_pair(SamplerRandom& rng, double mu0, double mu1, double inv_sigma, double& z0,
                    double& z1) {
  const Params prm = params(inv_sigma);
  const Centre c0 = centre(mu0);
  const Centre c1 = centre(mu1);
  static constexpr int kOffsets[4] = {0, 10, 22, 22};
  const double r[4] = {c0.frac, c1.frac, c0.frac, c1.frac};
  for (;;) {
    Candidate k[4];
    candidates(rng.peek(32), kOffsets, r, prm, k);
    rng.skip(20);
    const Verdict v0 = ber_accept(rng, k[0].threshold);
    const Verdict v1 = ber_accept(rng, k[1].threshold);
    const bool ahead = v0.bytes + v1.bytes == 2;
    if (v0.accept) z0 = static_cast<double>(k[0].z + c0.floor);
    if (v1.accept) z1 = static_cast<double>(k[1].z + c1.floor);
    if (v0.accept && v1.accept) return;
    if (v0.accept) {
      z1 = finish(rng, c1, prm, ahead ? k[3] : candidate_at(rng.peek(10), 0, c1.frac, prm));
      return;
    }
    if (v1.accept) {
      z0 = finish(rng, c0, prm, ahead ? k[2] : candidate_at(rng.peek(10), 0, c0.frac, prm));
      return;
    }
  }
}

}  // namespace fndsa::internal
