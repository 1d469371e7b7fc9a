#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/bytes.hpp"

// 8-bit RGBA images in and out of PNG: decoded through libpng's simplified interface, encoded
// through its full one, which lets the row filter and compression level be chosen.
namespace pixelsafe::png_codec {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  common::Bytes pixels;  // rows top to bottom, 4 bytes a pixel, no row padding

  RgbaImage() = default;
  RgbaImage(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), pixels(std::size_t{w} * h * 4) {}
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (std::size_t{y} * width + x) * 4;
  }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return pixels.data() + (std::size_t{y} * width + x) * 4;
  }
};

// True when the bytes start with the PNG signature.
bool is_png(common::ByteView bytes);

// Any PNG, converted to 8-bit RGBA; nothing when it cannot be decoded, when its header's size
// is not accepted (checked before the pixels are allocated), or when the pixels cannot be
// allocated.
using SizeCheck = bool (*)(std::uint32_t width, std::uint32_t height);
std::optional<RgbaImage> decode(common::ByteView bytes, SizeCheck accept);

// Colour type 6, depth 8, not interlaced; the encoder's message on failure.
std::expected<common::Bytes, std::string> encode(const RgbaImage& image);

}  // namespace pixelsafe::png_codec
