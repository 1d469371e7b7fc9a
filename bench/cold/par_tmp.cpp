/*
 * Times reading and sealing the wallet file argv[1] on one thread. By mode argv[2] it runs this
 * alone (0), beside text::prepare (1), beside a busy loop (2), or runs prepare alone (3). It
 * prints when each task ended, in microseconds after the start.
 */
#include <malloc.h>
#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <thread>
#include "pixelsafe/src/decryption/text.hpp"
#include "platform/files.hpp"
#include "wallets/load_wallets.hpp"
static double now_us() { timespec t{}; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e6 + t.tv_nsec / 1e3; }
volatile uint64_t sink;
int main(int, char** argv) {
  // Uses a single malloc arena. Requests under 16 MiB come from the heap, and up to 64 MiB of free
  // memory at its top is kept rather than returned.
  mallopt(M_ARENA_MAX, 1); mallopt(M_MMAP_THRESHOLD, 16 << 20); mallopt(M_TRIM_THRESHOLD, 64 << 20);
  int mode = atoi(argv[2]);
  double t0 = now_us(), seal_end = 0, other_end = 0;
  auto seal = [&] { auto c = platform::files::read_regular_file(argv[1]); auto s = wallets::seal_wallet_text(std::move(*c)); seal_end = now_us(); return s.has_value(); };
  auto prep = [&] { pixelsafe::decryption::text::prepare(); other_end = now_us(); };
  // sink is volatile, so the loop's result must be stored and the loop cannot be dropped.
  auto burn = [&] { uint64_t x = 1; for (int i = 0; i < 5000000; ++i) x = x * 6364136223846793005ULL + 1; sink = x; other_end = now_us(); };
  if (mode == 0) { std::thread a(seal); a.join(); }
  if (mode == 1) { std::thread a(seal); std::thread b(prep); a.join(); b.join(); }
  if (mode == 2) { std::thread a(seal); std::thread b(burn); a.join(); b.join(); }
  if (mode == 3) { std::thread b(prep); b.join(); }
  std::printf("%.0f %.0f\n", seal_end - t0, other_end - t0);
}
