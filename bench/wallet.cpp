// Wallet store speed: unlocking an existing wallet file, and making and saving a new one apart
// from the key generation.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/runtime.hpp"
#include "wallets/create_keys.hpp"
#include "wallets/create_wallet.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/save_wallet.hpp"
#include "wallets/structures.hpp"

namespace {

namespace fs = std::filesystem;

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "bench_wallet_XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const std::string kWalletKey = "benchmark wallet key";

// Read, JSON, Base64, PNG decode, anchor rows, decryption.
void BM_UnlockExistingWallet(benchmark::State& state) {
  BenchDir dir;
  const fs::path path = dir.path() / "wallet.json";
  platform::runtime::Runtime rt(2);
  auto made = rt.block_on(wallets::Wallet::generate_saved_struct(kWalletKey, path));
  if (!made) {
    state.SkipWithError(made.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto wallet = rt.block_on(wallets::Wallet::try_obtain_wallet(kWalletKey, path));
    if (!wallet) state.SkipWithError(wallet.error().message.c_str());
    benchmark::DoNotOptimize(wallet);
  }
}
BENCHMARK(BM_UnlockExistingWallet)->Unit(benchmark::kMillisecond);

// Addresses, encryption, image, PNG encode, and the save with its flush to disk.
void BM_CreateWalletWithoutKeyGeneration(benchmark::State& state) {
  BenchDir dir;
  const fs::path path = dir.path() / "wallet.json";
  platform::runtime::Runtime rt(2);
  const auto keys = wallets::create_keys::generate_key_pair();
  for (auto _ : state) {
    wallets::SavedWallet record = wallets::saved_wallet_for_keys(keys, kWalletKey);
    rt.block_on(record.save_the_wallet(path));
    state.PauseTiming();
    if (::unlink(path.c_str()) != 0) state.SkipWithError("the wallet file was not saved");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateWalletWithoutKeyGeneration)->Unit(benchmark::kMillisecond);

// The save alone: JSON text, temporary file, flush to disk, link into place.
void BM_SaveWallet(benchmark::State& state) {
  BenchDir dir;
  const fs::path path = dir.path() / "wallet.json";
  platform::runtime::Runtime rt(2);
  const wallets::SavedWallet record =
      wallets::saved_wallet_for_keys(wallets::create_keys::generate_key_pair(), kWalletKey);
  for (auto _ : state) {
    rt.block_on(record.save_the_wallet(path));
    state.PauseTiming();
    if (::unlink(path.c_str()) != 0) state.SkipWithError("the wallet file was not saved");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveWallet)->Unit(benchmark::kMillisecond);

// A wallet file's text of the usual size: its image of some 200 KB in Base64.
std::string wallet_text() {
  std::string image;
  for (std::size_t i = 0; image.size() < 200 * 1024; ++i) image.push_back("AZaz09+/"[i % 8]);
  return wallets::saved_wallet_json(
      wallets::SavedWallet{.long_address = "QXTV0b" + std::string(1794, 'a'),
                           .short_address = std::string(40, 'b') + ".qxtv",
                           .vanity_address = std::nullopt,
                           .public_key = "0209" + std::string(1792, 'c'),
                           .private_key = image});
}

// The record reader over a whole wallet file text.
void BM_ReadSavedWalletText(benchmark::State& state) {
  const std::string text = wallet_text();
  for (auto _ : state) {
    auto wallet = wallets::read_saved_wallet(text);
    if (!wallet) state.SkipWithError(wallet.error().message.c_str());
    benchmark::DoNotOptimize(wallet);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSavedWalletText)->Unit(benchmark::kMicrosecond);

// A floor beside it: the same text through a general value-tree parser.
void BM_ParseWalletTextAsValueTree(benchmark::State& state) {
  const std::string text = wallet_text();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseWalletTextAsValueTree)->Unit(benchmark::kMicrosecond);

}  // namespace
