// Peak resident memory of one bondscout lookup whose answer is a large reply, against the test
// node on [::1]: the reply of n bytes is read, decoded and written to a pipe. Bound: 1.5 n +
// 16 MiB. Cases: 64 MiB of ASCII (printed as text), of blanks (printed as hex), of 0xFF bytes
// (printed as U+FFFD each), a short reply (the baseline), and the largest announced length
// followed by silence (the run waits out the payload limit, 10 s; bound: baseline + 16 MiB).
//
// The programs are taken from KORVANE_BUILD_DIR, else from the build directory that holds this
// benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/program_run.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kHash = "5f2c0e9a7d4b4a61b3c8e2f1d09a7c6e4b3f2a1908d7c6b5a4f3e2d1c0b9a887";
constexpr long kLargest = 67108864;

fs::path build_dir() {
  if (const char* dir = std::getenv("KORVANE_BUILD_DIR")) return dir;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// A scratch folder with a wallet folder; the settings file names one test node.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/korvane_bench_memory_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    fs::create_directories(dir_ / "wallet" / "testnet");
  }
  ~Scratch() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // One lookup against a test node started with node_options, named by `entries` peer entries;
  // nothing when it could not run.
  std::optional<e2e::Outcome> lookup(const std::vector<std::string>& node_options,
                                     int entries = 1) {
    std::vector<std::string> argv = {(build_dir() / "tests" / "support" / "test_node").string(),
                                     "--lifetime", "120"};
    argv.insert(argv.end(), node_options.begin(), node_options.end());
    e2e::ProgramRun node({.argv = argv});
    if (!node.wait_for_output("\n")) return std::nullopt;
    const std::string port = node.out().substr(0, node.out().find('\n'));
    std::ofstream(dir_ / "settings.ini")
        << "[Settings]\nPUBLIC_IP = 203.0.113.7\nRPC_PORT = 7000\nTESTNET_RPC_PORT = 17000\n"
           "OUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 8\n"
           "[Paths]\nBLOCK_PATH = blocks\nTORRENT_PATH = torrents\nDB_PATH = db\n"
           "WALLET_PATH = wallet\nWALLET_NAME = wallet.json\nBALANCE_SHEET = balances\n"
           "[Postgres-Testnet]\nuser = korvane\ndbname = korvane\n[Piggyback]\n";
    for (int i = 0; i < entries; ++i) {
      std::ofstream(dir_ / "settings.ini", std::ios::app)
          << "PIGGYBACK_" << i << " = [::1]:" << port << "\n";
    }
    e2e::ProgramRun run({.argv = {(build_dir() / "src" / "bondscout").string(), kHash},
                         .terminal = &terminal_,
                         .env = {"SETTINGS_PATH=" + (dir_ / "settings.ini").string()}});
    if (!run.type_after_prompt("bench key\n")) return std::nullopt;
    return run.finish();
  }

 private:
  fs::path dir_;
  e2e::Terminal terminal_;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// The baseline: a short answer, with the wallet in place.
long baseline_kib() {
  static const long kib = [] {
    scratch().lookup({"--reply", "warm-up"});  // creates the wallet
    const auto o = scratch().lookup({"--reply", "short answer"});
    return o && o->exit_status == 0 ? o->max_rss_kib : 0L;
  }();
  return kib;
}

void measure(benchmark::State& state, const std::vector<std::string>& node_options,
             std::size_t expected_output, long bound_kib, int entries = 1) {
  long peak = 0;
  for (auto _ : state) {
    const auto o = scratch().lookup(node_options, entries);
    if (!o || o->timed_out || o->exit_status != 0) {
      state.SkipWithError("the lookup was not answered");
      return;
    }
    if (expected_output != 0 && o->out.size() != expected_output) {
      state.SkipWithError("the answer has the wrong size");
      return;
    }
    peak = std::max(peak, o->max_rss_kib);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["bound_MiB"] = static_cast<double>(bound_kib) / 1024;
  state.counters["baseline_MiB"] = static_cast<double>(baseline_kib()) / 1024;
  state.counters["within_bound"] = peak <= bound_kib ? 1 : 0;
}

constexpr long kReplyBoundKiB = (kLargest + kLargest / 2) / 1024 + (16L << 10);
const std::size_t kPrompt = e2e::ProgramRun::kPrompt.size() + 1;

void BM_Baseline(benchmark::State& state) {
  measure(state, {"--reply", "short answer"}, 0, baseline_kib() + (16L << 10));
}
void BM_AsciiReply(benchmark::State& state) {
  measure(state, {"--reply-fill", "41:" + std::to_string(kLargest)}, kPrompt + kLargest + 1,
          kReplyBoundKiB);
}
void BM_BlankReplyAsHex(benchmark::State& state) {
  measure(state, {"--reply-fill", "20:" + std::to_string(kLargest)}, kPrompt + 2 * kLargest + 1,
          kReplyBoundKiB);
}
void BM_InvalidReplyAsReplacements(benchmark::State& state) {
  measure(state, {"--reply-fill", "ff:" + std::to_string(kLargest)}, kPrompt + 3 * kLargest + 1,
          kReplyBoundKiB);
}
// The node is named twice: its first connection stalls, the second gets the short answer.
void BM_AnnouncementThenSilence(benchmark::State& state) {
  measure(state,
          {"--length", std::to_string(kLargest), "--reply", "sixteen bytes...", "--misbehave",
           "reply-stall-after=24", "--next", "--reply", "short answer"},
          0, baseline_kib() + (16L << 10), 2);
}

BENCHMARK(BM_Baseline)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiReply)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlankReplyAsHex)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvalidReplyAsReplacements)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnouncementThenSilence)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
