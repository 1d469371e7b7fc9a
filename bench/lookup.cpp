// Whole bondscout runs as a user starts them, beside a print-only program linked with the same
// libraries (the floor), all in one run: each round starts the floor, a usage-only run, a lookup
// with the existing wallet and a lookup that creates the wallet, in turn, so that a drift of the
// machine's speed moves all of them alike. Lookups go to the test node on [::1] and the key is
// typed at a pseudo-terminal. Medians are reported with the floor beside them, then the phases of
// a lookup seen from outside (prompt, answer and exit as they appear) and the pieces of the
// lookup timed inside this process (warm, so without the first-use costs of a fresh process).
//
// Targets: usage-only run <= 1.5x the floor; lookup with an existing wallet <= 15 ms and <= the
// floor + 8 ms; lookup that creates the wallet <= 40 ms.
//
// bench_lookup [rounds]. The programs are taken from KORVANE_BUILD_DIR, else from the build
// directory that holds this benchmark (bench/lookup.sh sets it).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/network_startup.hpp"
#include "platform/runtime.hpp"
#include "standalone_tools/connections/exchange.hpp"
#include "standalone_tools/connections/handshake.hpp"
#include "tests/e2e/program_run.hpp"
#include "tests/support/test_node.hpp"
#include "wallets/structures.hpp"

namespace {

namespace fs = std::filesystem;
namespace hs = standalone_tools::connections::handshake;
namespace sr = standalone_tools::connections::sending_request;
using Ms = std::chrono::duration<double, std::milli>;

const std::string kHash = "5f2c0e9a7d4b4a61b3c8e2f1d09a7c6e4b3f2a1908d7c6b5a4f3e2d1c0b9a887";
const std::string kAnswer = "{\"contract\": \"loan\", \"status\": \"open\"}";
const std::string kKey = "bench key";
namespace protocol = standalone_tools::connections::protocol;
constexpr protocol::RequestTag kTag{0x12, 0x34, 0x00};

fs::path build_dir() {
  if (const char* dir = std::getenv("KORVANE_BUILD_DIR")) return dir;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

class Samples {
 public:
  void add(double ms) { values_.push_back(ms); }
  double median() const {
    if (values_.empty()) return 0;
    auto sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

 private:
  std::vector<double> values_;
};

// Wall and processor time of one kind of run.
struct Figure {
  Samples wall, cpu;
  void add(Ms w, std::chrono::microseconds c) {
    wall.add(w.count());
    cpu.add(Ms(c).count());
  }
};

// The phases of one lookup as seen from outside.
struct Phases {
  Samples start_up, typing, to_answer, to_exit;
};

// The test node program and a scratch folder with the settings file, for the whole run.
class Setup {
 public:
  Setup() {
    char pattern[] = "/tmp/korvane_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    scratch_ = pattern;
    program_ = (build_dir() / "src" / "bondscout").string();
    floor_ = (build_dir() / "bench" / "bench_floor").string();
    node_ = std::make_unique<e2e::ProgramRun>(
        e2e::RunOptions{.argv = {(build_dir() / "tests" / "support" / "test_node").string(),
                                 "--reply", kAnswer, "--lifetime", "3600"}});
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

  // A run without the lookup argument: the floor, or bondscout's usage text.
  bool usage_run(const std::string& program, Figure& figure) {
    const auto start = e2e::Clock::now();
    e2e::ProgramRun run({.argv = {program}});
    const e2e::Outcome o = run.finish();
    figure.add(e2e::Clock::now() - start, o.cpu);
    return o.exit_status == 2 && o.out.starts_with("Usage: ./bondscout");
  }

  // One lookup; false unless the answer was printed.
  bool lookup(Figure& figure, Phases* phases = nullptr) {
    const auto start = e2e::Clock::now();
    e2e::ProgramRun run({.argv = {program_, kHash}, .terminal = &terminal_});
    if (!run.wait_for_output(e2e::ProgramRun::kPrompt)) return false;
    const auto prompted = e2e::Clock::now();
    if (!run.type_after_prompt(kKey + "\n")) return false;
    const auto typed = e2e::Clock::now();
    if (!run.wait_for_output(kAnswer + "\n")) return false;
    const auto answered = e2e::Clock::now();
    const e2e::Outcome o = run.finish();
    const auto ended = e2e::Clock::now();
    if (o.exit_status != 0 || !o.out.ends_with(kAnswer + "\n")) return false;
    figure.add(ended - start, o.cpu);
    if (phases) {
      phases->start_up.add(Ms(prompted - start).count());
      phases->typing.add(Ms(typed - prompted).count());
      phases->to_answer.add(Ms(answered - typed).count());
      phases->to_exit.add(Ms(ended - answered).count());
    }
    return true;
  }

  const std::string& program() const { return program_; }
  const std::string& floor() const { return floor_; }

 private:
  fs::path scratch_;
  std::string program_, floor_;
  e2e::Terminal terminal_;
  std::unique_ptr<e2e::ProgramRun> node_;
  bool ready_ = false;
};

// Median of repeated runs of one library piece on a warm runtime.
template <class Piece>
double warm_median(platform::runtime::Runtime& rt, int runs, Piece piece) {
  Samples samples;
  for (int i = 0; i < runs; ++i) {
    const auto start = e2e::Clock::now();
    if (!rt.block_on(piece())) return -1;
    samples.add(Ms(e2e::Clock::now() - start).count());
  }
  return samples.median();
}

struct Pieces {
  double peers = -1, wallet = -1, connect = -1, request = -1, attempt = -1;
};

// The lookup's pieces timed inside this process, with the wallet file the runs made.
Pieces time_pieces(const fs::path& wallet_file, int runs) {
  Pieces p;
  platform::runtime::Runtime rt(platform::runtime::default_worker_count());
  p.peers = warm_median(rt, runs, []() -> asio::awaitable<bool> {
    co_return (co_await common::network_startup::get_connections()).size() == 1;
  });
  auto unlocked =
      rt.block_on(wallets::Wallet::try_obtain_wallet(base::SecretText(kKey), wallet_file));
  if (!unlocked) return p;
  p.wallet = warm_median(rt, runs, [&]() -> asio::awaitable<bool> {
    base::SecretText key(kKey);  // named: see the note on temporaries in co_await
    co_return (co_await wallets::Wallet::try_obtain_wallet(std::move(key), wallet_file))
        .has_value();
  });

  test_support::NodeBehaviour answering;
  answering.payload.assign(kAnswer.begin(), kAnswer.end());
  test_support::TestNode node(answering);
  p.connect = warm_median(rt, runs, [&]() -> asio::awaitable<bool> {
    asio::ip::tcp::socket stream(platform::runtime::current().worker_context());
    co_await stream.async_connect(node.endpoint(), asio::use_awaitable);
    co_return true;
  });
  p.attempt = warm_median(rt, runs, [&]() -> asio::awaitable<bool> {
    hs::WalletSource wallet{
        hs::WalletSource::ReadyWallet{unlocked->long_address, unlocked->private_key.duplicate()}};
    std::string input = kHash;
    auto reply = co_await hs::connect_and_handshake(
        node.endpoint(), std::move(input), std::move(wallet), protocol::CONTRACT_BY_HASH, kTag);
    co_return reply.has_value() && !reply->empty();
  });

  test_support::NodeBehaviour plain = answering;
  plain.skip_handshake = true;
  test_support::TestNode plain_node(plain);
  const double connect_and_request = warm_median(rt, runs, [&]() -> asio::awaitable<bool> {
    asio::ip::tcp::socket stream(platform::runtime::current().worker_context());
    co_await stream.async_connect(plain_node.endpoint(), asio::use_awaitable);
    std::string input = kHash;
    auto reply = co_await sr::request(stream, protocol::CONTRACT_BY_HASH, kTag, std::move(input));
    co_return reply.has_value() && !reply->empty();
  });
  if (connect_and_request >= 0) p.request = connect_and_request - p.connect;
  return p;
}

const char* verdict(bool met) {
  return met ? "met" : "NOT MET";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  Setup s;
  if (!s.ready()) {
    std::fprintf(stderr, "the test node or the settings could not be set up\n");
    return 1;
  }
  Figure floor, usage, existing, creating;
  Phases phases;
  if (!s.lookup(existing)) {  // makes the wallet; not counted
    std::fprintf(stderr, "the first lookup failed\n");
    return 1;
  }
  existing = Figure{};
  for (int round = 0; round < rounds; ++round) {
    bool ok = s.usage_run(s.floor(), floor) && s.usage_run(s.program(), usage) &&
              s.lookup(existing, &phases);
    fs::remove(s.wallet_file());
    ok = ok && s.lookup(creating);
    if (!ok) {
      std::fprintf(stderr, "round %d failed\n", round + 1);
      return 1;
    }
  }

  const double f = floor.wall.median(), u = usage.wall.median(), e = existing.wall.median(),
               c = creating.wall.median();
  std::printf("%d rounds, medians in ms; each round runs the floor and the three runs in turn\n\n",
              rounds);
  std::printf("%-34s %8s %8s %8s\n", "", "wall", "floor", "cpu");
  std::printf("%-34s %8.2f %8.2f %8.2f\n", "floor (print-only program)", f, f, floor.cpu.median());
  std::printf("%-34s %8.2f %8.2f %8.2f   %.2fx floor (target <= 1.5x): %s\n", "usage-only run", u,
              f, usage.cpu.median(), u / f, verdict(u <= 1.5 * f));
  std::printf("%-34s %8.2f %8.2f %8.2f   floor + %.2f (target <= 15, <= floor + 8): %s\n",
              "lookup, existing wallet", e, f, existing.cpu.median(), e - f,
              verdict(e <= 15 && e <= f + 8));
  std::printf("%-34s %8.2f %8.2f %8.2f   (target <= 40): %s\n", "lookup, creating the wallet", c, f,
              creating.cpu.median(), verdict(c <= 40));

  std::printf("\nphases of a lookup with the existing wallet, seen from outside (medians)\n");
  std::printf("  %-56s %8.2f\n", "start-up: process start to the prompt", phases.start_up.median());
  std::printf("  %-56s %8.2f\n", "prompt to key typed (waiting for echo off)",
              phases.typing.median());
  std::printf("  %-56s %8.2f\n", "key typed to the answer", phases.to_answer.median());
  std::printf("  %-56s %8.2f\n", "answer to exit", phases.to_exit.median());

  const Pieces p = time_pieces(s.wallet_file(), std::max(rounds, 10));
  std::printf("\nthe part from key typed to answer, its pieces timed in this process (warm)\n");
  std::printf("  %-56s %8.2f\n", "peer list: settings, bootstrap entries", p.peers);
  std::printf("  %-56s %8.2f\n", "wallet: metadata, read, unlock", p.wallet);
  std::printf("  %-56s %8.2f\n", "TCP connect on [::1]", p.connect);
  std::printf("  %-56s %8.2f\n", "handshake: signed request out, node reply checked",
              p.attempt - p.connect - p.request);
  std::printf("  %-56s %8.2f\n", "request frame out, reply in", p.request);
  std::printf("  %-56s %8.2f\n", "(one whole attempt with a ready wallet)", p.attempt);
  return 0;
}
