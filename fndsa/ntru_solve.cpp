// Solving f G - g F = q: field norms down the tower Z[x]/(x^n + 1) -> ... -> Z, an extended gcd
// there, then lifting back up with Babai reduction at every level. Exact big integers (GMP);
// polynomial products by Kronecker substitution, so that GMP's fast multiplication does the work;
// the reduction quotients are estimated in the FFT domain with scaled doubles.
#include <gmp.h>

#include <algorithm>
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
constexpr int kQuotientBits = 30;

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

std::size_t bit_length(const Poly& a) {
  std::size_t bits = 0;
  for (const Int& x : a) bits = std::max(bits, mpz_sizeinbase(x.get(), 2));
  return bits;
}

std::size_t bit_length(const Poly& a, const Poly& b) {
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
  for (std::size_t i = 0; i + 1 < m; ++i)
    mpz_sub(out[i].get(), s.wide[i].get(), s.wide[i + m].get());
  mpz_set(out[m - 1].get(), s.wide[m - 1].get());
}

// N(f) = f0^2 - x f1^2 in Z[x]/(x^(m/2) + 1), for f = f0(x^2) + x f1(x^2).
Poly field_norm(const Poly& f, Scratch& s) {
  const std::size_t h = f.size() / 2;
  Poly f0(h), f1(h);
  for (std::size_t i = 0; i < h; ++i) {
    f0[i] = f[2 * i];
    f1[i] = f[2 * i + 1];
  }
  mul(f0, f0, f0, s);
  mul(f1, f1, f1, s);
  Poly out(h);
  mpz_add(out[0].get(), f0[0].get(), f1[h - 1].get());
  for (std::size_t i = 1; i < h; ++i) mpz_sub(out[i].get(), f0[i].get(), f1[i - 1].get());
  return out;
}

// F'(x^2) g(-x) in Z[x]/(x^m + 1), m = 2 * F'.size().
Poly lift(const Poly& lower, const Poly& g, Scratch& s) {
  const std::size_t m = g.size();
  Poly spread(m), twisted(g);
  for (std::size_t i = 0; i < m / 2; ++i) spread[2 * i] = lower[i];
  for (std::size_t i = 1; i < m; i += 2) mpz_neg(twisted[i].get(), twisted[i].get());
  Poly out;
  mul(out, spread, twisted, s);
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

// Exact reduction in Z: (F, G) -= round((F f + G g) / (f^2 + g^2)) (f, g).
void reduce_constant(const Poly& f, const Poly& g, Poly& F, Poly& G) {
  Int num, den, k, t;
  mpz_mul(num.get(), F[0].get(), f[0].get());
  mpz_addmul(num.get(), G[0].get(), g[0].get());
  mpz_mul(den.get(), f[0].get(), f[0].get());
  mpz_addmul(den.get(), g[0].get(), g[0].get());
  // round(num / den) = floor((2 num + den) / (2 den))
  mpz_mul_2exp(num.get(), num.get(), 1);
  mpz_add(num.get(), num.get(), den.get());
  mpz_mul_2exp(den.get(), den.get(), 1);
  mpz_fdiv_q(k.get(), num.get(), den.get());
  mpz_submul(F[0].get(), k.get(), f[0].get());
  mpz_submul(G[0].get(), k.get(), g[0].get());
}

// Babai reduction of (F, G) against (f, g) over Z[x]/(x^m + 1), m = 2^logm >= 2: repeatedly
// subtract k (f, g) with k the rounded top bits of (F adj(f) + G adj(g)) / (f adj(f) + g adj(g)).
// False when a round fails to shrink (F, G), which only a lack of precision can cause.
bool reduce(const Poly& f, const Poly& g, Poly& F, Poly& G, unsigned logm, Scratch& s) {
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

  Poly k(m), kf, kg;
  Int shifted;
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
    if (largest == 0.0) return true;
    // k = Fa * 2^(bits_F - bits_f); its largest coefficient lies in [2^top, 2^(top + 1)).
    const long exponent = bits_F - bits_f;
    const long top = exponent + std::ilogb(largest);
    if (top < -1) return true;
    const long shift = top > kQuotientBits ? top - kQuotientBits : 0;
    bool zero = true;
    for (std::size_t i = 0; i < m; ++i) {
      const double v = std::nearbyint(std::ldexp(Fa[i], static_cast<int>(exponent - shift)));
      mpz_set_d(k[i].get(), v);
      zero = zero && v == 0.0;
    }
    if (zero) return true;
    mul(kf, k, f, s);
    mul(kg, k, g, s);
    for (std::size_t i = 0; i < m; ++i) {
      mpz_mul_2exp(shifted.get(), kf[i].get(), static_cast<mp_bitcnt_t>(shift));
      mpz_sub(F[i].get(), F[i].get(), shifted.get());
      mpz_mul_2exp(shifted.get(), kg[i].get(), static_cast<mp_bitcnt_t>(shift));
      mpz_sub(G[i].get(), G[i].get(), shifted.get());
    }
    const long after = static_cast<long>(bit_length(F, G));
    if (after >= bits_F) return shift == 0;
    bits_F = after;
  }
  return false;
}

}  // namespace

bool ntru_solve(std::span<const std::int8_t> f_small, std::span<const std::int8_t> g_small,
                std::span<std::int8_t> F_out, std::span<std::int8_t> G_out, unsigned logn) {
  const std::size_t n = std::size_t{1} << logn;
  Scratch s;
  // levels[d] holds (f, g) of Z[x]/(x^(n >> d) + 1).
  std::vector<std::pair<Poly, Poly>> levels;
  levels.reserve(logn + 1);
  Poly f(n), g(n);
  for (std::size_t i = 0; i < n; ++i) {
    mpz_set_si(f[i].get(), f_small[i]);
    mpz_set_si(g[i].get(), g_small[i]);
  }
  levels.emplace_back(std::move(f), std::move(g));
  for (unsigned d = 0; d < logn; ++d) {
    Poly fn = field_norm(levels.back().first, s);
    Poly gn = field_norm(levels.back().second, s);
    levels.emplace_back(std::move(fn), std::move(gn));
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
    reduce_constant(levels[logn].first, levels[logn].second, F, G);
  }

  for (unsigned d = logn; d-- > 0;) {
    const auto& [fd, gd] = levels[d];
    Poly F_up = lift(F, gd, s);
    Poly G_up = lift(G, fd, s);
    F = std::move(F_up);
    G = std::move(G_up);
    if (!reduce(fd, gd, F, G, logn - d, s)) return false;
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (mpz_cmpabs_ui(F[i].get(), 127) > 0 || mpz_cmpabs_ui(G[i].get(), 127) > 0) return false;
    F_out[i] = static_cast<std::int8_t>(mpz_get_si(F[i].get()));
    G_out[i] = static_cast<std::int8_t>(mpz_get_si(G[i].get()));
  }
  return true;
}

}  // namespace fndsa::internal::keygen
