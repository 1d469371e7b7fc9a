// The wallet image cipher's two paths: unlocking a stored image and making a new one.
#include <benchmark/benchmark.h>

#include <string>

#include "common/base64.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/encryption/text.hpp"
#include "pixelsafe/src/png_codec.hpp"

namespace {

constexpr std::string_view KEY = "a typed wallet key";

// The 2562 hex digits of a 1281-byte secret key.
const std::string& secret_key_hex() {
  static const std::string hex = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 2562; ++i) out.push_back(digits[(i * 7 + 3) % 16]);
    return out;
  }();
  return hex;
}

const std::string& stored_image() {
  static const std::string image = *pixelsafe::encryption::images::text_to_image(
      pixelsafe::encryption::text::encrypt_text(secret_key_hex(), KEY));
  return image;
}

void BM_UnlockBase64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(common::base64::decode(stored_image()));
}
BENCHMARK(BM_UnlockBase64)->Unit(benchmark::kMicrosecond);

void BM_UnlockPngDecode(benchmark::State& state) {
  const auto png = *common::base64::decode(stored_image());
  for (auto _ : state)
    benchmark::DoNotOptimize(
        pixelsafe::png_codec::decode(png, [](std::uint32_t, std::uint32_t) { return true; }));
}
BENCHMARK(BM_UnlockPngDecode)->Unit(benchmark::kMicrosecond);

// Base64, PNG decode and the anchor rows.
void BM_UnlockImageToText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(pixelsafe::decryption::images::image_to_text(stored_image()));
  }
}
BENCHMARK(BM_UnlockImageToText)->Unit(benchmark::kMicrosecond);

void BM_UnlockDecryptText(benchmark::State& state) {
  const auto text = *pixelsafe::decryption::images::image_to_text(stored_image());
  for (auto _ : state)
    benchmark::DoNotOptimize(pixelsafe::decryption::text::decrypt_text(text, KEY));
}
BENCHMARK(BM_UnlockDecryptText)->Unit(benchmark::kMicrosecond);

void BM_UnlockWhole(benchmark::State& state) {
  for (auto _ : state) {
    auto text = pixelsafe::decryption::images::image_to_text(stored_image());
    benchmark::DoNotOptimize(pixelsafe::decryption::text::decrypt_text(*text, KEY));
  }
}
BENCHMARK(BM_UnlockWhole)->Unit(benchmark::kMicrosecond);

void BM_CreateEncryptText(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(pixelsafe::encryption::text::encrypt_text(secret_key_hex(), KEY));
  }
}
BENCHMARK(BM_CreateEncryptText)->Unit(benchmark::kMicrosecond);

// Cells, gradient fill, PNG encode and Base64.
void BM_CreateTextToImage(benchmark::State& state) {
  const auto text = pixelsafe::encryption::text::encrypt_text(secret_key_hex(), KEY);
  for (auto _ : state) benchmark::DoNotOptimize(pixelsafe::encryption::images::text_to_image(text));
}
BENCHMARK(BM_CreateTextToImage)->Unit(benchmark::kMicrosecond);

void BM_CreateWhole(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(pixelsafe::encryption::images::text_to_image(
        pixelsafe::encryption::text::encrypt_text(secret_key_hex(), KEY)));
  }
}
BENCHMARK(BM_CreateWhole)->Unit(benchmark::kMicrosecond);

}  // namespace
