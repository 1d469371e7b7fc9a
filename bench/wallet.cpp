// Wallet store speed: unlocking an existing wallet file (whole, and phase by phase), and making
// and saving a new one apart from the key generation.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "wallets/create_keys.hpp"
#include "wallets/create_wallet.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/save_wallet.hpp"
#include "wallets/signature.hpp"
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

wallets::SavedWallet new_record() {
  const auto keys = wallets::create_keys::generate_key_pair_bytes();
  return wallets::saved_wallet_for_keys(keys.public_form, keys.secret_key, kWalletKey);
}

// A wallet file made by the store in a fresh folder.
struct StoredWallet {
  BenchDir dir;
  fs::path path = dir.path() / "wallet.json";
  std::string error;

  explicit StoredWallet(platform::runtime::Runtime& rt) {
    auto saved = rt.block_on(new_record().save_the_wallet(path));
    if (!saved) error = saved.error().message;
  }
};

// The whole unlock as the handshake needs it, with a given path: metadata, read, JSON, Base64,
// PNG decode, anchor rows, decryption, and the signing key decoded.
void BM_UnlockExistingWallet(benchmark::State& state) {
  platform::runtime::Runtime rt(2);
  StoredWallet stored(rt);
  if (!stored.error.empty()) return state.SkipWithError(stored.error.c_str());
  for (auto _ : state) {
    auto signer =
        rt.block_on(wallets::obtain_wallet_signer(base::SecretText(kWalletKey), stored.path));
    if (!signer) state.SkipWithError(signer.error().message.c_str());
    benchmark::DoNotOptimize(signer);
  }
}
BENCHMARK(BM_UnlockExistingWallet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's texts alone, without the key decode.
void BM_TryObtainWallet(benchmark::State& state) {
  platform::runtime::Runtime rt(2);
  StoredWallet stored(rt);
  if (!stored.error.empty()) return state.SkipWithError(stored.error.c_str());
  for (auto _ : state) {
    auto wallet =
        rt.block_on(wallets::Wallet::try_obtain_wallet(base::SecretText(kWalletKey), stored.path));
    if (!wallet) state.SkipWithError(wallet.error().message.c_str());
    benchmark::DoNotOptimize(wallet);
  }
}
BENCHMARK(BM_TryObtainWallet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The unlock's phases one by one, to see where its time goes.
void BM_UnlockPhase_BlockingHop(benchmark::State& state) {
  platform::runtime::Runtime rt(2);
  for (auto _ : state) {
    auto hop = [] { return 1; };
    benchmark::DoNotOptimize(rt.block_on(platform::runtime::spawn_blocking(std::move(hop))));
  }
}
BENCHMARK(BM_UnlockPhase_BlockingHop)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UnlockPhase_ReadFile(benchmark::State& state) {
  platform::runtime::Runtime rt(2);
  StoredWallet stored(rt);
  if (!stored.error.empty()) return state.SkipWithError(stored.error.c_str());
  for (auto _ : state) {
    auto text = platform::files::read_regular_file(stored.path.c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_UnlockPhase_ReadFile)->Unit(benchmark::kMicrosecond);

void BM_UnlockPhase_Image(benchmark::State& state) {
  const wallets::SavedWallet record = new_record();
  for (auto _ : state) {
    auto text = pixelsafe::decryption::images::image_to_text(record.private_key);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_UnlockPhase_Image)->Unit(benchmark::kMicrosecond);

void BM_UnlockPhase_Decrypt(benchmark::State& state) {
  const auto encrypted =
      pixelsafe::decryption::images::image_to_text(new_record().private_key).value_or("");
  for (auto _ : state) {
    auto secret = pixelsafe::decryption::text::decrypt_text(encrypted, kWalletKey);
    benchmark::DoNotOptimize(secret);
  }
}
BENCHMARK(BM_UnlockPhase_Decrypt)->Unit(benchmark::kMicrosecond);

void BM_UnlockPhase_KeyDecode(benchmark::State& state) {
  const base::SecretText secret = wallets::create_keys::generate_key_pair().secret_key;
  for (auto _ : state) {
    auto key = wallets::signature::SigningKey::from_hex(secret.view());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_UnlockPhase_KeyDecode)->Unit(benchmark::kMicrosecond);

// Addresses, encryption, image, PNG encode, and the save with its flush to disk.
void BM_CreateWalletWithoutKeyGeneration(benchmark::State& state) {
  BenchDir dir;
  const fs::path path = dir.path() / "wallet.json";
  platform::runtime::Runtime rt(2);
  const auto keys = wallets::create_keys::generate_key_pair_bytes();
  for (auto _ : state) {
    wallets::SavedWallet record =
        wallets::saved_wallet_for_keys(keys.public_form, keys.secret_key, kWalletKey);
    auto saved = rt.block_on(record.save_the_wallet(path));
    if (!saved) state.SkipWithError(saved.error().message.c_str());
    state.PauseTiming();
    if (::unlink(path.c_str()) != 0) state.SkipWithError("the wallet file was not saved");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateWalletWithoutKeyGeneration)->Unit(benchmark::kMillisecond)->UseRealTime();

// The record alone: addresses, encryption, image and PNG encode, without the save.
void BM_NewRecordWithoutKeyGeneration(benchmark::State& state) {
  const auto keys = wallets::create_keys::generate_key_pair_bytes();
  for (auto _ : state) {
    auto record = wallets::saved_wallet_for_keys(keys.public_form, keys.secret_key, kWalletKey);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_NewRecordWithoutKeyGeneration)->Unit(benchmark::kMillisecond);

// The save alone: JSON text, temporary file, flush to disk, link into place.
void BM_SaveWallet(benchmark::State& state) {
  BenchDir dir;
  const fs::path path = dir.path() / "wallet.json";
  platform::runtime::Runtime rt(2);
  const wallets::SavedWallet record = new_record();
  for (auto _ : state) {
    auto saved = rt.block_on(record.save_the_wallet(path));
    if (!saved) state.SkipWithError(saved.error().message.c_str());
    state.PauseTiming();
    if (::unlink(path.c_str()) != 0) state.SkipWithError("the wallet file was not saved");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveWallet)->Unit(benchmark::kMillisecond)->UseRealTime();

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
