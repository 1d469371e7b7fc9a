/*
 * Compares the FFT-domain polynomial operations with schoolbook arithmetic modulo x^n + 1, for
 * degrees down to n = 1. Inputs go through fft, an operation and ifft, and the results are
 * compared within a tolerance that grows with n for products. Other tests check that split and
 * merge match the even and odd coefficients and agree exactly on both code paths. They also check
 * that ldl rebuilds a Gram matrix and that the root tables hold rounded cosines and sines.
 */
#include "fndsa/internal/fft.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "fndsa/internal/cpu.hpp"
#include "fndsa/internal/fft_roots.hpp"

namespace {

namespace fft = fndsa::internal::fft;

std::vector<double> random_poly(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> d(-100.0, 100.0);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

// a b mod x^n + 1, schoolbook.
std::vector<double> negacyclic(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = a.size();
  std::vector<double> r(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // In this ring x^n = -1, so a term of degree i + j >= n wraps to i + j - n with its sign
      // flipped; for n = 4, x^2 times x^3 gives -x.
      if (i + j < n) {
        r[i + j] += a[i] * b[j];
      } else {
        r[i + j - n] -= a[i] * b[j];
      }
    }
  }
  return r;
}

// adj(a)(x) = a(1/x): a_0 - a_(n-1) x - ... - a_1 x^(n-1).
std::vector<double> adjoint(const std::vector<double>& a) {
  const std::size_t n = a.size();
  std::vector<double> r(n);
  r[0] = a[0];
  // Since x^-i = -x^(n-i), coefficient a_i moves to position n - i and is negated; for n = 4, (a0,
  // a1, a2, a3) becomes (a0, -a3, -a2, -a1).
  for (std::size_t i = 1; i < n; ++i) r[i] = -a[n - i];
  return r;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

class FftByDegree : public ::testing::TestWithParam<unsigned> {};

TEST_P(FftByDegree, RoundTripAndProductsMatchCoefficientArithmetic) {
  const unsigned logn = GetParam();
  const std::size_t n = std::size_t{1} << logn;
  std::mt19937_64 rng(logn);
  const auto a = random_poly(rng, n);
  const auto b = random_poly(rng, n);

  auto fa = a;
  fft::fft(fa.data(), logn);
  auto back = fa;
  fft::ifft(back.data(), logn);
  expect_near(back, a, 1e-9);

  auto fb = b;
  fft::fft(fb.data(), logn);
  struct Case {
    const char* name;
    void (*op)(double*, const double*, unsigned);
    std::vector<double> want;
  };
  const Case cases[] = {
      {"mul", fft::mul, negacyclic(a, b)},
      {"mul_adj", fft::mul_adj, negacyclic(a, adjoint(b))},
      {"add", fft::add,
       [&] {
         auto r = a;
         for (std::size_t i = 0; i < n; ++i) r[i] += b[i];
         return r;
       }()},
  };
  for (const Case& c : cases) {
    auto t = fa;
    c.op(t.data(), fb.data(), logn);
    fft::ifft(t.data(), logn);
    SCOPED_TRACE(c.name);
    // Each product coefficient sums n terms, so the allowed rounding error grows linearly with n.
    expect_near(t, c.want, 1e-6 * static_cast<double>(n));
  }

  // Division undoes multiplication; adj matches the coefficient adjoint.
  auto t = fa;
  fft::mul(t.data(), fb.data(), logn);
  fft::div(t.data(), fb.data(), logn);
  fft::ifft(t.data(), logn);
  expect_near(t, a, 1e-6);
  t = fa;
  fft::adj(t.data(), logn);
  fft::ifft(t.data(), logn);
  expect_near(t, adjoint(a), 1e-9);
  t = fa;
  fft::mul_self_adj(t.data(), logn);
  fft::ifft(t.data(), logn);
  expect_near(t, negacyclic(a, adjoint(a)), 1e-6 * static_cast<double>(n));
}

TEST_P(FftByDegree, SplitAndMergeFollowEvenAndOddCoefficients) {
  const unsigned logn = GetParam();
  if (logn == 0) return;  // nothing to split
  const std::size_t n = std::size_t{1} << logn;
  std::mt19937_64 rng(100 + logn);
  const auto f = random_poly(rng, n);
  std::vector<double> even(n / 2), odd(n / 2);
  for (std::size_t i = 0; i < n / 2; ++i) {
    even[i] = f[2 * i];
    odd[i] = f[2 * i + 1];
  }
  auto ff = f;
  fft::fft(ff.data(), logn);
  std::vector<double> f0(n / 2), f1(n / 2);
  // split takes f in FFT form and yields f0 and f1 in FFT form at half the degree, with f(x) =
  // f0(x^2) + x f1(x^2); the ifft calls at logn - 1 below check exactly that.
  fft::split(f0.data(), f1.data(), ff.data(), logn);
  auto merged = std::vector<double>(n);
  fft::merge(merged.data(), f0.data(), f1.data(), logn);
  expect_near(merged, ff, 1e-9);
  fft::ifft(f0.data(), logn - 1);
  fft::ifft(f1.data(), logn - 1);
  expect_near(f0, even, 1e-9);
  expect_near(f1, odd, 1e-9);
}

// The AVX2 and the portable split and merge give the same bits.
TEST_P(FftByDegree, SplitAndMergeAreTheSameOnEveryPath) {
  const unsigned logn = GetParam();
  if (logn == 0) return;
  const std::size_t n = std::size_t{1} << logn;
  std::mt19937_64 rng(300 + logn);
  auto f = random_poly(rng, n);
  fft::fft(f.data(), logn);
  // Index 0 holds the output of the native path and index 1 the output of the portable path.
  std::vector<double> parts[2][2], merged[2];
  for (int portable = 0; portable < 2; ++portable) {
    fndsa::internal::force_portable(portable == 1);
    parts[portable][0].resize(n / 2);
    parts[portable][1].resize(n / 2);
    merged[portable].resize(n);
    fft::split(parts[portable][0].data(), parts[portable][1].data(), f.data(), logn);
    fft::merge(merged[portable].data(), parts[portable][0].data(), parts[portable][1].data(), logn);
  }
  fndsa::internal::force_portable(false);
  EXPECT_EQ(parts[0][0], parts[1][0]);
  EXPECT_EQ(parts[0][1], parts[1][1]);
  EXPECT_EQ(merged[0], merged[1]);
}

INSTANTIATE_TEST_SUITE_P(Degrees, FftByDegree, ::testing::Values(0u, 1u, 2u, 3u, 5u, 9u, 10u));

TEST(Fft, LdlReconstructsTheGramMatrix) {
  const unsigned logn = 6;
  const std::size_t n = std::size_t{1} << logn;
  std::mt19937_64 rng(7);
  std::vector<double> rows[4];
  for (auto& r : rows) {
    r = random_poly(rng, n);
    fft::fft(r.data(), logn);
  }
  // Gram matrix of the rows (a, b), (c, d).
  std::vector<double> g00(n), g01(n), g11(n), t(n);
  // For the Gram matrix of rows (a, b) and (c, d), g00 is a adj(a) + b adj(b), g11 is c adj(c) + d
  // adj(d), and g01 is a adj(c) + b adj(d), built below from mul_adj and add.
  fft::norm2(g00.data(), rows[0].data(), rows[1].data(), logn);
  fft::norm2(g11.data(), rows[2].data(), rows[3].data(), logn);
  g01 = rows[0];
  fft::mul_adj(g01.data(), rows[2].data(), logn);
  t = rows[1];
  fft::mul_adj(t.data(), rows[3].data(), logn);
  fft::add(g01.data(), t.data(), logn);
  std::vector<double> l10(n), d11(n);
  // The checks below rebuild adj(g01) and g11 from the outputs l10 and d11 and from the g00 that
  // was passed in.
  fft::ldl(g00.data(), g01.data(), g11.data(), l10.data(), d11.data(), logn);
  // g11 = l10 g00 adj(l10) + d11 and adj(g01) = l10 g00.
  auto r = l10;
  // g00 is self-adjoint, so its FFT values are real numbers.
  fft::mul_real(r.data(), g00.data(), logn);
  auto want = g01;
  fft::adj(want.data(), logn);
  expect_near(r, want, 1e-6);
  fft::mul_adj(r.data(), l10.data(), logn);
  fft::add(r.data(), d11.data(), logn);
  expect_near(r, g11, 1e-4);
}

// Every table entry is within half an ulp (and a hair, for the long double reference) of the
// cosine and sine of its angle.
TEST(Fft, RootTableHoldsRoundedCosinesAndSines) {
  std::array<long double, 1024> angle{};
  // Each angle is a multiple of pi: angle[1] = 1/2, and each k has children 2k and 2k + 1 at half
  // its angle and at half its angle plus one, so angle[2] = 1/4 and angle[3] = 5/4.
  angle[1] = 0.5L;
  for (std::size_t k = 1; k < 512; ++k) {
    angle[2 * k] = angle[k] / 2;
    angle[2 * k + 1] = angle[k] / 2 + 1;
  }
  const long double pi = 3.141592653589793238462643383279502884L;
  auto within = [](double got, long double want) {
    // The gap from |got| to the next double toward 2.0 serves as one ulp; the bound is half an ulp
    // plus 1/64 of one, to allow for the rounding of the long double reference.
    const long double ulp = std::nextafter(std::fabs(got), 2.0) - std::fabs(got);
    return std::fabs(static_cast<long double>(got) - want) <= ulp * (0.5L + 0x1p-6L);
  };
  for (std::size_t k = 1; k < 512; ++k) {
    // Entry k of each table is checked against angle[2k], so k from 1 to 511 uses the angles at
    // indices 2 to 1022.
    EXPECT_TRUE(within(fft::kRootRe[k], std::cos(pi * angle[2 * k]))) << k;
    EXPECT_TRUE(within(fft::kRootIm[k], std::sin(pi * angle[2 * k]))) << k;
  }
}

}  // namespace
