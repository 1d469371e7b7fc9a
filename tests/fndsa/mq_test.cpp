/*
 * Tests the modulo-q polynomial arithmetic of fndsa::internal::mq against simple references.
 * Signed conversions are checked against a table of inputs, reduced values and centred values. NTT
 * products at every degree from 2 to 1024 are compared, after intt, with mul_schoolbook.
 * public_key and is_invertible are tested on small random f and g, and on polynomials that vanish
 * at some roots of x^n + 1. mul_schoolbook and random_mod_q are the shared helpers, and both
 * depend only on kQ.
 */
#include "fndsa/internal/mq.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

namespace mq = fndsa::internal::mq;
constexpr std::int64_t kQ = mq::kQ;

// Negacyclic product modulo x^n + 1 and q: a term that lands at degree i + j >= n wraps to i + j -
// n with its sign flipped, since x^n = -1. For n = 2 and a = b = x, x^2 = -1, so out = {q - 1, 0}.
// The sums fit in int64: at most n (q - 1)^2, about 1.5e11 for n = 1024.
std::vector<std::uint16_t> mul_schoolbook(const std::vector<std::uint16_t>& a,
                                          const std::vector<std::uint16_t>& b) {
  const std::size_t n = a.size();
  std::vector<std::int64_t> r(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const std::int64_t p = std::int64_t{a[i]} * b[j];
      if (i + j < n) {
        r[i + j] += p;
      } else {
        r[i + j - n] -= p;
      }
    }
  }
  std::vector<std::uint16_t> out(n);
  // C++ % keeps the sign of the dividend, so adding kQ and reducing a second time maps negative
  // sums into [0, q).
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(((r[i] % kQ) + kQ) % kQ);
  return out;
}

std::vector<std::uint16_t> random_mod_q(std::mt19937& rng, std::size_t n) {
  std::uniform_int_distribution<int> d(0, static_cast<int>(kQ) - 1);
  std::vector<std::uint16_t> v(n);
  for (auto& x : v) x = static_cast<std::uint16_t>(d(rng));
  return v;
}

TEST(Mq, SignedConversions) {
  const struct {
    std::int32_t in;
    std::uint16_t reduced;
    // Centred values lie in [-6144, 6144]: 6144 stays as it is, while 6145 becomes 6145 - q =
    // -6144.
    std::int32_t centred;
  } cases[] = {{0, 0, 0},           {1, 1, 1},     {-1, 12288, -1},     {6144, 6144, 6144},
               {6145, 6145, -6144}, {12289, 0, 0}, {-12290, 12288, -1}, {2147483647, 5475, 5475}};
  for (const auto& c : cases) {
    EXPECT_EQ(mq::from_signed(c.in), c.reduced) << c.in;
    EXPECT_EQ(mq::to_signed(c.reduced), c.centred) << c.in;
  }
}

TEST(Mq, NttProductMatchesSchoolbookForEveryDegree) {
  std::mt19937 rng(1);
  for (unsigned logn = 1; logn <= 10; ++logn) {
    const std::size_t n = std::size_t{1} << logn;
    auto a = random_mod_q(rng, n);
    auto b = random_mod_q(rng, n);
    // The largest values, where the intermediate growth peaks, at the two largest degrees.
    if (logn >= 9) {
      a.assign(n, static_cast<std::uint16_t>(kQ - 1));
      if (logn == 10) b.assign(n, static_cast<std::uint16_t>(kQ - 1));
    }
    auto ta = a, tb = b;
    mq::ntt(ta, logn);
    mq::ntt(tb, logn);
    // A copy that goes through ntt and then intt must come back equal to a before the pointwise
    // product is checked against the reference.
    auto back = ta;
    mq::intt(back, logn);
    EXPECT_EQ(back, a) << logn;
    mq::mul_pointwise(ta, tb);
    mq::intt(ta, logn);
    EXPECT_EQ(ta, mul_schoolbook(a, b)) << logn;
  }
}

TEST(Mq, PublicKeyAndInvertibility) {
  const unsigned logn = 9;
  const std::size_t n = 512;
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> d(-5, 5);
  std::vector<std::int8_t> f(n), g(n);
  for (auto& x : f) x = static_cast<std::int8_t>(d(rng));
  for (auto& x : g) x = static_cast<std::int8_t>(d(rng));
  ASSERT_TRUE(mq::is_invertible(f, logn));
  std::vector<std::uint16_t> h(n), fq(n), gq(n);
  ASSERT_TRUE(mq::public_key(f, g, h, logn));
  mq::from_small(f, fq);
  mq::from_small(g, gq);
  // public_key must give an h with h f = g modulo x^n + 1 and q, so the reference product of h and
  // the reduced f equals the reduced g.
  EXPECT_EQ(mul_schoolbook(h, fq), gq);

  // f = 25 x^256 - 108 vanishes where x^256 = 1479, a square root of -1 mod q: at half of the
  // roots of x^512 + 1.
  std::vector<std::int8_t> bad(n, 0);
  bad[0] = -108;
  bad[256] = 25;
  EXPECT_FALSE(mq::is_invertible(bad, logn));
  EXPECT_FALSE(mq::public_key(bad, g, h, logn));
  std::vector<std::int8_t> zero(n, 0);
  // The zero polynomial has every NTT coefficient zero, so it can never be invertible.
  EXPECT_FALSE(mq::is_invertible(zero, logn));
}

// Keys that solve the equation are checked with real signing keys in the signing tests.
TEST(Mq, CompletePrivateRejectsKeysOffTheNtruEquation) {
  const unsigned logn = 9;
  const std::size_t n = 512;
  std::vector<std::int8_t> one(n, 0), zero(n, 0), G(n, 0);
  one[0] = 1;
  // f = 1, g = F = 0 gives G = 0 mod q, but f G - g F = 0, not q.
  EXPECT_FALSE(mq::complete_private(one, zero, zero, G, logn));
  // f not invertible.
  EXPECT_FALSE(mq::complete_private(zero, one, one, G, logn));
}

}  // namespace
