#include "fndsa/internal/sampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fndsa/internal/cpu.hpp"

namespace {

using fndsa::internal::SamplerRandom;

std::vector<std::uint8_t> from_hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct Kat {
  double mu;
  double sigma;
  const char* bytes;
  int z;
};

// The published SamplerZ known answers for Falcon-512 (sigma_min = 1.2778336969128337).
const Kat kKats[] = {
    {-91.90471153063714, 1.7037990414754918, "0fc5442ff043d66e91d1ea cac64ea5450a22941edc6c", -92},
    {-8.322564895434937, 1.7037990414754918, "f4da0f8d8444d1a77265c2 ef6f98bbbb4bee7db8d9b3", -8},
    {-19.096516109216804, 1.7035823083824078, "db47f6d7fb9b19f25c36d6 b9334d477a8bc0be68145d", -20},
    {-11.335543982423326, 1.7035823083824078,
     "ae41b4f5209665c74d00dc c1a8168a7bb516b3190cb4 2c1ded26cd52aed770eca7 dd334e0547bcc3c163ce0b",
     -12},
    {7.9386734193997555, 1.6984647769450156,
     "31054166c1012780c603ae 9b833cec73f2f41ca5807c c89c92158834632f9b1555", 8},
    {-28.990850086867255, 1.6984647769450156, "737e9d68a50a06dbbc6477", -30},
    {-9.071257914091655, 1.6980782114808988, "a98ddd14bf0bf22061d632", -10},
    {-43.88754568839566, 1.6980782114808988, "3cbf6818a68f7ab9991514", -41},
    {-58.17435547946095, 1.7010983419195522, "6f8633f5bfa5d26848668e 3d5ddd46958e97630410587c",
     -61},
    {-43.58664906684732, 1.7010983419195522, "272bc6c25f5c5ee53f83c4 3a361fbc7cc91dc783e20a", -46},
    {-34.70565203313315, 1.7009387219711465, "45443c59574c2c3b07e2e1 d9071e6d133dbe32754b0a", -34},
    {-44.36009577368896, 1.7009387219711465,
     "6ac116ed60c258e2cbaeab 728c4823e6da36e18d08da 5d0cc104e21cc7fd1f5ca8 d9dbb675266c928448059e",
     -44},
    {-21.783037079346236, 1.6958406126012802, "68163bc1e2cbf3e18e7426", -23},
    {-39.68827784633828, 1.6958406126012802, "d6a1b51d76222a705a0259", -40},
    {-18.488607061056847, 1.6955259305261838, "f0523bfaa8a394bf4ea5c1 0f842366fde286d6a30803", -22},
    {-48.39610939101591, 1.6955259305261838, "87bd87e63374cee62127fc 6931104aab64f136a0485b", -50},
};

TEST(SamplerZ, PublishedKnownAnswersUseExactlyTheirRandomBytes) {
  for (const Kat& k : kKats) {
    const auto bytes = from_hex(k.bytes);
    SamplerRandom rng(bytes);
    EXPECT_EQ(fndsa::internal::sampler_z(rng, k.mu, 1.0 / k.sigma), k.z) << k.mu;
    EXPECT_EQ(rng.consumed(), bytes.size()) << k.mu;
  }
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t from,
                                std::size_t to) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from),
          v.begin() + static_cast<std::ptrdiff_t>(std::min(to, v.size()))};
}

// Paired sampling from two known answers of the same deviation: the candidates' 10 bytes of
// each, then one comparison byte of each, then the unfinished one alone.
TEST(SamplerZ, PairInterleavesTwoKnownAnswers) {
  const struct { std::size_t first, second; } pairs[] = {{12, 13}, {5, 4}, {4, 5}, {6, 7}};
  for (const auto& p : pairs) {
    const Kat& a = kKats[p.first];
    const Kat& b = kKats[p.second];
    ASSERT_EQ(a.sigma, b.sigma);
    const auto ra = from_hex(a.bytes);
    const auto rb = from_hex(b.bytes);
    // Rows whose first round rejects both ways are not used: one of the two accepts at once.
    const bool a_first = ra.size() == 11;
    const auto bytes =
        concat({slice(ra, 0, 10), slice(rb, 0, 10), slice(ra, 10, 11), slice(rb, 10, 11),
                a_first ? slice(rb, 11, rb.size()) : slice(ra, 11, ra.size())});
    SamplerRandom rng(bytes);
    double z0 = 0, z1 = 0;
    fndsa::internal::sampler_z_pair(rng, a.mu, b.mu, 1.0 / a.sigma, z0, z1);
    EXPECT_EQ(z0, a.z) << p.first;
    EXPECT_EQ(z1, b.z) << p.second;
    EXPECT_EQ(rng.consumed(), bytes.size()) << p.first;
  }
}

// The AVX2 and the portable paths draw the same samples from the same stream.
TEST(SamplerZ, PortablePathDrawsTheSameSamples) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 2;
  auto draws = [&](bool portable) {
    fndsa::internal::force_portable(portable);
    SamplerRandom rng(key);
    std::vector<double> out;
    for (int i = 0; i < 20000; ++i) {
      const double sigma = fndsa::internal::kSigmaMin + 0.027 * (i % 20);
      double z0, z1;
      fndsa::internal::sampler_z_pair(rng, -30.0 + 0.013 * i, 0.7 * i, 1.0 / sigma, z0, z1);
      out.push_back(z0);
      out.push_back(z1);
      out.push_back(fndsa::internal::sampler_z(rng, 0.011 * i, 1.0 / sigma));
    }
    fndsa::internal::force_portable(false);
    return out;
  };
  EXPECT_EQ(draws(false), draws(true));
}

// Mean and deviation over many draws from a seeded stream stay close to the requested ones,
// across centres with every fractional part and both ends of the deviation range.
TEST(SamplerZ, DrawsFollowTheRequestedGaussian) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 1;
  SamplerRandom rng(key);
  const double centres[] = {-100.25, -0.5, 0.0, 0.999, 37.1};
  const double sigmas[] = {fndsa::internal::kSigmaMin, 1.5, fndsa::internal::kSigmaMax};
  constexpr int kDraws = 20000;
  for (bool paired : {false, true}) {
    for (double mu : centres) {
      for (double sigma : sigmas) {
        // Paired draws: the second centre is mu + 0.5, shifted back before counting.
        double sum = 0, sum2 = 0;
        for (int i = 0; i < kDraws; i += 2) {
          double z[2];
          if (paired) {
            fndsa::internal::sampler_z_pair(rng, mu, mu + 0.5, 1.0 / sigma, z[0], z[1]);
            z[1] -= 0.5;
          } else {
            z[0] = fndsa::internal::sampler_z(rng, mu, 1.0 / sigma);
            z[1] = fndsa::internal::sampler_z(rng, mu, 1.0 / sigma);
          }
          for (double v : z) {
            sum += v;
            sum2 += (v - mu) * (v - mu);
          }
        }
        const double mean = sum / kDraws;
        const double dev = std::sqrt(sum2 / kDraws);
        EXPECT_NEAR(mean, mu, 0.05) << mu << " " << sigma << " " << paired;
        EXPECT_NEAR(dev, sigma, 0.05) << mu << " " << sigma << " " << paired;
      }
    }
  }
}

}  // namespace

// The threshold follows 2^64 ccs exp(-x) to within 2^-45 of its value, across x (the whole range
// of the reduction to [0, ln 2] and both ends of it) and ccs, on both code paths.
TEST(SamplerZ, ThresholdFollowsTheExponential) {
  for (bool portable : {false, true}) {
    fndsa::internal::force_portable(portable);
    for (int i = 0; i <= 4000; ++i) {
      const double x = i * 0.0047;
      for (double ccs : {fndsa::internal::kSigmaMin / fndsa::internal::kSigmaMax, 0.8, 1.0}) {
        const long double want =
            std::ldexp(static_cast<long double>(ccs), 64) * std::exp(-static_cast<long double>(x));
        const long double got = static_cast<long double>(fndsa::internal::ber_threshold(x, ccs));
        EXPECT_LE(std::fabs(got - want), std::ldexp(want, -45) + 1.0L)
            << x << " " << ccs << (portable ? " portable" : "");
      }
    }
  }
  fndsa::internal::force_portable(false);
}
