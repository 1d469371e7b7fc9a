#include "fndsa/internal/cpu.hpp"

namespace fndsa::internal {
namespace {

bool has_avx2() {
#if FNDSA_HAVE_AVX2
  // May run before libgcc's own constructor has read the processor's features.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt");
#else
  return false;
#endif
}

}  // namespace

std::atomic<bool> avx2_chosen{has_avx2()};

void force_portable(bool on) {
  avx2_chosen.store(!on && has_avx2(), std::memory_order_relaxed);
}

}  // namespace fndsa::internal
