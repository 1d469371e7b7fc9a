// Edge coverage for libFuzzer from g++'s -fsanitize-coverage=trace-pc: every basic block calls
// __sanitizer_cov_trace_pc, and the pair (previous block, this block) is hashed into a table of
// 8-bit counters that is registered with the engine as one module. The PC table holds the slot
// numbers, so the engine's "cov" figure counts the distinct hashed edges seen.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 16;

alignas(64) std::uint8_t counters[kSlots];
std::uintptr_t pc_table[2 * kSlots];  // (pc, flags) pairs
thread_local std::uintptr_t previous = 0;

__attribute__((constructor)) void register_counters() {
  for (std::size_t i = 0; i < kSlots; ++i) pc_table[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  std::uint64_t x = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  const std::uintptr_t current = x & (kSlots - 1);
  std::uint8_t& counter = counters[current ^ previous];
  if (counter != 255) ++counter;
  previous = current >> 1;
}

// g++ also traces floating-point comparisons; the engine has no use for them.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
