#include "fndsa/fndsa.hpp"

// Signing and verification, and the pieces of each; the key pair has its own benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "fndsa/internal/codec.hpp"
#include "fndsa/internal/hash_to_point.hpp"
#include "fndsa/internal/sampler.hpp"

namespace {

std::array<std::uint8_t, fndsa::kSeedSize> bench_seed() {
  std::array<std::uint8_t, fndsa::kSeedSize> s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}

// The handshake signs and verifies a 32-byte digest.
const std::vector<std::uint8_t> kMessage(32, 0x5A);

void BM_Sign(benchmark::State& state) {
  const auto pair = fndsa::generate_key_pair(bench_seed());
  const auto key = fndsa::SigningKey::decode(pair.signing_key);
  for (auto _ : state) benchmark::DoNotOptimize(key->sign(kMessage));
}

// Decoding the key (basis, Gram matrix, sampling tree) and signing, as a caller holding only
// the key bytes does.
void BM_SignFromKeyBytes(benchmark::State& state) {
  const auto pair = fndsa::generate_key_pair(bench_seed());
  for (auto _ : state) {
    const auto key = fndsa::SigningKey::decode(pair.signing_key);
    benchmark::DoNotOptimize(key->sign(kMessage));
  }
}

// Pairs of samples at the deviations and centres signing meets; the figure is per sample.
void BM_SamplerPerSample(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  key[0] = 7;
  fndsa::internal::SamplerRandom rng(key);
  constexpr int kPairs = 256;
  std::array<double, kPairs> mu{}, inv_sigma{};
  for (int i = 0; i < kPairs; ++i) {
    mu[i] = -40.0 + 0.3137 * i;
    inv_sigma[i] =
        1.0 / (fndsa::internal::kSigmaMin +
               (fndsa::internal::kSigmaMax - fndsa::internal::kSigmaMin) * (i % 17) / 16.0);
  }
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      double z0, z1;
      fndsa::internal::sampler_z_pair(rng, mu[i], mu[i] + 0.5, inv_sigma[i], z0, z1);
      benchmark::DoNotOptimize(z0);
      benchmark::DoNotOptimize(z1);
    }
  }
  state.counters["per_sample"] = benchmark::Counter(
      2 * kPairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DecodeSigningKey(benchmark::State& state) {
  const auto pair = fndsa::generate_key_pair(bench_seed());
  for (auto _ : state) benchmark::DoNotOptimize(fndsa::SigningKey::decode(pair.signing_key));
}

void BM_Verify(benchmark::State& state) {
  const auto pair = fndsa::generate_key_pair(bench_seed());
  const auto key = fndsa::SigningKey::decode(pair.signing_key);
  const auto sig = key->sign(kMessage);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fndsa::verify(pair.verifying_key, kMessage, sig));
  }
}

void BM_VerifyDecode(benchmark::State& state) {
  const auto pair = fndsa::generate_key_pair(bench_seed());
  const auto key = fndsa::SigningKey::decode(pair.signing_key);
  const auto sig = key->sign(kMessage);
  std::array<std::uint16_t, fndsa::kN> h;
  std::array<std::uint8_t, fndsa::internal::codec::kNonceSize> nonce;
  std::array<std::int16_t, fndsa::kN> s2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fndsa::internal::codec::decode_verifying_key(pair.verifying_key, h));
    benchmark::DoNotOptimize(fndsa::internal::codec::decode_signature(sig, nonce, s2));
    benchmark::ClobberMemory();
  }
}

// The key digest (SHAKE-256 of the verifying key) and the message point.
void BM_VerifyHashToPoint(benchmark::State& state) {
  const auto pair = fndsa::generate_key_pair(bench_seed());
  const std::array<std::uint8_t, fndsa::internal::codec::kNonceSize> nonce{};
  std::array<std::uint8_t, fndsa::internal::kKeyDigestSize> digest;
  std::array<std::uint16_t, fndsa::kN> c;
  for (auto _ : state) {
    fndsa::internal::verifying_key_digest(pair.verifying_key, digest);
    fndsa::internal::hash_to_point(nonce, digest, kMessage, c);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
}

// Median and minimum of twenty short runs: on a machine that others load, the minimum of short
// windows is what an idle machine shows.
void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMicrosecond)
      ->MinTime(0.02)
      ->Repetitions(20)
      ->ReportAggregatesOnly()
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

}  // namespace

BENCHMARK(BM_Sign)->Apply(configure);
BENCHMARK(BM_SignFromKeyBytes)->Apply(configure);
BENCHMARK(BM_SamplerPerSample)->Apply(configure);
BENCHMARK(BM_DecodeSigningKey)->Apply(configure);
BENCHMARK(BM_Verify)->Apply(configure);
BENCHMARK(BM_VerifyDecode)->Apply(configure);
BENCHMARK(BM_VerifyHashToPoint)->Apply(configure);
