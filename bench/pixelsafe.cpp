// The wallet image cipher's two paths: unlocking a stored image and making a new one.
#include <benchmark/benchmark.h>

#include <string>

#include "base/base64.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/encryption/text.hpp"
#include "pixelsafe/src/png_codec.hpp"
#include "tests/pixelsafe/png_builder.hpp"

namespace {

constexpr std::string_view KEY = "a typed wallet key";

// The 2562 hex digits of a 1281-byte secret key.
const std::string& secret_key_hex() {
  // Built on first call and kept for the process. (i * 7 + 3) % 16 steps through all sixteen
  // digits because 7 and 16 share no factor: i = 0, 1, 2 give '3', 'a', '1', and the pattern
  // repeats every 16 digits.
  static const std::string hex = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 2562; ++i) out.push_back(digits[(i * 7 + 3) % 16]);
    return out;
  }();
  return hex;
}

const std::string& stored_image() {
  // Encrypts the fixed key text with KEY and turns it into the Base64 image once. The result is
  // dereferenced directly, so every benchmark that uses it relies on both steps succeeding.
  static const std::string image = *pixelsafe::encryption::images::text_to_image(
      pixelsafe::encryption::text::encrypt_text(secret_key_hex(), KEY));
  return image;
}

void BM_UnlockBase64(benchmark::State& state) {
  // Times only the Base64 decoding of the shared image; the PNG bytes are discarded.
  for (auto _ : state) benchmark::DoNotOptimize(base::base64::decode(stored_image()));
}
BENCHMARK(BM_UnlockBase64)->Unit(benchmark::kMicrosecond);

void BM_UnlockPngDecode(benchmark::State& state) {
  // Decoded once outside the loop so that the timing covers the PNG decoder alone. The callback
  // returns true for any two values and so refuses nothing.
  const auto png = *base::base64::decode(stored_image());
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

// Hostile stored images: a header claiming 999,999 rows over 62 KB of data; complete all-zero
// images of a million rows (1.8 MB) and of as many as 1 MiB holds; the largest image the reader
// decodes, plain and interlaced.
std::string tall_image(std::uint32_t height, std::size_t data_rows, bool interlaced) {
  // Under PNG's layout, bit depth 8 and colour type 6 give four bytes per pixel, so a 350-pixel
  // row is one filter byte plus 1400 bytes, 1401 in all. With data_rows below height, as with
  // 45000 of 999999, the data ends long before the header's row count.
  const png_builder::Header header{350, height, 8, 6, interlaced};
  return base::base64::encode(
      png_builder::file(header, {}, png_builder::zlib_of_zeros(data_rows * 1401)));
}

void hostile(benchmark::State& state, const std::string& image) {
  // Decoded once only to report the raw PNG size as the file_bytes counter. The loop times the
  // full image_to_text on the Base64 text.
  const auto bytes = base::base64::decode(image);
  state.counters["file_bytes"] = static_cast<double>(bytes->size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(pixelsafe::decryption::images::image_to_text(image));
  }
}

void BM_HostileTallTruncated(benchmark::State& state) {
  static const auto image = tall_image(999999, 45000, false);
  hostile(state, image);
}
BENCHMARK(BM_HostileTallTruncated)->Unit(benchmark::kMicrosecond);

void BM_HostileMillionZeroRows(benchmark::State& state) {
  static const auto image = tall_image(1000000, 1000000, false);
  hostile(state, image);
}
BENCHMARK(BM_HostileMillionZeroRows)->Unit(benchmark::kMicrosecond);

void BM_HostileZeroRowsIn1MiB(benchmark::State& state) {
  static const auto image = tall_image(740000, 740000, false);
  hostile(state, image);
}
BENCHMARK(BM_HostileZeroRowsIn1MiB)->Unit(benchmark::kMicrosecond);

void BM_HostileLargestDecoded(benchmark::State& state) {
  static const auto image = tall_image(5600, 5600, false);
  hostile(state, image);
}
BENCHMARK(BM_HostileLargestDecoded)->Unit(benchmark::kMicrosecond);

void BM_HostileLargestDecodedInterlaced(benchmark::State& state) {
  static const png_builder::Header header{350, 5600, 8, 6, true};
  // Sized by image_data_size because each Adam7 pass has its own filter bytes, so rows times 1401
  // would not give an interlaced image's data length.
  static const auto image = base::base64::encode(png_builder::file(
      header, {}, png_builder::zlib_of_zeros(png_builder::image_data_size(header))));
  hostile(state, image);
}
BENCHMARK(BM_HostileLargestDecodedInterlaced)->Unit(benchmark::kMicrosecond);

void BM_UnlockDecryptText(benchmark::State& state) {
  // Extracted once so the loop times only decrypt_text.
  const auto text = *pixelsafe::decryption::images::image_to_text(stored_image());
  for (auto _ : state)
    benchmark::DoNotOptimize(pixelsafe::decryption::text::decrypt_text(text, KEY));
}
BENCHMARK(BM_UnlockDecryptText)->Unit(benchmark::kMicrosecond);

void BM_UnlockWhole(benchmark::State& state) {
  for (auto _ : state) {
    // Both unlock stages run in each iteration, including the image extraction from the shared
    // Base64 image.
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
  // Encrypted once so the loop times only the image building and encoding.
  const auto text = pixelsafe::encryption::text::encrypt_text(secret_key_hex(), KEY);
  for (auto _ : state) benchmark::DoNotOptimize(pixelsafe::encryption::images::text_to_image(text));
}
BENCHMARK(BM_CreateTextToImage)->Unit(benchmark::kMicrosecond);

const pixelsafe::png_codec::RgbaImage& stored_pixels() {
  // The pixels are decoded once and reused, so BM_CreatePngEncode times the encoding of an already
  // decoded image.
  static const auto pixels = *pixelsafe::png_codec::decode(
      *base::base64::decode(stored_image()), [](std::uint32_t, std::uint32_t) { return true; });
  return pixels;
}

void BM_CreatePngEncode(benchmark::State& state) {
  // One encode outside the timed loop records the output size as the png_bytes counter.
  state.counters["png_bytes"] =
      static_cast<double>(pixelsafe::png_codec::encode(stored_pixels())->size());
  for (auto _ : state) benchmark::DoNotOptimize(pixelsafe::png_codec::encode(stored_pixels()));
}
BENCHMARK(BM_CreatePngEncode)->Unit(benchmark::kMicrosecond);

void BM_CreateWhole(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(pixelsafe::encryption::images::text_to_image(
        pixelsafe::encryption::text::encrypt_text(secret_key_hex(), KEY)));
  }
}
BENCHMARK(BM_CreateWhole)->Unit(benchmark::kMicrosecond);

}  // namespace
