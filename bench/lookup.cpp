// Whole bondscout runs as a user starts them, beside a print-only program linked with the same
// libraries (the floor), all in one run: each round starts the floor, a usage-only run, a lookup
// with the existing wallet and a lookup that creates the wallet, in turn, so that a drift of the
// machine's speed moves all of them alike. Lookups go to the test node on [::1] and the key is
// typed at a pseudo-terminal, at once or after a pause like a person's. Medians are reported with
// the floor beside them, then the phases of a lookup seen from outside (prompt, answer and exit as
// they appear) and the pieces of the lookup timed inside this process (warm, so without the
// first-use costs of a fresh process).
//
// With --vs, a second program (another build's bondscout, optionally with its own environment
// settings) runs beside this build's in every round, each of its runs next to the same run of this
// build (which goes first changes every round), and the two are reported side by side with the
// difference and the peak memory.
//
// Targets: usage-only run <= 1.6x the floor; lookup with an existing wallet <= the floor + 15 ms;
// lookup that creates the wallet <= the floor + 35 ms.
//
// bench_lookup [rounds] [--pause MS] [--vs PROGRAM] [--vs-env NAME=VALUE]... The programs are
// taken from KORVANE_BUILD_DIR, else from the build directory that holds this benchmark
// (bench/lookup.sh sets it).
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
#include <string_view>
#include <thread>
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

// Wall time, processor time and peak memory of one kind of run.
struct Figure {
  Samples wall, cpu, rss_mib;
  void add(Ms w, const e2e::Outcome& o) {
    wall.add(w.count());
    cpu.add(Ms(o.cpu).count());
    rss_mib.add(static_cast<double>(o.max_rss_kib) / 1024);
  }
};

// One program to time: a path and the environment settings it runs with.
struct Program {
  std::string path;
  std::vector<std::string> env;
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
  bool usage_run(const Program& program, Figure& figure, bool floor = false) {
    const auto start = e2e::Clock::now();
    e2e::ProgramRun run({.argv = {program.path}, .env = program.env});
    const e2e::Outcome o = run.finish();
    figure.add(e2e::Clock::now() - start, o);
    return floor || (o.exit_status == 2 && o.out.starts_with("Usage: ./bondscout"));
  }

  // One lookup, the key typed `pause` after the prompt appeared; false unless the answer was
  // printed.
  bool lookup(const Program& program, Figure& figure, Ms pause, Phases* phases = nullptr) {
    const auto start = e2e::Clock::now();
    e2e::ProgramRun run(
        {.argv = {program.path, kHash}, .terminal = &terminal_, .env = program.env});
    if (!run.wait_for_output(e2e::ProgramRun::kPrompt)) return false;
    const auto prompted = e2e::Clock::now();
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    if (!run.type_after_prompt(kKey + "\n")) return false;
    const auto typed = e2e::Clock::now();
    if (!run.wait_for_output(kAnswer + "\n")) return false;
    const auto answered = e2e::Clock::now();
    const e2e::Outcome o = run.finish();
    const auto ended = e2e::Clock::now();
    if (o.exit_status != 0 || !o.out.ends_with(kAnswer + "\n")) return false;
    figure.add(ended - start, o);
    if (phases) {
      phases->start_up.add(Ms(prompted - start).count());
      phases->typing.add(Ms(typed - prompted).count());
      phases->to_answer.add(Ms(answered - typed).count());
      phases->to_exit.add(Ms(ended - answered).count());
    }
    return true;
  }

  Program program() const { return {program_, {}}; }
  Program floor() const { return {floor_, {}}; }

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

struct Options {
  int rounds = 30;
  Ms pause{0};
  std::optional<Program> other;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  Program other;
  bool rounds_seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--pause" && has_value) {
      o.pause = Ms(std::atof(argv[++i]));
    } else if (arg == "--vs" && has_value) {
      other.path = argv[++i];
    } else if (arg == "--vs-env" && has_value && std::string_view(argv[i + 1]).find('=') + 1 > 1) {
      other.env.emplace_back(argv[++i]);
    } else if (!rounds_seen && !arg.starts_with("-")) {
      o.rounds = std::max(1, std::atoi(argv[i]));
      rounds_seen = true;
    } else {
      return std::nullopt;
    }
  }
  if (!other.path.empty()) {
    o.other = std::move(other);
  } else if (!other.env.empty()) {
    return std::nullopt;
  }
  return o;
}

// This build's figures, and the other program's beside them when there is one.
struct Kind {
  Figure mine, other;
};

void print_kind(const char* name, const Kind& k, bool with_other) {
  std::printf("%-30s %8.2f %8.2f %7.1f", name, k.mine.wall.median(), k.mine.cpu.median(),
              k.mine.rss_mib.median());
  if (with_other) {
    std::printf("   %8.2f %8.2f %7.1f   %+7.2f", k.other.wall.median(), k.other.cpu.median(),
                k.other.rss_mib.median(), k.other.wall.median() - k.mine.wall.median());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(
        stderr,
        "usage: bench_lookup [rounds] [--pause MS] [--vs PROGRAM] [--vs-env NAME=VALUE]...\n");
    return 2;
  }
  const int rounds = options->rounds;
  const Ms pause = options->pause;
  const bool vs = options->other.has_value();
  Setup s;
  if (!s.ready()) {
    std::fprintf(stderr, "the test node or the settings could not be set up\n");
    return 1;
  }
  const Program mine = s.program();
  const Program other = vs ? *options->other : mine;
  Kind floor, usage, existing, creating;
  Phases phases;
  Figure first;
  if (!s.lookup(mine, first, Ms(0))) {  // makes the wallet; not counted
    std::fprintf(stderr, "the first lookup failed\n");
    return 1;
  }
  // Which of the two goes first changes every round, so that neither gains by its place.
  auto both = [&](auto run, Figure& of_mine, Figure& of_other, bool other_first) {
    if (!vs) return run(mine, of_mine);
    return other_first ? run(other, of_other) && run(mine, of_mine)
                       : run(mine, of_mine) && run(other, of_other);
  };
  for (int round = 0; round < rounds; ++round) {
    const bool other_first = round % 2 == 1;
    auto usage_run = [&](const Program& p, Figure& f) { return s.usage_run(p, f); };
    auto existing_run = [&](const Program& p, Figure& f) {
      return s.lookup(p, f, pause, &p == &mine ? &phases : nullptr);
    };
    auto creating_run = [&](const Program& p, Figure& f) {
      fs::remove(s.wallet_file());
      return s.lookup(p, f, pause);
    };
    const bool ok = s.usage_run(s.floor(), floor.mine, true) &&
                    both(usage_run, usage.mine, usage.other, other_first) &&
                    both(existing_run, existing.mine, existing.other, other_first) &&
                    both(creating_run, creating.mine, creating.other, other_first);
    if (!ok) {
      std::fprintf(stderr, "round %d failed\n", round + 1);
      return 1;
    }
  }

  const double f = floor.mine.wall.median(), u = usage.mine.wall.median(),
               e = existing.mine.wall.median(), c = creating.mine.wall.median();
  std::printf("%d rounds, key typed %.0f ms after the prompt, medians (ms, MiB peak memory)\n",
              rounds, pause.count());
  if (vs) {
    std::printf("beside: %s", other.path.c_str());
    for (const auto& setting : other.env) std::printf(" %s", setting.c_str());
    std::printf("\n");
  }
  std::printf("\n%-30s %8s %8s %7s", "", "wall", "cpu", "peak");
  if (vs) std::printf("   %8s %8s %7s   %7s", "beside", "cpu", "peak", "delta");
  std::printf("\n");
  print_kind("floor (print-only program)", floor, false);
  print_kind("usage-only run", usage, vs);
  print_kind("lookup, existing wallet", existing, vs);
  print_kind("lookup, creating the wallet", creating, vs);
  // The pause is the user's, not the program's.
  const double w = pause.count();
  std::printf("\nusage-only %.2fx the floor (target <= 1.6x): %s\n", u / f, verdict(u <= 1.6 * f));
  std::printf("existing wallet: floor + %.2f (target <= + 15): %s\n", e - w - f,
              verdict(e - w <= f + 15));
  std::printf("creating: floor + %.2f (target <= + 35): %s\n", c - w - f, verdict(c - w <= f + 35));

  std::printf("\nphases of a lookup with the existing wallet, seen from outside (medians)\n");
  std::printf("  %-56s %8.2f\n", "start-up: process start to the prompt", phases.start_up.median());
  std::printf("  %-56s %8.2f\n", "prompt to key typed (pause, waiting for echo off)",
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
