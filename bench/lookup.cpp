// One whole bondscout lookup as a user runs it, against the test node on [::1]: process start,
// the prompt, the key typed at a pseudo-terminal, the wallet, the handshake, the request and the
// printed answer. Targets (median wall time): <= 15 ms with an existing wallet, <= 40 ms when
// the run creates the wallet.
//
// The programs are taken from KORVANE_BUILD_DIR, else from the build directory that holds this
// benchmark (bench/lookup.sh sets it).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/program_run.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kHash = "5f2c0e9a7d4b4a61b3c8e2f1d09a7c6e4b3f2a1908d7c6b5a4f3e2d1c0b9a887";
const std::string kAnswer = "{\"contract\": \"loan\", \"status\": \"open\"}";

fs::path build_dir() {
  if (const char* dir = std::getenv("KORVANE_BUILD_DIR")) return dir;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// The test node and a scratch folder with the settings file, for the whole benchmark run.
class Setup {
 public:
  Setup() {
    char pattern[] = "/tmp/korvane_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    scratch_ = pattern;
    program_ = (build_dir() / "src" / "bondscout").string();
    node_ = std::make_unique<e2e::ProgramRun>(
        e2e::RunOptions{.argv = {(build_dir() / "tests" / "support" / "test_node").string(),
                                 "--reply", kAnswer, "--lifetime", "600"}});
    if (!node_->wait_for_output("\n")) return;
    const std::string port = node_->out().substr(0, node_->out().find('\n'));
    std::ofstream(scratch_ / "settings.ini")
        << "[Settings]\nPUBLIC_IP = 203.0.113.7\nRPC_PORT = 7000\nTESTNET_RPC_PORT = 17000\n"
           "OUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 8\n"
           "[Paths]\nBLOCK_PATH = blocks\nTORRENT_PATH = torrents\nDB_PATH = db\n"
           "WALLET_PATH = wallet\nWALLET_NAME = wallet.json\nBALANCE_SHEET = balances\n"
           "[Piggyback]\nPIGGYBACK_1 = [::1]:"
        << port << "\n[Postgres-Testnet]\nuser = korvane\ndbname = korvane\n";
    ::setenv("SETTINGS_PATH", (scratch_ / "settings.ini").c_str(), 1);
    fs::create_directories(wallet_file().parent_path());
    ready_ = true;
  }
  ~Setup() {
    node_.reset();
    std::error_code ignored;
    if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
  }

  bool ready() const { return ready_; }
  fs::path wallet_file() const { return scratch_ / "wallet" / "testnet" / "wallet.json"; }

  // One lookup; nothing unless the answer was printed.
  std::optional<e2e::Outcome> lookup() {
    e2e::ProgramRun run({.argv = {program_, kHash}, .terminal = &terminal_});
    if (!run.type_after_prompt("bench key\n")) return std::nullopt;
    e2e::Outcome o = run.finish();
    if (o.exit_status != 0 || !o.out.ends_with(kAnswer + "\n")) return std::nullopt;
    return o;
  }

 private:
  fs::path scratch_;
  std::string program_;
  e2e::Terminal terminal_;
  std::unique_ptr<e2e::ProgramRun> node_;
  bool ready_ = false;
};

Setup& setup() {
  static Setup s;
  return s;
}

void timed_lookup(benchmark::State& state, bool new_wallet) {
  auto& s = setup();
  if (!s.ready()) {
    state.SkipWithError("the test node or the settings could not be set up");
    return;
  }
  if (!new_wallet && !fs::exists(s.wallet_file()) && !s.lookup()) {
    state.SkipWithError("the first lookup failed");
    return;
  }
  double cpu_ms = 0;
  for (auto _ : state) {
    if (new_wallet) fs::remove(s.wallet_file());
    const auto start = e2e::Clock::now();
    const auto answered = s.lookup();
    state.SetIterationTime(std::chrono::duration<double>(e2e::Clock::now() - start).count());
    if (!answered) {
      state.SkipWithError("a lookup was not answered");
      return;
    }
    cpu_ms += std::chrono::duration<double, std::milli>(answered->cpu).count();
  }
  // The program's own processor time (user and system), which a busy machine does not inflate.
  state.counters["program_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_LookupExistingWallet(benchmark::State& state) {
  timed_lookup(state, false);
}
void BM_LookupCreatingWallet(benchmark::State& state) {
  timed_lookup(state, true);
}

// The floor: process start, the runtime and the usage text, without prompt, wallet or node.
void BM_UsageOnly(benchmark::State& state) {
  const std::string program = (build_dir() / "src" / "bondscout").string();
  double cpu_ms = 0;
  for (auto _ : state) {
    const auto start = e2e::Clock::now();
    e2e::ProgramRun run({.argv = {program}});
    const e2e::Outcome o = run.finish();
    state.SetIterationTime(std::chrono::duration<double>(e2e::Clock::now() - start).count());
    if (o.exit_status != 2) {
      state.SkipWithError("the usage run failed");
      return;
    }
    cpu_ms += std::chrono::duration<double, std::milli>(o.cpu).count();
  }
  state.counters["program_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_UsageOnly)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupExistingWallet)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupCreatingWallet)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
