#include "fndsa/internal/mq.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/secret.hpp"
#include "fndsa/internal/cpu.hpp"
#include "fndsa/internal/fft.hpp"

namespace fndsa::internal::mq {

// Working vectors of key generation hold values of the secret polynomials; they are wiped as
// they are freed.
template <class T>
using Scratch = std::vector<T, base::secret::WipingAllocator<T>>;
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

// Only the even nodes are used: zeta[k] here is node 2k, so a level's constants are contiguous.
struct Twiddles {
  std::array<double, kMaxN> zeta{};
  std::array<double, kMaxN> zeta_inv{};
};

constexpr Twiddles make_twiddles() {
  Twiddles t;
  for (std::size_t k = 0; k < kMaxN; ++k) {
    t.zeta[k] = kTables.zeta[2 * k];
    t.zeta_inv[k] = kTables.zeta_inv[2 * k];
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

void ntt(std::span<std::uint16_t> a, unsigned logn) {
  run_chosen([&] {
    const std::size_t n = std::size_t{1} << logn;
    std::array<double, kMaxN> x;
    for (std::size_t i = 0; i < n; ++i) x[i] = a[i];
    // Values grow by at most q/2 + 1 a level: below 6 q after ten levels.
    // Halves of 4 and more values; the last two levels below, as loops over the groups.
    std::size_t groups = 1;
    for (std::size_t h = n / 2; h >= 4; groups *= 2, h /= 2) {
      for (std::size_t g = 0; g < groups; ++g) {
        const double w = kTwiddles.zeta[groups + g];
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
    const std::size_t g2 = logn >= 2 ? groups : 0;  // groups of 4 values at h = 2
    for (std::size_t g = 0; g < g2; ++g) {
      const double w = kTwiddles.zeta[g2 + g];
      for (std::size_t j = 4 * g; j < 4 * g + 2; ++j) {
        const double u = x[j];
        const double v = reduce(x[j + 2] * w);
        x[j] = u + v;
        x[j + 2] = u - v;
      }
    }
    const std::size_t g1 = logn >= 1 ? n / 2 : 0;  // groups of 2 values at h = 1
    for (std::size_t g = 0; g < g1; ++g) {
      const double u = x[2 * g];
      const double v = reduce(x[2 * g + 1] * kTwiddles.zeta[g1 + g]);
      x[2 * g] = u + v;
      x[2 * g + 1] = u - v;
    }
    for (std::size_t i = 0; i < n; ++i) a[i] = to_canonical(reduce(x[i]));
  });
}

void intt(std::span<std::uint16_t> a, unsigned logn) {
  run_chosen([&] {
    const std::size_t n = std::size_t{1} << logn;
    std::array<double, kMaxN> x;
    for (std::size_t i = 0; i < n; ++i) x[i] = a[i];
    // Sums double a level (below 2^10 q after ten); differences are reduced at once.
    // The first two levels as loops over the groups, then halves of 4 and more values.
    const std::size_t g1 = logn >= 1 ? n / 2 : 0;  // groups of 2 values at h = 1
    for (std::size_t g = 0; g < g1; ++g) {
      const double u = x[2 * g];
      const double v = x[2 * g + 1];
      x[2 * g] = u + v;
      x[2 * g + 1] = reduce((u - v) * kTwiddles.zeta_inv[g1 + g]);
    }
    const std::size_t g2 = logn >= 2 ? n / 4 : 0;  // groups of 4 values at h = 2
    for (std::size_t g = 0; g < g2; ++g) {
      const double w = kTwiddles.zeta_inv[g2 + g];
      for (std::size_t j = 4 * g; j < 4 * g + 2; ++j) {
        const double u = x[j];
        const double v = x[j + 2];
        x[j] = u + v;
        x[j + 2] = reduce((u - v) * w);
      }
    }
    for (std::size_t groups = n / 8, h = 4; groups >= 1; groups /= 2, h *= 2) {
      for (std::size_t g = 0; g < groups; ++g) {
        const double w = kTwiddles.zeta_inv[groups + g];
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
  });
}

void mul_pointwise(std::span<std::uint16_t> a, std::span<const std::uint16_t> b) {
  run_chosen([&] {
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = static_cast<std::uint16_t>((std::uint32_t{a[i]} * b[i]) % kQ);
    }
  });
}

void from_small(std::span<const std::int8_t> src, std::span<std::uint16_t> dst) {
  for (std::size_t i = 0; i < src.size(); ++i) dst[i] = from_signed(src[i]);
}

bool is_invertible(std::span<const std::int8_t> f, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  Scratch<std::uint16_t> t(n);
  from_small(f.first(n), t);
  ntt(t, logn);
  std::uint32_t zero = 0;
  for (std::uint16_t v : t) zero |= static_cast<std::uint32_t>(v == 0);
  return zero == 0;
}

namespace {

// a[i] := 1 / a[i] for every i with one exponentiation (prefix products); false when some
// a[i] is zero.
bool invert_all(std::span<std::uint16_t> a) {
  Scratch<std::uint32_t> prefix(a.size());
  std::uint32_t acc = 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) return false;
    prefix[i] = acc;
    acc = mul(acc, a[i]);
  }
  std::uint32_t inv = power(acc, kQ - 2);  // 1 / (a[0] ... a[n-1])
  for (std::size_t i = a.size(); i-- > 0;) {
    const std::uint32_t ai = a[i];
    a[i] = static_cast<std::uint16_t>(mul(inv, prefix[i]));
    inv = mul(inv, ai);
  }
  return true;
}

}  // namespace

bool public_key(std::span<const std::int8_t> f, std::span<const std::int8_t> g,
                std::span<std::uint16_t> h, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  Scratch<std::uint16_t> tf(n), tg(n);
  from_small(f.first(n), tf);
  from_small(g.first(n), tg);
  ntt(tf, logn);
  ntt(tg, logn);
  if (!invert_all(tf)) return false;
  mul_pointwise(tg, tf);
  intt(tg, logn);
  std::copy(tg.begin(), tg.end(), h.begin());
  return true;
}

bool complete_private(std::span<const std::int8_t> f, std::span<const std::int8_t> g,
                      std::span<const std::int8_t> F, std::span<std::int8_t> G, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  Scratch<std::uint16_t> tf(n), tg(n), tF(n);
  from_small(f.first(n), tf);
  from_small(g.first(n), tg);
  from_small(F.first(n), tF);
  ntt(tf, logn);
  ntt(tg, logn);
  ntt(tF, logn);
  if (!invert_all(tf)) return false;
  mul_pointwise(tg, tF);
  mul_pointwise(tg, tf);
  intt(tg, logn);
  Scratch<std::int8_t> cG(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = to_signed(tg[i]);
    if (v < -127 || v > 127) return false;
    cG[i] = static_cast<std::int8_t>(v);
  }
  // f G - g F over the integers, in floating point: its coefficients are integers below 2^23
  // and the transform's error is under 1e-5, so a coefficient within 1/4 of its target is
  // exactly it.
  Scratch<double> pf(n), pg(n), pF(n), pG(n);
  for (std::size_t i = 0; i < n; ++i) {
    pf[i] = f[i];
    pg[i] = g[i];
    pF[i] = F[i];
    pG[i] = cG[i];
  }
  for (auto* p : {&pf, &pg, &pF, &pG}) fft::fft(p->data(), logn);
  fft::mul(pf.data(), pG.data(), logn);
  fft::mul(pg.data(), pF.data(), logn);
  fft::sub(pf.data(), pg.data(), logn);
  fft::ifft(pf.data(), logn);
  for (std::size_t i = 0; i < n; ++i) {
    const double target = i == 0 ? static_cast<double>(kQ) : 0.0;
    if (std::fabs(pf[i] - target) > 0.25) return false;
  }
  std::copy(cG.begin(), cG.end(), G.begin());
  return true;
}

}  // namespace fndsa::internal::mq
