// One unlock in a fresh process, phase by phase: the first-use costs that a warm benchmark hides
// (page faults, OpenSSL's start-up, cold caches).
// bench_unlock_phases <wallet file> <key> [rounds]: runs itself `rounds` times (default 20), each
// a fresh process, and prints the medians in microseconds.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pixelsafe/src/decryption/text.hpp"
#include "platform/files.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/signature.hpp"

namespace {
// The indexes match took[0..3] in run_once and samples[0..3] in main.
constexpr std::array<const char*, 4> kPhases{"read", "seal (JSON, Base64, PNG, anchors)",
                                             "decrypt (with OpenSSL's start-up)",
                                             "key decode + sign"};

double now_us() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One cold run: the phase times, written to fd.
int run_once(const char* file, const char* key, int fd) {
  std::array<double, kPhases.size()> took{};
  double t = now_us();
  // Each call stores the time since the previous lap and restarts the clock, so the four entries
  // are consecutive phases.
  auto lap = [&t](double& into) {
    const double n = now_us();
    into = n - t;
    t = n;
  };
  auto contents = platform::files::read_regular_file(file);
  if (!contents) return 1;
  lap(took[0]);
  auto sealed = wallets::seal_wallet_text(std::move(*contents));
  if (!sealed) return 1;
  lap(took[1]);
  auto secret = pixelsafe::decryption::text::decrypt_text(sealed->encrypted, key);
  if (!secret) return 1;
  lap(took[2]);
  auto signing = wallets::signature::SigningKey::from_hex(secret->view());
  auto signature = signing.sign(base::as_bytes(std::string_view("message")));
  lap(took[3]);
  // A signature of any other length fails the run, and then nothing is written to the pipe.
  if (signature.size() != 666) return 1;
  // Sends the raw doubles; main reads exactly sizeof took bytes back.
  return ::write(fd, took.data(), sizeof took) == sizeof took ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // Five arguments mark a child run: argv[3] is ignored and argv[4] is the number of the pipe's
  // write end.
  if (argc == 5) return run_once(argv[1], argv[2], std::atoi(argv[4]));
  // A count that is not a number, or is below 1, gives one round.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  std::vector<std::vector<double>> samples(kPhases.size());
  for (int r = 0; r < rounds; ++r) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      // The child re-executes this program, so every round pays start-up afresh. The descriptor
      // survives exec because pipe sets no close-on-exec flag.
      const std::string fd = std::to_string(pipe_fds[1]);
      ::execl("/proc/self/exe", argv[0], argv[1], argv[2], "1", fd.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::array<double, kPhases.size()> took{};
    // The parent closed its write end above, so a child that dies early gives a short read and got
    // becomes false.
    const bool got = ::read(pipe_fds[0], took.data(), sizeof took) == sizeof took;
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got || status != 0) {
      std::fprintf(stderr, "run %d failed\n", r + 1);
      return 1;
    }
    for (std::size_t p = 0; p < kPhases.size(); ++p) samples[p].push_back(took[p]);
  }
  std::printf("%d fresh processes, medians in microseconds\n", rounds);
  for (std::size_t p = 0; p < kPhases.size(); ++p) {
    auto& s = samples[p];
    std::sort(s.begin(), s.end());
    // This is the upper median: with 20 rounds it is index 10, the eleventh smallest.
    std::printf("  %-40s %8.0f\n", kPhases[p], s[s.size() / 2]);
  }
  return 0;
}
