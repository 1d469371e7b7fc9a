#include "pixelsafe/src/png_codec.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace pixelsafe::png_codec {

bool is_png(common::ByteView bytes) {
  static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P',  'N',  'G',
                                                         '\r', '\n', 0x1a, '\n'};
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

namespace {
png_image blank_image() {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  return image;
}
}  // namespace

std::optional<RgbaImage> decode(common::ByteView bytes, SizeCheck accept) {
  png_image image = blank_image();
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The header alone may claim a million rows of a million pixels. Deflate expands its input by
  // at most 1032 times, so rows that the file's bytes cannot hold, even at one bit a pixel, are
  // refused before anything is allocated for them.
  constexpr std::uint64_t kMaxDeflateRatio = 1032;
  const std::uint64_t smallest_row = 1 + (std::uint64_t{image.width} + 7) / 8;
  const bool fits = std::uint64_t{image.height} * smallest_row <=
                    kMaxDeflateRatio * static_cast<std::uint64_t>(bytes.size());
  if (!fits || !accept(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  try {
    out = RgbaImage(image.width, image.height);
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return std::nullopt;
  }
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

namespace {
struct WriteState {
  common::Bytes* out;
  char message[256];
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}
void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}
void on_flush(png_structp) {}

// An encoder error longjmps back here, so this frame holds nothing that needs destroying.
bool write_png(const RgbaImage& image, png_bytepp rows, WriteState& state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (png == nullptr) {
    std::snprintf(state.message, sizeof state.message, "%s", "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(state.message, sizeof state.message, "%s", "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &state, on_write, on_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The wallet image is made of vertical gradients: the "up" filter leaves small, repeating
  // residuals, and the fastest deflate level then keeps encoding to a few milliseconds.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
}  // namespace

std::expected<common::Bytes, std::string> encode(const RgbaImage& image) {
  common::Bytes out;
  out.reserve(image.pixels.size() / 2);
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // libpng reads the rows and never writes them.
    rows[y] = const_cast<png_bytep>(image.pixel(0, y));
  }
  WriteState state{&out, {}};
  if (!write_png(image, rows.data(), state)) return std::unexpected(std::string(state.message));
  return out;
}

}  // namespace pixelsafe::png_codec
