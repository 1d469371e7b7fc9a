#include "fndsa/internal/mq.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace fndsa::internal::mq {
namespace {

constexpr unsigned kMaxLogN = 10;
constexpr std::size_t kMaxN = std::size_t{1} << kMaxLogN;

constexpr std::uint32_t mul(std::uint32_t a, std::uint32_t b) {
  return (a * b) % kQ;
}

constexpr std::uint32_t power(std::uint32_t b, std::uint32_t e) {
  std::uint32_t r = 1;
  for (; e != 0; e >>= 1) {
    if (e & 1) r = mul(r, b);
    b = mul(b, b);
  }
  return r;
}

// An element of exact order 2 * kMaxN modulo q.
constexpr std::uint32_t find_psi() {
  for (std::uint32_t g = 2; g < kQ; ++g) {
    std::uint32_t psi = power(g, (kQ - 1) / (2 * kMaxN));
    if (power(psi, kMaxN) == kQ - 1) return psi;
  }
  return 0;
}

// Node constants of the factor tree of x^n + 1 (heap order: node 1 is x^n - (-1), the children
// of node k are x^(h/2) - z[2k] and x^(h/2) - z[2k + 1] with z[2k]^2 = z[k], z[2k + 1] = -z[2k]).
// z[k] = psi^e[k], e[1] = kMaxN.
struct Tables {
  std::array<std::uint16_t, 2 * kMaxN> zeta{};
  std::array<std::uint16_t, 2 * kMaxN> zeta_inv{};
  std::array<std::uint16_t, kMaxLogN + 1> n_inv{};
};

constexpr Tables make_tables() {
  Tables t;
  constexpr std::uint32_t psi = find_psi();
  static_assert(psi != 0);
  std::array<std::uint32_t, 2 * kMaxN> e{};
  e[1] = kMaxN;
  for (std::size_t k = 1; k < kMaxN; ++k) {
    e[2 * k] = e[k] / 2;
    e[2 * k + 1] = e[k] / 2 + kMaxN;
  }
  for (std::size_t k = 1; k < 2 * kMaxN; ++k) {
    t.zeta[k] = static_cast<std::uint16_t>(power(psi, e[k]));
    t.zeta_inv[k] = static_cast<std::uint16_t>(power(t.zeta[k], kQ - 2));
  }
  for (unsigned l = 0; l <= kMaxLogN; ++l) {
    t.n_inv[l] = static_cast<std::uint16_t>(power(1u << l, kQ - 2));
  }
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

// The loops below vectorise; AVX2 is used where the processor has it.
#define FNDSA_VECTOR __attribute__((target_clones("avx2", "default")))

std::uint16_t from_signed(std::int32_t x) {
  std::int32_t r = x % static_cast<std::int32_t>(kQ);
  r += static_cast<std::int32_t>(kQ) & -static_cast<std::int32_t>(r < 0);
  return static_cast<std::uint16_t>(r);
}

std::int32_t to_signed(std::uint16_t x) {
  std::int32_t v = x;
  return v - (static_cast<std::int32_t>(kQ) & -static_cast<std::int32_t>(v > 6144));
}

namespace {

// The transforms run on doubles: every product of a value (below 2^37) by a twiddle is exact,
// and reduce() returns an exact integer congruent to its argument modulo q, within q/2 + 1 of
// zero (the quotient is rounded to nearest with the 1.5 * 2^52 trick, which needs no rounding
// instruction and stays exact under -ffp-contract=off).
constexpr double kQd = kQ;
constexpr double kInvQ = 1.0 / kQd;
constexpr double kRound = 0x1.8p52;

inline double reduce(double x) {
  const double k = (x * kInvQ + kRound) - kRound;
  return x - k * kQd;
}

struct Twiddles {
  std::array<double, 2 * kMaxN> zeta{};
  std::array<double, 2 * kMaxN> zeta_inv{};
};

constexpr Twiddles make_twiddles() {
  Twiddles t;
  for (std::size_t k = 0; k < 2 * kMaxN; ++k) {
    t.zeta[k] = kTables.zeta[k];
    t.zeta_inv[k] = kTables.zeta_inv[k];
  }
  return t;
}

constexpr Twiddles kTwiddles = make_twiddles();

// Into [0, q) from a value within q/2 + 1 of zero.
inline std::uint16_t to_canonical(double r) {
  std::int32_t v = static_cast<std::int32_t>(r);
  v += static_cast<std::int32_t>(kQ) & -static_cast<std::int32_t>(v < 0);
  v -= static_cast<std::int32_t>(kQ) &
       -static_cast<std::int32_t>(v >= static_cast<std::int32_t>(kQ));
  return static_cast<std::uint16_t>(v);
}

}  // namespace

FNDSA_VECTOR void ntt(std::span<std::uint16_t> a, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  std::array<double, kMaxN> x;
  for (std::size_t i = 0; i < n; ++i) x[i] = a[i];
  // Values grow by at most q/2 + 1 a level: below 6 q after ten levels.
  for (std::size_t groups = 1, h = n / 2; h >= 1; groups *= 2, h /= 2) {
    for (std::size_t g = 0; g < groups; ++g) {
      const double w = kTwiddles.zeta[2 * (groups + g)];
      double* lo = x.data() + 2 * h * g;
      double* hi = lo + h;
      for (std::size_t j = 0; j < h; ++j) {
        const double u = lo[j];
        const double v = reduce(hi[j] * w);
        lo[j] = u + v;
        hi[j] = u - v;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) a[i] = to_canonical(reduce(x[i]));
}

FNDSA_VECTOR void intt(std::span<std::uint16_t> a, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  std::array<double, kMaxN> x;
  for (std::size_t i = 0; i < n; ++i) x[i] = a[i];
  // Sums double a level (below 2^10 q after ten); differences are reduced at once.
  for (std::size_t groups = n / 2, h = 1; groups >= 1; groups /= 2, h *= 2) {
    for (std::size_t g = 0; g < groups; ++g) {
      const double w = kTwiddles.zeta_inv[2 * (groups + g)];
      double* lo = x.data() + 2 * h * g;
      double* hi = lo + h;
      for (std::size_t j = 0; j < h; ++j) {
        const double u = lo[j];
        const double v = hi[j];
        lo[j] = u + v;
        hi[j] = reduce((u - v) * w);
      }
    }
  }
  const double ni = kTables.n_inv[logn];
  for (std::size_t i = 0; i < n; ++i) a[i] = to_canonical(reduce(x[i] * ni));
}

FNDSA_VECTOR void mul_pointwise(std::span<std::uint16_t> a, std::span<const std::uint16_t> b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<std::uint16_t>((std::uint32_t{a[i]} * b[i]) % kQ);
  }
}

FNDSA_VECTOR void sub(std::span<std::uint16_t> a, std::span<const std::uint16_t> b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<std::uint16_t>((std::uint32_t{a[i]} + kQ - b[i]) % kQ);
  }
}

FNDSA_VECTOR void add(std::span<std::uint16_t> a, std::span<const std::uint16_t> b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<std::uint16_t>((std::uint32_t{a[i]} + b[i]) % kQ);
  }
}

void from_small(std::span<const std::int8_t> src, std::span<std::uint16_t> dst) {
  for (std::size_t i = 0; i < src.size(); ++i) dst[i] = from_signed(src[i]);
}

bool is_invertible(std::span<const std::int8_t> f, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  std::vector<std::uint16_t> t(n);
  from_small(f.first(n), t);
  ntt(t, logn);
  std::uint32_t zero = 0;
  for (std::uint16_t v : t) zero |= static_cast<std::uint32_t>(v == 0);
  return zero == 0;
}

bool public_key(std::span<const std::int8_t> f, std::span<const std::int8_t> g,
                std::span<std::uint16_t> h, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  std::vector<std::uint16_t> tf(n), tg(n);
  from_small(f.first(n), tf);
  from_small(g.first(n), tg);
  ntt(tf, logn);
  ntt(tg, logn);
  for (std::size_t i = 0; i < n; ++i) {
    if (tf[i] == 0) return false;
    tg[i] = static_cast<std::uint16_t>(mul(tg[i], power(tf[i], kQ - 2)));
  }
  intt(tg, logn);
  std::copy(tg.begin(), tg.end(), h.begin());
  return true;
}

FNDSA_VECTOR bool complete_private(std::span<const std::int8_t> f, std::span<const std::int8_t> g,
                                   std::span<const std::int8_t> F, std::span<std::int8_t> G,
                                   unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  std::vector<std::uint16_t> tf(n), tg(n), tF(n);
  from_small(f.first(n), tf);
  from_small(g.first(n), tg);
  from_small(F.first(n), tF);
  ntt(tf, logn);
  ntt(tg, logn);
  ntt(tF, logn);
  for (std::size_t i = 0; i < n; ++i) {
    if (tf[i] == 0) return false;
    tg[i] = static_cast<std::uint16_t>(mul(mul(tg[i], tF[i]), power(tf[i], kQ - 2)));
  }
  intt(tg, logn);
  std::vector<std::int32_t> cG(n);
  for (std::size_t i = 0; i < n; ++i) {
    cG[i] = to_signed(tg[i]);
    if (cG[i] < -127 || cG[i] > 127) return false;
  }
  // f G - g F over the integers: every coefficient is below 2^22 in size, so arithmetic modulo
  // 2^32 gives it exactly.
  std::vector<std::uint32_t> acc(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t fi = static_cast<std::uint32_t>(f[i]);
    const std::uint32_t gi = static_cast<std::uint32_t>(g[i]);
    // x^(i+j) wraps to -x^(i+j-n).
    for (std::size_t j = 0; j < n - i; ++j) {
      acc[i + j] += fi * static_cast<std::uint32_t>(cG[j]) - gi * static_cast<std::uint32_t>(F[j]);
    }
    for (std::size_t j = n - i; j < n; ++j) {
      acc[i + j - n] -=
          fi * static_cast<std::uint32_t>(cG[j]) - gi * static_cast<std::uint32_t>(F[j]);
    }
  }
  if (acc[0] != kQ) return false;
  for (std::size_t i = 1; i < n; ++i) {
    if (acc[i] != 0) return false;
  }
  for (std::size_t i = 0; i < n; ++i) G[i] = static_cast<std::int8_t>(cG[i]);
  return true;
}

}  // namespace fndsa::internal::mq
