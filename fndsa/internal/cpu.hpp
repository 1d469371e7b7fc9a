#pragma once
// The AVX2 code paths and the run-time choice between them and the portable ones. Both give
// bit-identical results. Every AVX2 path is taken through use_avx2(), so the portable paths run on
// processors without AVX2, and force_portable() makes them run anywhere. On other architectures
// only the portable paths are built.
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FNDSA_HAVE_AVX2 1
// The AVX2 processors also have BMI1, BMI2 and LZCNT: and-not, flag-free rotations and leading
// zero counts in one instruction each.
#define FNDSA_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt")))
#else
#define FNDSA_HAVE_AVX2 0
#endif

namespace fndsa::internal {

// Set once from the processor's features; cleared while the portable paths are forced.
extern std::atomic<bool> avx2_chosen;

// True when the processor has AVX2 (with BMI1, BMI2 and LZCNT) and the portable paths are not
// forced.
inline bool use_avx2() {
  return avx2_chosen.load(std::memory_order_relaxed);
}

// Forces the portable paths (true) or returns to the processor's choice (false). For tests.
void force_portable(bool on);

#if FNDSA_HAVE_AVX2
// The body, inlined whole into a function compiled for AVX2, so that the vectoriser and the
// instruction selection use it.
template <class Body>
FNDSA_AVX2 [[gnu::flatten]] auto run_avx2(const Body& body) {
  return body();
}
#endif

// One body built twice, for AVX2 and portably; runs the build that use_avx2() chooses.
template <class Body>
auto run_chosen(const Body& body) {
#if FNDSA_HAVE_AVX2
  if (use_avx2()) return run_avx2(body);
#endif
  return body();
}

}  // namespace fndsa::internal
