#include "fndsa/keygen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "fndsa/fndsa.hpp"
#include "fndsa/internal/codec.hpp"
#include "fndsa/internal/mq.hpp"
#include "fndsa/internal/shake256.hpp"

namespace fndsa::internal::keygen {
namespace {

constexpr std::int64_t kQ = 12289;

// a b mod (x^n + 1) over the integers, schoolbook.
std::vector<std::int64_t> negacyclic(std::span<const std::int64_t> a,
                                     std::span<const std::int64_t> b) {
  const std::size_t n = a.size();
  std::vector<std::int64_t> out(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const std::int64_t p = a[i] * b[j];
      if (i + j < n) {
        out[i + j] += p;
      } else {
        out[i + j - n] -= p;
      }
    }
  }
  return out;
}

template <class T>
std::vector<std::int64_t> widen(std::span<const T> a) {
  return {a.begin(), a.end()};
}

// f G - g F as integer coefficients.
std::vector<std::int64_t> ntru_residue(std::span<const std::int8_t> f,
                                       std::span<const std::int8_t> g,
                                       std::span<const std::int8_t> F,
                                       std::span<const std::int8_t> G) {
  auto fG = negacyclic(widen(f), widen(G));
  const auto gF = negacyclic(widen(g), widen(F));
  for (std::size_t i = 0; i < fG.size(); ++i) fG[i] -= gF[i];
  return fG;
}

std::vector<std::int64_t> q_constant(std::size_t n) {
  std::vector<std::int64_t> out(n, 0);
  out[0] = kQ;
  return out;
}

std::array<std::uint8_t, kSeedSize> seed_of(std::uint8_t tag) {
  std::array<std::uint8_t, kSeedSize> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(tag * 7 + i);
  return seed;
}

struct Decoded {
  std::array<std::int8_t, kN> f, g, F, G;
  std::array<std::uint16_t, kN> h;
};

Decoded decode_pair(const KeyPair& pair) {
  Decoded d{};
  EXPECT_TRUE(codec::decode_signing_key(pair.signing_key, d.f, d.g, d.F));
  EXPECT_TRUE(codec::decode_verifying_key(pair.verifying_key, d.h));
  EXPECT_TRUE(mq::complete_private(d.f, d.g, d.F, d.G, kLogN));
  return d;
}

TEST(GaussianSampler, MomentsAndRangeMatchSigma) {
  Shake256 xof;
  const std::array<std::uint8_t, 4> seed{1, 2, 3, 4};
  xof.absorb(seed);
  constexpr int kDraws = 200000;
  double sum = 0.0, sum2 = 0.0;
  int lowest = 0, highest = 0;
  std::array<int, 3> centre{};  // counts of -1, 0, 1
  std::vector<std::int8_t> draws(kDraws);
  sample_gaussian(xof, draws);
  for (const int z : draws) {
    sum += z;
    sum2 += static_cast<double>(z) * z;
    lowest = std::min(lowest, z);
    highest = std::max(highest, z);
    if (z >= -1 && z <= 1) ++centre[static_cast<std::size_t>(z + 1)];
  }
  const double mean = sum / kDraws;
  const double variance = sum2 / kDraws - mean * mean;
  EXPECT_NEAR(mean, 0.0, 0.05);
  EXPECT_NEAR(std::sqrt(variance), kSigmaFG, 0.03);
  EXPECT_GE(lowest, -37);
  EXPECT_LE(highest, 37);
  // P(z = 0) = 1 / sum exp(-z^2 / (2 sigma^2)) = 0.09843 for this sigma.
  EXPECT_NEAR(static_cast<double>(centre[1]) / kDraws, 0.09843, 0.002);
  EXPECT_NEAR(static_cast<double>(centre[0]) / centre[2], 1.0, 0.05);
}

// The solver on every degree of the tower, with f, g drawn at the usual width for that degree
// (1.17 sqrt(q / 2n), at most 30 so that they fit a byte), from a fixed generator. Each success
// must satisfy the equation exactly.
TEST(NtruSolve, SolvesTheEquationAtEveryDegree) {
  for (unsigned logn = 1; logn <= 9; ++logn) {
    SCOPED_TRACE(logn);
    const std::size_t n = std::size_t{1} << logn;
    const double sigma = 1.17 * std::sqrt(static_cast<double>(kQ) / (2.0 * n));
    std::mt19937_64 rng(logn);
    std::normal_distribution<double> normal(0.0, std::min(sigma, 30.0));
    int solved = 0;
    for (int attempt = 0; attempt < 40 && solved < 3; ++attempt) {
      std::vector<std::int8_t> f(n), g(n), F(n), G(n);
      for (std::size_t i = 0; i < n; ++i) {
        f[i] = static_cast<std::int8_t>(std::lround(normal(rng)));
        g[i] = static_cast<std::int8_t>(std::lround(normal(rng)));
      }
      if (!ntru_solve(f, g, F, G, logn)) continue;
      ++solved;
      EXPECT_EQ(ntru_residue(f, g, F, G), q_constant(n));
    }
    EXPECT_EQ(solved, 3);
  }
}

TEST(NtruSolve, RefusesWhenResultantsShareAFactor) {
  // Every coefficient even: both resultants are even, so no F, G exist.
  struct Case {
    unsigned logn;
    std::int8_t scale;
  };
  for (const Case c : {Case{4, 2}, Case{9, 2}, Case{6, 3}}) {
    SCOPED_TRACE(c.logn);
    const std::size_t n = std::size_t{1} << c.logn;
    std::mt19937 rng(c.logn);
    std::uniform_int_distribution<int> small(-4, 4);
    std::vector<std::int8_t> f(n), g(n), F(n, 0), G(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      f[i] = static_cast<std::int8_t>(c.scale * small(rng));
      g[i] = static_cast<std::int8_t>(c.scale * small(rng));
    }
    EXPECT_FALSE(ntru_solve(f, g, F, G, c.logn));
  }
}

TEST(KeyGeneration, SameSeedSameKeysOtherSeedOtherKeys) {
  const KeyPair a = generate_key_pair(seed_of(1));
  const KeyPair b = generate_key_pair(seed_of(1));
  const KeyPair c = generate_key_pair(seed_of(2));
  EXPECT_EQ(a.signing_key, b.signing_key);
  EXPECT_EQ(a.verifying_key, b.verifying_key);
  EXPECT_NE(a.signing_key, c.signing_key);
  EXPECT_NE(a.verifying_key, c.verifying_key);
}

// Every key pair from many seeds: canonical encodings with their headers, f and g within the
// norm bound, f G - g F = q exactly, and h f = g mod q.
TEST(KeyGeneration, ManySeedsGiveValidBases) {
  for (std::uint8_t tag = 0; tag < 24; ++tag) {
    SCOPED_TRACE(static_cast<int>(tag));
    const KeyPair pair = generate_key_pair(seed_of(tag));
    EXPECT_EQ(pair.signing_key.size(), 1281u);
    EXPECT_EQ(pair.verifying_key.size(), 897u);
    EXPECT_EQ(pair.signing_key[0], 0x59);
    EXPECT_EQ(pair.verifying_key[0], 0x09);
    const Decoded d = decode_pair(pair);

    EXPECT_LE(gram_schmidt_norm2(d.f, d.g), kSquaredNormBound);
    EXPECT_EQ(ntru_residue(d.f, d.g, d.F, d.G), q_constant(kN));

    auto hf = negacyclic(widen(std::span<const std::uint16_t>(d.h)),
                         widen(std::span<const std::int8_t>(d.f)));
    for (std::size_t i = 0; i < kN; ++i) {
      const std::int64_t diff = ((hf[i] - d.g[i]) % kQ + kQ) % kQ;
      ASSERT_EQ(diff, 0) << "coefficient " << i;
    }
  }
}

// f = c x^5, g = d: f adj(f) + g adj(g) is the constant c^2 + d^2, so the two norms are
// c^2 + d^2 and q^2 / (c^2 + d^2).
TEST(KeyGeneration, GramSchmidtNormOfMonomialBases) {
  struct Case {
    std::int8_t c, d;
    double expected;
  };
  const double q2 = static_cast<double>(kQ) * kQ;
  for (const Case t : {Case{1, 0, q2}, Case{3, 4, q2 / 25}, Case{2, -1, q2 / 5},
                       Case{-31, 31, q2 / 1922}, Case{127, 0, 16129.0}}) {
    SCOPED_TRACE(t.expected);
    std::array<std::int8_t, kN> f{}, g{};
    f[5] = t.c;
    g[0] = t.d;
    EXPECT_NEAR(gram_schmidt_norm2(f, g), t.expected, t.expected * 1e-9);
  }
}

// Keys made here sign and verify through the signing interface; the decoded signing key derives
// the same verifying key, and a signature does not verify under another generated key.
TEST(KeyGeneration, GeneratedKeysSignAndVerify) {
  const KeyPair other = generate_key_pair(seed_of(200));
  for (std::uint8_t tag : {3, 4, 5}) {
    SCOPED_TRACE(static_cast<int>(tag));
    const KeyPair pair = generate_key_pair(seed_of(tag));
    auto key = SigningKey::decode(pair.signing_key);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->verifying_key(), pair.verifying_key);
    for (const std::vector<std::uint8_t>& message :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{'k', 'o', 'r'},
          std::vector<std::uint8_t>(700, 0xa5)}) {
      const SignatureBytes sig = key->sign(message);
      EXPECT_TRUE(verify(pair.verifying_key, message, sig));
      EXPECT_FALSE(verify(other.verifying_key, message, sig));
      std::vector<std::uint8_t> altered = message;
      altered.push_back(0);
      EXPECT_FALSE(verify(pair.verifying_key, altered, sig));
    }
  }
}

TEST(KeyGeneration, FreshSeedsFromTheSystem) {
  const auto a = generate_key_pair();
  const auto b = generate_key_pair();
  EXPECT_NE(a.verifying_key, b.verifying_key);
  const Decoded d = decode_pair(a);
  EXPECT_EQ(ntru_residue(d.f, d.g, d.F, d.G), q_constant(kN));
}

}  // namespace
}  // namespace fndsa::internal::keygen
