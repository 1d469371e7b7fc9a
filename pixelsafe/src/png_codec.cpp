#include "pixelsafe/src/png_codec.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>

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

std::optional<RgbaImage> decode(common::ByteView bytes) {
  png_image image = blank_image();
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out(image.width, image.height);
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::expected<common::Bytes, std::string> encode(const RgbaImage& image) {
  png_image png = blank_image();
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // First pass sizes the buffer, the second fills it.
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(std::move(message));
  }
  common::Bytes out(size);
  if (png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    std::string message = png.message;
    png_image_free(&png);
    return std::unexpected(std::move(message));
  }
  out.resize(size);
  return out;
}

}  // namespace pixelsafe::png_codec
