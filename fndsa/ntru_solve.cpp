// Solving f G - g F = q: field norms down the tower Z[x]/(x^n + 1) -> ... -> Z, an extended gcd
// there, then lifting back up with Babai reduction at every level. Exact big integers (GMP);
// polynomial products by Kronecker substitution, so that GMP's fast multiplication does the work.
// While coefficients fit in 63 bits they are kept as native integers. The reduction quotients
// are estimated in the FFT domain with scaled doubles, except at the smallest degrees, where
// they are computed exactly.
#include <gmp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "fndsa/internal/fft.hpp"
#include "fndsa/keygen.hpp"

namespace fndsa::internal::keygen {
namespace {

constexpr long kQ = 12289;
constexpr std::size_t kLimbBits = GMP_NUMB_BITS;
// Bits of the reduction quotient taken per round: doubles carry 53, and the FFT division costs
// a few bits of condition on top.
constexpr long kQuotientBits = 30;
// Native products need bit_length(a) + bit_length(b) + log2(m) <= kSmallBits.
constexpr std::size_t kSmallBits = 61;
// Degrees up to this one are reduced exactly.
constexpr std::size_t kExactDegree = 4;

class Int {
 public:
  Int() { mpz_init(v_); }
  Int(const Int& o) { mpz_init_set(v_, o.v_); }
  Int(Int&& o) noexcept {
    mpz_init(v_);
    mpz_swap(v_, o.v_);
  }
  Int& operator=(const Int& o) {
    mpz_set(v_, o.v_);
    return *this;
  }
  Int& operator=(Int&& o) noexcept {
    mpz_swap(v_, o.v_);
    return *this;
  }
  ~Int() { mpz_clear(v_); }
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }

 private:
  mpz_t v_;
};

using Poly = std::vector<Int>;
using Small = std::vector<std::int64_t>;

std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

std::size_t bit_length(const Poly& a) {
  std::size_t bits = 0;
  for (const Int& x : a) bits = std::max(bits, mpz_sizeinbase(x.get(), 2));
  return bits;
}

std::size_t bit_length(const Small& a) {
  std::uint64_t all = 0;
  for (std::int64_t v : a) all |= magnitude(v);
  return static_cast<std::size_t>(std::bit_width(all));
}

template <class P>
std::size_t bit_length(const P& a, const P& b) {
  return std::max(bit_length(a), bit_length(b));
}

unsigned log2_exact(std::size_t m) {
  unsigned l = 0;
  while ((std::size_t{1} << l) < m) ++l;
  return l;
}

// Scratch space of the Kronecker products, kept across calls.
struct Scratch {
  Int a, b, c, tmp;
  std::vector<mp_limb_t> digit;
  Poly wide;
  Small wide_small;
};

// out := a(2^(kLimbBits * limbs)); every |a_i| < 2^(kLimbBits * limbs - 1).
void pack(mpz_ptr out, const Poly& a, std::size_t limbs, mpz_ptr negative) {
  const std::size_t total = a.size() * limbs;
  mp_limb_t* pos = mpz_limbs_write(out, static_cast<mp_size_t>(total));
  mp_limb_t* neg = mpz_limbs_write(negative, static_cast<mp_size_t>(total));
  std::fill(pos, pos + total, 0);
  std::fill(neg, neg + total, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    mpz_srcptr x = a[i].get();
    const mp_limb_t* src = mpz_limbs_read(x);
    std::copy(src, src + mpz_size(x), (mpz_sgn(x) < 0 ? neg : pos) + i * limbs);
  }
  mpz_limbs_finish(out, static_cast<mp_size_t>(total));
  mpz_limbs_finish(negative, static_cast<mp_size_t>(total));
  mpz_sub(out, out, negative);
}

// The same for native coefficients, one limb each.
void pack(mpz_ptr out, const Small& a, mpz_ptr negative) {
  const auto m = static_cast<mp_size_t>(a.size());
  mp_limb_t* pos = mpz_limbs_write(out, m);
  mp_limb_t* neg = mpz_limbs_write(negative, m);
  for (std::size_t i = 0; i < a.size(); ++i) {
    pos[i] = a[i] > 0 ? magnitude(a[i]) : 0;
    neg[i] = a[i] < 0 ? magnitude(a[i]) : 0;
  }
  mpz_limbs_finish(out, m);
  mpz_limbs_finish(negative, m);
  mpz_sub(out, out, negative);
}

// The first count balanced digits of c in base 2^(kLimbBits * limbs) (each known to be below
// 2^(kLimbBits * limbs - 1) in magnitude) into out[0..count).
void unpack(mpz_srcptr c, std::size_t limbs, std::size_t count, Poly& out,
            std::vector<mp_limb_t>& digit) {
  const bool negative = mpz_sgn(c) < 0;
  const std::size_t size = mpz_size(c);
  const mp_limb_t* src = mpz_limbs_read(c);
  digit.resize(limbs);
  mp_limb_t carry = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < limbs; ++j) {
      const std::size_t at = i * limbs + j;
      digit[j] = at < size ? src[at] : 0;
    }
    const mp_limb_t out_carry = mpn_add_1(digit.data(), digit.data(), limbs, carry);
    const bool high = (digit[limbs - 1] >> (kLimbBits - 1)) != 0;
    if (high) {
      mpn_neg(digit.data(), digit.data(), limbs);
      carry = 1;
    } else {
      carry = out_carry;
    }
    mpz_ptr z = out[i].get();
    mp_limb_t* dst = mpz_limbs_write(z, static_cast<mp_size_t>(limbs));
    std::copy(digit.begin(), digit.end(), dst);
    const auto signed_size = static_cast<mp_size_t>(limbs);
    mpz_limbs_finish(z, high != negative ? -signed_size : signed_size);
  }
}

// The same in base 2^64, into native coefficients.
void unpack(mpz_srcptr c, std::size_t count, Small& out) {
  const bool negative = mpz_sgn(c) < 0;
  const std::size_t size = mpz_size(c);
  const mp_limb_t* src = mpz_limbs_read(c);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t d = (i < size ? src[i] : 0) + carry;
    const bool high = (d >> 63) != 0;
    carry = high ? 1 : static_cast<std::uint64_t>(d < carry);
    // Two's complement: with the high bit set the digit is d - 2^64.
    const auto v = static_cast<std::int64_t>(d);
    out[i] = negative ? -v : v;
  }
}

// out := a b mod (x^m + 1), a and b of m coefficients; out may be a or b.
void mul(Poly& out, const Poly& a, const Poly& b, Scratch& s) {
  const std::size_t m = a.size();
  const std::size_t bits = bit_length(a) + bit_length(b) + log2_exact(m) + 2;
  const std::size_t limbs = (bits + kLimbBits - 1) / kLimbBits;
  pack(s.a.get(), a, limbs, s.tmp.get());
  if (&a == &b) {
    mpz_mul(s.c.get(), s.a.get(), s.a.get());
  } else {
    pack(s.b.get(), b, limbs, s.tmp.get());
    mpz_mul(s.c.get(), s.a.get(), s.b.get());
  }
  if (s.wide.size() < 2 * m) s.wide.resize(2 * m);
  unpack(s.c.get(), limbs, 2 * m - 1, s.wide, s.digit);
  out.resize(m);
  for (std::size_t i = 0; i + 1 < m; ++i) {
    mpz_sub(out[i].get(), s.wide[i].get(), s.wide[i + m].get());
  }
  mpz_set(out[m - 1].get(), s.wide[m - 1].get());
}

// The same for native coefficients within kSmallBits.
void mul(Small& out, const Small& a, const Small& b, Scratch& s) {
  const std::size_t m = a.size();
  pack(s.a.get(), a, s.tmp.get());
  if (&a == &b) {
    mpz_mul(s.c.get(), s.a.get(), s.a.get());
  } else {
    pack(s.b.get(), b, s.tmp.get());
    mpz_mul(s.c.get(), s.a.get(), s.b.get());
  }
  s.wide_small.resize(2 * m);
  unpack(s.c.get(), 2 * m - 1, s.wide_small);
  out.resize(m);
  for (std::size_t i = 0; i + 1 < m; ++i) out[i] = s.wide_small[i] - s.wide_small[i + m];
  out[m - 1] = s.wide_small[m - 1];
}

void add(Int& out, const Int& a, const Int& b) {
  mpz_add(out.get(), a.get(), b.get());
}
void add(std::int64_t& out, std::int64_t a, std::int64_t b) {
  out = a + b;
}
void subtract(Int& out, const Int& a, const Int& b) {
  mpz_sub(out.get(), a.get(), b.get());
}
void subtract(std::int64_t& out, std::int64_t a, std::int64_t b) {
  out = a - b;
}
void negate(Int& a) {
  mpz_neg(a.get(), a.get());
}
void negate(std::int64_t& a) {
  a = -a;
}

// f0, f1 with f = f0(x^2) + x f1(x^2).
template <class P>
void split(const P& f, P& f0, P& f1) {
  const std::size_t h = f.size() / 2;
  f0.resize(h);
  f1.resize(h);
  for (std::size_t i = 0; i < h; ++i) {
    f0[i] = f[2 * i];
    f1[i] = f[2 * i + 1];
  }
}

// N(f) = f0^2 - x f1^2 in Z[x]/(x^(m/2) + 1), for f = f0(x^2) + x f1(x^2); also
// f(x) f(-x) = N(f)(x^2).
template <class P>
P field_norm(const P& f, Scratch& s) {
  const std::size_t h = f.size() / 2;
  P f0, f1;
  split(f, f0, f1);
  mul(f0, f0, f0, s);
  mul(f1, f1, f1, s);
  P out(h);
  add(out[0], f0[0], f1[h - 1]);
  for (std::size_t i = 1; i < h; ++i) subtract(out[i], f0[i], f1[i - 1]);
  return out;
}

// a(x^2) b(-x) in Z[x]/(x^m + 1), m = b.size() = 2 * a.size(): with b = b0(x^2) + x b1(x^2),
// it is (a b0)(x^2) - x (a b1)(x^2), two products of half the degree.
template <class P>
P lift(const P& a, const P& b, Scratch& s) {
  const std::size_t h = a.size();
  P b0, b1;
  split(b, b0, b1);
  mul(b0, a, b0, s);
  mul(b1, a, b1, s);
  P out(2 * h);
  for (std::size_t i = 0; i < h; ++i) {
    out[2 * i] = std::move(b0[i]);
    out[2 * i + 1] = std::move(b1[i]);
    negate(out[2 * i + 1]);
  }
  return out;
}

// z / 2^scale as a double (truncated to the double's precision; tiny values flush to zero).
double scaled(const Int& z, long scale) {
  long exponent = 0;
  const double d = mpz_get_d_2exp(&exponent, z.get());
  const long e = exponent - scale;
  if (e < -1060) return 0.0;
  return std::ldexp(d, static_cast<int>(e));
}

double scaled(std::int64_t z, long scale) {
  return std::ldexp(static_cast<double>(z), static_cast<int>(-scale));
}

void set_integer(Int& k, double v) {
  mpz_set_d(k.get(), v);
}
void set_integer(std::int64_t& k, double v) {
  k = static_cast<std::int64_t>(v);
}

// F -= kf << shift; false when the result would not fit.
bool subtract_shifted(Poly& F, const Poly& kf, long shift, Int& tmp) {
  for (std::size_t i = 0; i < F.size(); ++i) {
    mpz_mul_2exp(tmp.get(), kf[i].get(), static_cast<mp_bitcnt_t>(shift));
    mpz_sub(F[i].get(), F[i].get(), tmp.get());
  }
  return true;
}

bool subtract_shifted(Small& F, const Small& kf, long shift, Int&) {
  if (shift >= 62) return false;
  for (std::size_t i = 0; i < F.size(); ++i) {
    std::int64_t t = 0;
    if (__builtin_mul_overflow(kf[i], std::int64_t{1} << shift, &t) ||
        __builtin_sub_overflow(F[i], t, &F[i])) {
      return false;
    }
  }
  return true;
}

// Babai reduction of (F, G) against (f, g) over Z[x]/(x^m + 1), m = 2^logm: repeatedly
// subtract k (f, g) with k the rounded top bits of (F adj(f) + G adj(g)) / (f adj(f) + g adj(g)),
// estimated in the FFT domain. A round that takes the quotient whole leaves (F, G) reduced.
// False when a round fails to shrink (F, G), which only a lack of precision can cause, or when
// native coefficients would overflow.
template <class P>
bool reduce(const P& f, const P& g, P& F, P& G, unsigned logm, Scratch& s) {
  const std::size_t m = std::size_t{1} << logm;
  const long bits_f = static_cast<long>(bit_length(f, g));
  std::vector<double> fa(m), ga(m), inv(m, 0.0), Fa(m), Ga(m);
  for (std::size_t i = 0; i < m; ++i) {
    fa[i] = scaled(f[i], bits_f);
    ga[i] = scaled(g[i], bits_f);
  }
  fft::fft(fa.data(), logm);
  fft::fft(ga.data(), logm);
  fft::inv_norm2(inv.data(), fa.data(), ga.data(), logm);

  P k(m), kf, kg;
  Int tmp;
  long bits_F = static_cast<long>(bit_length(F, G));
  // Each round removes about kQuotientBits bits; the bound only stops a runaway loop.
  for (long round = 0; round < 4 + bits_F; ++round) {
    for (std::size_t i = 0; i < m; ++i) {
      Fa[i] = scaled(F[i], bits_F);
      Ga[i] = scaled(G[i], bits_F);
    }
    fft::fft(Fa.data(), logm);
    fft::fft(Ga.data(), logm);
    fft::mul_adj(Fa.data(), fa.data(), logm);
    fft::mul_adj(Ga.data(), ga.data(), logm);
    fft::add(Fa.data(), Ga.data(), logm);
    fft::mul_real(Fa.data(), inv.data(), logm);
    fft::ifft(Fa.data(), logm);

    double largest = 0.0;
    for (double v : Fa) largest = std::max(largest, std::fabs(v));
    if (!std::isfinite(largest)) return false;
    if (largest == 0.0) return true;
    // k = Fa * 2^(bits_F - bits_f); its largest coefficient lies in [2^top, 2^(top + 1)).
    const long exponent = bits_F - bits_f;
    const long top = exponent + std::ilogb(largest);
    if (top < -1) return true;
    const long shift = top > kQuotientBits ? top - kQuotientBits : 0;
    bool zero = true;
    for (std::size_t i = 0; i < m; ++i) {
      const double v = std::nearbyint(std::ldexp(Fa[i], static_cast<int>(exponent - shift)));
      set_integer(k[i], v);
      zero = zero && v == 0.0;
    }
    if (zero) return true;
    mul(kf, k, f, s);
    mul(kg, k, g, s);
    if (!subtract_shifted(F, kf, shift, tmp) || !subtract_shifted(G, kg, shift, tmp)) {
      return false;
    }
    if (shift == 0) return true;
    const long after = static_cast<long>(bit_length(F, G));
    if (after >= bits_F) return false;
    bits_F = after;
  }
  return false;
}

// adj(f)(x) = f(1 / x) in Z[x]/(x^m + 1).
Poly adjoint(const Poly& f) {
  const std::size_t m = f.size();
  Poly out(m);
  out[0] = f[0];
  for (std::size_t i = 1; i < m; ++i) mpz_neg(out[i].get(), f[m - i].get());
  return out;
}

// d^-1 = P / D, for a d with positive values at every root of x^m + 1 (so D > 0), from
// d(x) d(-x) = N(d)(x^2).
void inverse(const Poly& d, Poly& P, Int& D, Scratch& s) {
  const std::size_t m = d.size();
  if (m == 1) {
    P.assign(1, Int());
    mpz_set_ui(P[0].get(), 1);
    mpz_set(D.get(), d[0].get());
    return;
  }
  Poly lower;
  inverse(field_norm(d, s), lower, D, s);
  P = lift(lower, d, s);
}

void add_into(Poly& a, const Poly& b) {
  for (std::size_t i = 0; i < a.size(); ++i) mpz_add(a[i].get(), a[i].get(), b[i].get());
}

void subtract_into(Poly& a, const Poly& b) {
  for (std::size_t i = 0; i < a.size(); ++i) mpz_sub(a[i].get(), a[i].get(), b[i].get());
}

// Babai reduction for small degrees in one exact round: k is the rounded exact quotient.
void reduce_exact(const Poly& f, const Poly& g, Poly& F, Poly& G, Scratch& s) {
  const std::size_t m = f.size();
  const Poly fa = adjoint(f), ga = adjoint(g);
  Poly d, num, t;
  mul(d, f, fa, s);
  mul(t, g, ga, s);
  add_into(d, t);
  mul(num, F, fa, s);
  mul(t, G, ga, s);
  add_into(num, t);
  Poly P;
  Int D, twice_D;
  inverse(d, P, D, s);
  mul(num, num, P, s);
  // round(num / D) = floor((2 num + D) / (2 D))
  mpz_mul_2exp(twice_D.get(), D.get(), 1);
  for (std::size_t i = 0; i < m; ++i) {
    mpz_mul_2exp(num[i].get(), num[i].get(), 1);
    mpz_add(num[i].get(), num[i].get(), D.get());
    mpz_fdiv_q(num[i].get(), num[i].get(), twice_D.get());
  }
  mul(t, num, f, s);
  subtract_into(F, t);
  mul(t, num, g, s);
  subtract_into(G, t);
}

Small to_small(const Poly& a) {
  Small out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = mpz_get_si(a[i].get());
  return out;
}

Poly to_big(const Small& a) {
  Poly out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) mpz_set_si(out[i].get(), a[i]);
  return out;
}

bool fits_byte(std::int64_t v) {
  return v >= -127 && v <= 127;
}

}  // namespace

bool ntru_solve(std::span<const std::int8_t> f_small, std::span<const std::int8_t> g_small,
                std::span<std::int8_t> F_out, std::span<std::int8_t> G_out, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  Scratch s;
  // levels[d] holds (f, g) of Z[x]/(x^(n >> d) + 1); native[d] the same, while it fits.
  std::vector<std::pair<Poly, Poly>> levels;
  std::vector<std::pair<Small, Small>> native;
  levels.reserve(logn + 1);
  native.emplace_back(Small(f_small.begin(), f_small.begin() + static_cast<std::ptrdiff_t>(n)),
                      Small(g_small.begin(), g_small.begin() + static_cast<std::ptrdiff_t>(n)));
  levels.emplace_back(to_big(native[0].first), to_big(native[0].second));
  for (unsigned d = 0; d < logn; ++d) {
    const std::size_t half_log = logn - d - 1;
    if (native.size() == d + 1 &&
        2 * bit_length(native[d].first, native[d].second) + half_log <= kSmallBits) {
      Small fn = field_norm(native[d].first, s);
      Small gn = field_norm(native[d].second, s);
      levels.emplace_back(to_big(fn), to_big(gn));
      native.emplace_back(std::move(fn), std::move(gn));
    } else {
      Poly fn = field_norm(levels[d].first, s);
      Poly gn = field_norm(levels[d].second, s);
      levels.emplace_back(std::move(fn), std::move(gn));
    }
  }

  // In Z: u f + v g = 1, so (F, G) = (-v q, u q).
  Poly F(1), G(1);
  {
    Int d, u, v;
    mpz_gcdext(d.get(), u.get(), v.get(), levels[logn].first[0].get(),
               levels[logn].second[0].get());
    if (mpz_cmp_ui(d.get(), 1) != 0) return false;
    mpz_mul_si(F[0].get(), v.get(), -kQ);
    mpz_mul_si(G[0].get(), u.get(), kQ);
    reduce_exact(levels[logn].first, levels[logn].second, F, G, s);
  }

  // Up the tower; the top levels run on native integers once (F, G) and their products fit.
  Small F_native, G_native;
  bool on_native = false;
  for (unsigned d = logn; d-- > 0;) {
    const unsigned logm = logn - d;
    if (d < native.size()) {
      const auto& [fd, gd] = native[d];
      const std::size_t bits_f = bit_length(fd, gd);
      const std::size_t bits_F = on_native ? bit_length(F_native, G_native) : bit_length(F, G);
      if (bits_F + bits_f + logm <= kSmallBits &&
          static_cast<std::size_t>(kQuotientBits) + 2 + bits_f + logm <= kSmallBits) {
        if (!on_native) {
          F_native = to_small(F);
          G_native = to_small(G);
          on_native = true;
        }
        Small F_up = lift(F_native, gd, s);
        Small G_up = lift(G_native, fd, s);
        F_native = std::move(F_up);
        G_native = std::move(G_up);
        if (!reduce(fd, gd, F_native, G_native, logm, s)) return false;
        continue;
      }
    }
    if (on_native) {
      F = to_big(F_native);
      G = to_big(G_native);
      on_native = false;
    }
    const auto& [fd, gd] = levels[d];
    Poly F_up = lift(F, gd, s);
    Poly G_up = lift(G, fd, s);
    F = std::move(F_up);
    G = std::move(G_up);
    if (fd.size() <= kExactDegree) {
      reduce_exact(fd, gd, F, G, s);
    } else if (!reduce(fd, gd, F, G, logm, s)) {
      return false;
    }
  }
  if (!on_native) {
    for (std::size_t i = 0; i < n; ++i) {
      if (mpz_cmpabs_ui(F[i].get(), 127) > 0 || mpz_cmpabs_ui(G[i].get(), 127) > 0) return false;
    }
    F_native = to_small(F);
    G_native = to_small(G);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!fits_byte(F_native[i]) || !fits_byte(G_native[i])) return false;
    F_out[i] = static_cast<std::int8_t>(F_native[i]);
    G_out[i] = static_cast<std::int8_t>(G_native[i]);
  }
  return true;
}

}  // namespace fndsa::internal::keygen
