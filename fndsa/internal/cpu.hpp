#pragma once
// Run-time choice between the AVX2 code paths and the portable ones. Both give bit-identical
// results; the portable paths run on processors without AVX2, and tests can force them anywhere.

// Plain loops that the vectoriser turns into AVX2 code where the processor has it, chosen by the
// loader at run time.
#define FNDSA_VECTOR __attribute__((target_clones("avx2", "default")))

namespace fndsa::internal {

// True when the processor has AVX2 and the portable paths are not forced.
bool use_avx2();

// Forces the portable paths (true) or returns to the processor's choice (false). For tests.
void force_portable(bool on);

}  // namespace fndsa::internal
