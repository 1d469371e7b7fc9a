#include "fndsa/internal/cpu.hpp"

#include <atomic>

namespace fndsa::internal {
namespace {

std::atomic<bool> portable_forced{false};

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

}  // namespace

bool use_avx2() {
  return has_avx2() && !portable_forced.load(std::memory_order_relaxed);
}

void force_portable(bool on) {
  portable_forced.store(on, std::memory_order_relaxed);
}

}  // namespace fndsa::internal
