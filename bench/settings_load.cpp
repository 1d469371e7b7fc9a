// Settings::load runs several times in every peer attempt; a typical file must load in well
// under 50 microseconds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/settings.hpp"

namespace {

// Covers each form the loader reads: a leading ; comment, home-relative paths, a bare host,
// host:port, a bracketed IPv6 address with a port, and a bare IPv4 address.
constexpr const char* kTypical = R"(; korvane node settings
[Settings]
LOG_LEVEL = info
PUBLIC_IP = 203.0.113.5
LISTEN_IP = 0.0.0.0
RPC_PORT = 8545
TESTNET_RPC_PORT = 18545
OUTGOING_CONNECTIONS = 8
INCOMING_CONNECTIONS = 16
THREADS = 4

[Paths]
BLOCK_PATH = ~/.korvane/blocks
TORRENT_PATH = ~/.korvane/torrents
DB_PATH = ~/.korvane/db
WALLET_PATH = ~/.korvane/wallets
WALLET_NAME = wallet.json
BALANCE_SHEET = ~/.korvane/balance
LOG_PATH = logs

[Piggyback]
PIGGYBACK_1 = seed1.example.net
PIGGYBACK_2 = seed2.example.net:18545
PIGGYBACK_3 = [2001:db8::10]:18545
PIGGYBACK_4 = 198.51.100.20

[Postgres-Testnet]
host = 127.0.0.1
port = 5432
user = korvane
password = change-me
dbname = korvane_testnet
)";

void BM_SettingsLoad(benchmark::State& state) {
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is passed through data() as a
  // writable buffer.
  std::string dir = (std::filesystem::temp_directory_path() / "korvane_bench_XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string path = dir + "/settings.ini";
  // The file is written once before the loop, so each iteration times Settings::load reading and
  // parsing it.
  std::ofstream(path) << kTypical;
  const std::vector<std::string> args{"--config", path};
  for (auto _ : state) {
    auto settings = config::Settings::load(args);
    if (!settings) {
      state.SkipWithError(settings.error().message.c_str());
      // Breaking out after the skip still reaches the removal of the folder below.
      break;
    }
    benchmark::DoNotOptimize(settings);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
