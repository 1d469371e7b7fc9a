#include "fndsa/internal/sampler.hpp"

#include <bit>
#include <cstring>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "fndsa/internal/cpu.hpp"

namespace fndsa::internal {
namespace {

// The reverse cumulative table of the base distribution, scaled by 2^72, as 24-bit limbs
// (high, middle, low).
constexpr std::size_t kRcdtSize = 18;
constexpr std::uint32_t kRcdtHigh[kRcdtSize] = {10745844u, 5559083u, 2260429u, 708981u, 169348u,
                                                30538u,    4132u,    417u,     31u,     1u};
constexpr std::uint32_t kRcdtMid[kRcdtSize] = {3068844u,  1580863u,  13669192u, 4421575u, 7122675u,
                                               13063405u, 14505003u, 16768101u, 8444042u, 12844466u,
                                               1232676u,  38047u,    870u,      14u};
constexpr std::uint32_t kRcdtLow[kRcdtSize] = {
    3741698u, 8248194u,  2736639u, 10046180u, 4136815u,  7650655u, 7826148u, 11363290u, 8086568u,
    265321u,  13644283u, 9111839u, 6138264u,  12545723u, 3104126u, 28824u,   198u,      1u};

// The same entries as two 36-bit halves, the form the comparisons use.
struct Rcdt36 {
  std::uint64_t high[kRcdtSize];
  std::uint64_t low[kRcdtSize];
};
constexpr Rcdt36 kRcdt = [] {
  Rcdt36 t{};
  for (std::size_t i = 0; i < kRcdtSize; ++i) {
    t.high[i] = (std::uint64_t{kRcdtHigh[i]} << 12) | (kRcdtMid[i] >> 12);
    t.low[i] = (std::uint64_t{kRcdtMid[i] & 0xFFF} << 24) | kRcdtLow[i];
  }
  return t;
}();

// The same, each entry repeated in the four lanes of a vector.
struct alignas(32) Rcdt36Lanes {
  std::uint64_t high[kRcdtSize][4];
  std::uint64_t low[kRcdtSize][4];
};
constexpr Rcdt36Lanes kRcdtLanes = [] {
  Rcdt36Lanes t{};
  for (std::size_t i = 0; i < kRcdtSize; ++i) {
    for (int k = 0; k < 4; ++k) {
      t.high[i][k] = kRcdt.high[i];
      t.low[i][k] = kRcdt.low[i];
    }
  }
  return t;
}();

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

// 72 uniform bits, first byte most significant, as two 36-bit halves.
struct U72 {
  std::uint64_t high, low;
};

U72 load_u72(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return {v >> 28, ((v & 0xFFFFFFF) << 8) | p[8]};
}

// The count of table entries above u. Every entry is compared, by borrow arithmetic only.
int base_count(U72 u) {
  std::uint64_t z0 = 0;
  for (std::size_t i = 0; i < kRcdtSize; ++i) {
    const std::uint64_t b = (u.low - kRcdt.low[i]) >> 63;
    z0 += (u.high - kRcdt.high[i] - b) >> 63;
  }
  return static_cast<int>(z0);
}

// max(v, 0) on the bit pattern: a negative v (a rounding hair below zero) becomes +0.
double clamp_non_negative(double v) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  bits &= ~static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
  return std::bit_cast<double>(bits);
}

// The polynomial approximation of exp(-r) on [0, ln 2]: the coefficients of r^i, i = 0..12
// (the integer constants of the approximation divided by 2^63, signs alternating).
constexpr double kExp[13] = {
    static_cast<double>(kExpPoly[12]) * 0x1p-63, static_cast<double>(kExpPoly[11]) * -0x1p-63,
    static_cast<double>(kExpPoly[10]) * 0x1p-63, static_cast<double>(kExpPoly[9]) * -0x1p-63,
    static_cast<double>(kExpPoly[8]) * 0x1p-63,  static_cast<double>(kExpPoly[7]) * -0x1p-63,
    static_cast<double>(kExpPoly[6]) * 0x1p-63,  static_cast<double>(kExpPoly[5]) * -0x1p-63,
    static_cast<double>(kExpPoly[4]) * 0x1p-63,  static_cast<double>(kExpPoly[3]) * -0x1p-63,
    static_cast<double>(kExpPoly[2]) * 0x1p-63,  static_cast<double>(kExpPoly[1]) * -0x1p-63,
    static_cast<double>(kExpPoly[0]) * 0x1p-63,
};

// The largest double below 1: w + 1 stays below 2 for every w up to it.
constexpr double kBelowOne = 0x1.ffffffffffffep-1;

// ccs exp(-x) for x >= 0, ccs in [sigma_min / sigma_max, 1], as z ~ 2^64 ccs exp(-x), the
// threshold of BerExp. x = s ln 2 + r; exp(-r) is the polynomial above, evaluated as a tree
// (depth 4 instead of a chain of 12). z's low 11 bits are rounding noise: they decide a comparison
// with uniform bytes only when those match z's top 53 bits. The product w = ccs exp(-r) is in
// [0.35, 1); in w + 1 (exponent 0) the mantissa is w's 52 fraction bits, so shifting the exponent
// out gives 2^64 w with no conversion instruction. The AVX2 path below does the same operations
// in the same order, hence the same bits.
std::uint64_t threshold_portable(double x, double ccs) {
  // x is non-negative up to rounding; a value a hair below zero (or below s ln 2) would turn
  // into a huge integer below, so both are clamped.
  x = clamp_non_negative(x);
  std::int32_t s = static_cast<std::int32_t>(x * kInvLn2);  // x >= 0: truncation is floor
  const double r = clamp_non_negative(x - static_cast<double>(s) * kLn2);
  // s = min(s, 63) without a branch
  s ^= (s ^ 63) & -static_cast<std::int32_t>(s > 63);
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double r8 = r4 * r4;
  const double q0 = kExp[0] + kExp[1] * r, q1 = kExp[2] + kExp[3] * r;
  const double q2 = kExp[4] + kExp[5] * r, q3 = kExp[6] + kExp[7] * r;
  const double q4 = kExp[8] + kExp[9] * r, q5 = kExp[10] + kExp[11] * r;
  const double t0 = q0 + q1 * r2, t1 = q2 + q3 * r2, t2 = q4 + q5 * r2;
  const double u0 = t0 + t1 * r4, u1 = t2 + kExp[12] * r4;
  const double w = (u0 + u1 * r8) * ccs;
  // w = min(w, kBelowOne) on the bit patterns (positive doubles order as integers), without the
  // branch a compiler may make of a comparison.
  std::uint64_t wb = std::bit_cast<std::uint64_t>(w);
  const std::uint64_t kb = std::bit_cast<std::uint64_t>(kBelowOne);
  wb ^= (wb ^ kb) & static_cast<std::uint64_t>(static_cast<std::int64_t>(kb - wb) >> 63);
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(std::bit_cast<double>(wb) + 1.0);
  return ((bits << 12) - 1) >> s;
}

#if FNDSA_HAVE_AVX2
FNDSA_AVX2 __m256i thresholds_avx2(__m256d x_in, double ccs);

// The threshold of x in every lane, stored to t.
FNDSA_AVX2 void thresholds_avx2_store(double x, double ccs, std::uint64_t* t) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), thresholds_avx2(_mm256_set1_pd(x), ccs));
}

// kExp[i] + kExp[i + 1] v
FNDSA_AVX2 __m256d linear_avx2(int i, __m256d v) {
  return _mm256_add_pd(_mm256_set1_pd(kExp[i]), _mm256_mul_pd(_mm256_set1_pd(kExp[i + 1]), v));
}

FNDSA_AVX2 __m256i thresholds_avx2(__m256d x_in, double ccs) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d x = _mm256_max_pd(x_in, zero);
  const __m128i s32 = _mm256_cvttpd_epi32(_mm256_mul_pd(x, _mm256_set1_pd(kInvLn2)));
  const __m256d r = _mm256_max_pd(
      _mm256_sub_pd(x, _mm256_mul_pd(_mm256_cvtepi32_pd(s32), _mm256_set1_pd(kLn2))), zero);
  const __m256i s = _mm256_cvtepi32_epi64(_mm_min_epi32(s32, _mm_set1_epi32(63)));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  const __m256d r8 = _mm256_mul_pd(r4, r4);
  const __m256d q0 = linear_avx2(0, r), q1 = linear_avx2(2, r), q2 = linear_avx2(4, r),
                q3 = linear_avx2(6, r), q4 = linear_avx2(8, r), q5 = linear_avx2(10, r);
  const __m256d t0 = _mm256_add_pd(q0, _mm256_mul_pd(q1, r2));
  const __m256d t1 = _mm256_add_pd(q2, _mm256_mul_pd(q3, r2));
  const __m256d t2 = _mm256_add_pd(q4, _mm256_mul_pd(q5, r2));
  const __m256d u0 = _mm256_add_pd(t0, _mm256_mul_pd(t1, r4));
  const __m256d u1 = _mm256_add_pd(t2, _mm256_mul_pd(_mm256_set1_pd(kExp[12]), r4));
  __m256d w = _mm256_mul_pd(_mm256_add_pd(u0, _mm256_mul_pd(u1, r8)), _mm256_set1_pd(ccs));
  w = _mm256_min_pd(w, _mm256_set1_pd(kBelowOne));
  const __m256i bits = _mm256_castpd_si256(_mm256_add_pd(w, _mm256_set1_pd(1.0)));
  return _mm256_srlv_epi64(_mm256_sub_epi64(_mm256_slli_epi64(bits, 12), _mm256_set1_epi64x(1)), s);
}
#endif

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

SamplerRandom::SamplerRandom(std::span<const std::uint8_t, 32> key) : buf_(48 + ChaCha20::kBatch) {
  const std::uint8_t nonce[12] = {};
  stream_ = std::make_unique<ChaCha20>(key, nonce, 0);
}

SamplerRandom::SamplerRandom(const std::vector<std::uint8_t>& fixed)
    : buf_(fixed.begin(), fixed.end()), len_(fixed.size()) {
  buf_.resize(len_ + 48, 0);
}

SamplerRandom::~SamplerRandom() {
  base::secret::wipe(std::span(buf_));
}

void SamplerRandom::refill(std::size_t need) {
  if (!stream_) base::fatal("sampler: fixed random bytes exhausted");
  // Keep the unread bytes in front of the new batch: the stream stays in order.
  const std::size_t keep = len_ - pos_;
  std::memmove(buf_.data(), buf_.data() + pos_, keep);
  stream_->next_batch(
      std::span<std::uint8_t, ChaCha20::kBatch>(buf_.data() + keep, ChaCha20::kBatch));
  pos_ = 0;
  len_ = keep + ChaCha20::kBatch;
  (void)need;  // a batch is far longer than any single read (at most 48 bytes)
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
  double dss;  // 1 / (2 sigma'^2)
  double ccs;  // sigma_min / sigma'
  bool avx2;
};

Params params(double inv_sigma) {
  return {0.5 * inv_sigma * inv_sigma, kSigmaMin * inv_sigma, use_avx2()};
}

#if FNDSA_HAVE_AVX2
FNDSA_AVX2 __m256i lanes(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return _mm256_set_epi64x(static_cast<long long>(d), static_cast<long long>(c),
                           static_cast<long long>(b), static_cast<long long>(a));
}

// Small non-negative integers in 64-bit lanes to doubles: below 2^52 they are the mantissa of
// 2^52 + v.
FNDSA_AVX2 __m256d small_to_double(__m256i v) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)), _mm256_set1_pd(0x1p52));
}

// The portable candidates below, four in the lanes of vectors; the same operations in the same
// order.
FNDSA_AVX2 void candidates_avx2(const std::uint8_t* p, const int (&off)[4], const double (&r)[4],
                                Params prm, Candidate (&out)[4]) {
  const U72 u0 = load_u72(p + off[0]), u1 = load_u72(p + off[1]), u2 = load_u72(p + off[2]),
            u3 = load_u72(p + off[3]);
  const __m256i high = lanes(u0.high, u1.high, u2.high, u3.high);
  const __m256i low = lanes(u0.low, u1.low, u2.low, u3.low);
  __m256i acc = _mm256_setzero_si256();
  for (std::size_t i = 0; i < kRcdtSize; ++i) {
    // The borrow of the low halves as a mask (-1 when low < its entry), then the high halves.
    const __m256i th = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRcdtLanes.high[i]));
    const __m256i tl = _mm256_load_si256(reinterpret_cast<const __m256i*>(kRcdtLanes.low[i]));
    const __m256i d = _mm256_add_epi64(_mm256_sub_epi64(high, th), _mm256_cmpgt_epi64(tl, low));
    acc = _mm256_add_epi64(acc, _mm256_srli_epi64(d, 63));
  }
  const __m256d z0 = small_to_double(acc);
  const __m256d b = small_to_double(
      lanes(p[off[0] + 9] & 1, p[off[1] + 9] & 1, p[off[2] + 9] & 1, p[off[3] + 9] & 1));
  // z = b + (2 b - 1) z0, exact in doubles
  const __m256d z =
      _mm256_add_pd(b, _mm256_mul_pd(_mm256_sub_pd(_mm256_add_pd(b, b), _mm256_set1_pd(1.0)), z0));
  const __m256d d = _mm256_sub_pd(z, _mm256_loadu_pd(r));
  const __m256d x =
      _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(d, d), _mm256_set1_pd(prm.dss)),
                    _mm256_mul_pd(_mm256_mul_pd(z0, z0), _mm256_set1_pd(kInv2SigmaMax2)));
  alignas(32) std::uint64_t t[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(t), thresholds_avx2(x, prm.ccs));
  alignas(16) std::int32_t zi[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(zi), _mm256_cvttpd_epi32(z));
  for (int k = 0; k < 4; ++k) out[k] = {zi[k], t[k]};
}
#endif

// The loop body before the BerExp comparison for four candidates, each from its 10 bytes at
// p + off[k] (9 for the base sample, 1 for the sign) and its centre's fraction r[k]: base sample,
// sign, and the rejection threshold for x = (z - r)^2 / (2 sigma'^2) - z0^2 / (2 sigma_max^2).
void candidates(const std::uint8_t* p, const int (&off)[4], const double (&r)[4], Params prm,
                Candidate (&out)[4]) {
#if FNDSA_HAVE_AVX2
  if (prm.avx2) {
    candidates_avx2(p, off, r, prm, out);
    return;
  }
#endif
  for (int k = 0; k < 4; ++k) {
    const int z0 = base_count(load_u72(p + off[k]));
    const int b = p[off[k] + 9] & 1;
    out[k].z = b + (2 * b - 1) * z0;
    const double d = static_cast<double>(out[k].z) - r[k];
    const double x = d * d * prm.dss - static_cast<double>(z0 * z0) * kInv2SigmaMax2;
    out[k].threshold = threshold_portable(x, prm.ccs);
  }
}

// A comparison reads a single byte but once in 256: candidates ahead are computed from where
// their bytes are in that case (11 bytes to a loop of one sample), four at a time, and dropped
// when a comparison reads more.
constexpr int kAhead[4] = {0, 11, 22, 33};
constexpr std::size_t kAheadBytes = 43;

// The rest of one sample's loop. k[0..n) are candidates of the bytes ahead (at 11-byte steps
// from the next unread one).
int finish(SamplerRandom& rng, Centre c, Params prm, Candidate (&k)[4], int n) {
  const double r[4] = {c.frac, c.frac, c.frac, c.frac};
  for (;;) {
    for (int j = 0; j < n; ++j) {
      rng.skip(10);
      const Verdict v = ber_accept(rng, k[j].threshold);
      if (v.accept) return static_cast<int>(k[j].z + c.floor);
      if (v.bytes != 1) break;
    }
    candidates(rng.peek(kAheadBytes), kAhead, r, prm, k);
    n = 4;
  }
}

}  // namespace

std::uint64_t ber_threshold(double x, double ccs) {
#if FNDSA_HAVE_AVX2
  if (use_avx2()) {
    alignas(32) std::uint64_t t[4];
    thresholds_avx2_store(x, ccs, t);
    return t[0];
  }
#endif
  return threshold_portable(x, ccs);
}

int sampler_z(SamplerRandom& rng, double mu, double inv_sigma) {
  Candidate k[4];
  return finish(rng, centre(mu), params(inv_sigma), k, 0);
}

// A round reads the two candidates (20 bytes), then the two comparisons. Beside the round's two
// candidates, the first candidate of either one going on alone is computed, from the bytes after
// two single-byte comparisons.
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
    const int ahead = v0.bytes + v1.bytes == 2 ? 1 : 0;
    if (v0.accept) z0 = static_cast<double>(k[0].z + c0.floor);
    if (v1.accept) z1 = static_cast<double>(k[1].z + c1.floor);
    if (v0.accept && v1.accept) return;
    if (v0.accept) {
      k[0] = k[3];
      z1 = finish(rng, c1, prm, k, ahead);
      return;
    }
    if (v1.accept) {
      k[0] = k[2];
      z0 = finish(rng, c0, prm, k, ahead);
      return;
    }
  }
}

}  // namespace fndsa::internal
