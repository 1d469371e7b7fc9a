#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>

#include "base/bytes.hpp"
#include "base/error.hpp"

// 8-bit RGBA images in and out of PNG through libpng: read row by row with the stored samples as
// they are (no gamma, colour-profile or sRGB conversion), written row by row.
namespace pixelsafe::png_codec {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  base::Bytes pixels;  // rows top to bottom, 4 bytes a pixel, no row padding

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

// The longest side read: sixteen wallet images' worth of rows (or columns). libpng refuses a
// larger header before anything is allocated for it.
inline constexpr std::uint32_t MAX_SIDE = 16 * 350;

// True when the bytes start with the PNG signature.
bool is_png(base::ByteView bytes);

// Receives the rows of one image, top to bottom, each as width 8-bit RGBA pixels.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The header's size, before anything is allocated for the rows; false refuses the image.
  virtual bool accept(std::uint32_t width, std::uint32_t height) = 0;
  // Row y; false when no later row is wanted.
  virtual bool row(std::uint32_t y, const std::uint8_t* rgba) = 0;
};

enum class ReadOutcome {
  complete,  // every row delivered; what follows the image data is not read
  stopped,   // the sink wanted no more rows
  failed,    // not a PNG, refused, damaged, or out of memory
};

// Palette, grey, low bit depths and tRNS transparency are expanded to RGBA from the stored
// samples; 16-bit samples are taken as linear light and brought to 8-bit sRGB, whatever the
// file's gamma chunks say. Interlaced images are assembled whole before their rows are handed on.
ReadOutcome read_rows(base::ByteView bytes, RowSink& sink);

// The whole image, through read_rows.
using SizeCheck = bool (*)(std::uint32_t width, std::uint32_t height);
std::optional<RgbaImage> decode(base::ByteView bytes, SizeCheck accept);

// Hands the encoder the rows of an image one at a time, top to bottom, so that no image needs to
// be held whole: row(y) gives width 8-bit RGBA pixels, which stay as they are until the next
// call.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual const std::uint8_t* row(std::uint32_t y) = 0;
};

// Colour type 6, depth 8, not interlaced; on failure the encoder's message.
std::expected<base::Bytes, base::Error> encode(std::uint32_t width, std::uint32_t height,
                                               RowSource& rows);
// The same for a whole image.
std::expected<base::Bytes, base::Error> encode(const RgbaImage& image);

}  // namespace pixelsafe::png_codec
