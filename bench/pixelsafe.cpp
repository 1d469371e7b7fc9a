// The wallet image cipher's two paths: unlocking a stored image and making a new one.
#include <benchmark/benchmark.h>
#include <png.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "base/base64.hpp"
#include "pixelsafe/src/char_mappings/mappings.hpp"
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
  for (auto _ : state) benchmark::DoNotOptimize(base::base64::decode(stored_image()));
}
BENCHMARK(BM_UnlockBase64)->Unit(benchmark::kMicrosecond);

void BM_FormerUnlockPngDecode(benchmark::State& state) {
  const auto png = *base::base64::decode(stored_image());
  for (auto _ : state) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png.data(), png.size());
    image.format = PNG_FORMAT_RGBA;
    base::Bytes pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_FormerUnlockPngDecode)->Unit(benchmark::kMicrosecond);

void BM_UnlockPngDecode(benchmark::State& state) {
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

// The former reader's path for a stored image read upright: the whole image through libpng's
// simplified decoder, then the anchor rows looked up in the colour table. Kept here as the
// yardstick for the row-by-row reader.
std::optional<std::string> former_upright_read(std::string_view base64_image) {
  namespace images = pixelsafe::encryption::images;
  namespace mappings = pixelsafe::char_mappings::maps::mappings;
  auto bytes = base::base64::decode(base64_image);
  if (!bytes) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()) == 0)
    return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  base::Bytes pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return std::nullopt;
  std::array<mappings::Color, 65> vivid;
  for (std::size_t i = 0; i < vivid.size(); ++i) {
    vivid[i] = mappings::vivid_color(mappings::CHAR_COLOR_TABLE[i].color);
  }
  std::string cells;
  for (std::size_t y : images::ANCHOR_ROWS) {
    for (std::size_t x = 0; x < images::IMAGE_SIZE; ++x) {
      const auto* p = pixels.data() + (y * image.width + x) * 4;
      const mappings::Color c{p[0], p[1], p[2]};
      std::size_t i = 0;
      while (i < vivid.size() && !(vivid[i] == c)) ++i;
      if (i == vivid.size()) return std::nullopt;
      cells.push_back(mappings::CHAR_COLOR_TABLE[i].character);
    }
  }
  return cells.substr(4, std::stoul(cells.substr(0, 4)));
}

void BM_FormerUnlockImageToText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(former_upright_read(stored_image()));
}
BENCHMARK(BM_FormerUnlockImageToText)->Unit(benchmark::kMicrosecond);

// Hostile stored images: a header claiming 999,999 rows over 62 KB of data; complete all-zero
// images of a million rows (1.8 MB) and of as many as 1 MiB holds; the largest image the reader
// decodes, plain and interlaced.
std::string tall_image(std::uint32_t height, std::size_t data_rows, bool interlaced) {
  const png_builder::Header header{350, height, 8, 6, interlaced};
  return base::base64::encode(
      png_builder::file(header, {}, png_builder::zlib_of_zeros(data_rows * 1401)));
}

void hostile(benchmark::State& state, const std::string& image) {
  const auto bytes = base::base64::decode(image);
  state.counters["file_bytes"] = static_cast<double>(bytes->size());
  struct Keeper final : pixelsafe::png_codec::RowSink {
    bool accept(std::uint32_t w, std::uint32_t h) override {
      return std::uint64_t{w} * h <= 16 * 350 * 350;
    }
    bool row(std::uint32_t, const std::uint8_t*) override { return true; }
  } keeper;
  pixelsafe::png_codec::ReadStats stats;
  (void)pixelsafe::png_codec::read_rows(*bytes, keeper, &stats);
  state.counters["decoder_peak_bytes"] = static_cast<double>(stats.peak_bytes);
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
  static const auto image = base::base64::encode(png_builder::file(
      header, {}, png_builder::zlib_of_zeros(png_builder::image_data_size(header))));
  hostile(state, image);
}
BENCHMARK(BM_HostileLargestDecodedInterlaced)->Unit(benchmark::kMicrosecond);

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

// The former writer: libpng with the up filter and zlib's fastest level. Kept as the yardstick
// for the row-repeat deflater.
base::Bytes former_png_encode(const pixelsafe::png_codec::RgbaImage& image) {
  base::Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* bytes = static_cast<base::Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(image.pixel(0, y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

const pixelsafe::png_codec::RgbaImage& stored_pixels() {
  static const auto pixels = *pixelsafe::png_codec::decode(
      *base::base64::decode(stored_image()), [](std::uint32_t, std::uint32_t) { return true; });
  return pixels;
}

void BM_FormerCreatePngEncode(benchmark::State& state) {
  state.counters["png_bytes"] = static_cast<double>(former_png_encode(stored_pixels()).size());
  for (auto _ : state) benchmark::DoNotOptimize(former_png_encode(stored_pixels()));
}
BENCHMARK(BM_FormerCreatePngEncode)->Unit(benchmark::kMicrosecond);

void BM_CreatePngEncode(benchmark::State& state) {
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
