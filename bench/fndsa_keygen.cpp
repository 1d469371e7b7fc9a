// Key pair generation: each repetition makes one key pair from its own seed, so the aggregates
// (median, mean) are over distinct key pairs, retries included.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "fndsa/fndsa.hpp"

namespace {

void BM_GenerateKeyPair(benchmark::State& state) {
  static std::uint64_t counter = 0;
  std::array<std::uint8_t, fndsa::kSeedSize> seed{};
  for (auto _ : state) {
    ++counter;
    for (std::size_t i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(counter >> (8 * i));
    benchmark::DoNotOptimize(fndsa::generate_key_pair(seed));
  }
}
BENCHMARK(BM_GenerateKeyPair)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(301)
    ->ReportAggregatesOnly(true);

void BM_GenerateKeyPairFromSystemSeed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fndsa::generate_key_pair());
}
BENCHMARK(BM_GenerateKeyPairFromSystemSeed)->Unit(benchmark::kMillisecond);

}  // namespace
