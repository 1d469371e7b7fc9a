#include "fndsa/fndsa.hpp"

// Signing and verification; the key pair has its own benchmark.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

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
BENCHMARK(BM_DecodeSigningKey)->Apply(configure);
BENCHMARK(BM_Verify)->Apply(configure);
