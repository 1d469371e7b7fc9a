#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/bytes.hpp"

// 8-bit RGBA images in and out of PNG: read row by row through libpng, with the
// stored samples as they are (no gamma, colour-profile or sRGB conversion), and written
// up-filtered by a deflater made for row-to-row repeats.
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

// True when the bytes start with the PNG signature.
bool is_png(base::ByteView bytes);

// Receives the rows of one image, top to bottom, each as width 8-bit RGBA pixels. A read may start
// over once from the top, with accept() again: the image then begins afresh.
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

// What one read cost, for tests and fuzzing.
struct ReadStats {
  std::size_t peak_bytes = 0;  // most memory held at once by the decoder and its row buffers
  bool direct = false;         // read without libpng, which is kept for every other file
};

// Palette, grey, low bit depths and tRNS transparency are expanded to RGBA from the stored
// samples; 16-bit samples are taken as linear light and brought to 8-bit sRGB, whatever the
// file's gamma chunks say. Interlaced images are assembled whole before their rows are handed on.
ReadOutcome read_rows(base::ByteView bytes, RowSink& sink, ReadStats* stats = nullptr);
// The same read through libpng alone, for tests and fuzzing: read_rows agrees with it on every
// file, row for row.
ReadOutcome read_rows_with_libpng(base::ByteView bytes, RowSink& sink, ReadStats* stats = nullptr);

// The whole image, through read_rows.
using SizeCheck = bool (*)(std::uint32_t width, std::uint32_t height);
std::optional<RgbaImage> decode(base::ByteView bytes, SizeCheck accept);

// Hands the encoder the rows of an image one at a time, top to bottom, so that no image needs to
// be held whole: row(y) gives width 8-bit RGBA pixels, which must stay as they are until row
// y + 2 is asked for (the encoder compares each row with the one above).
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual const std::uint8_t* row(std::uint32_t y) = 0;
};

// Colour type 6, depth 8, not interlaced; the encoder's message on failure.
std::expected<base::Bytes, std::string> encode(std::uint32_t width, std::uint32_t height,
                                               RowSource& rows);
// The same for a whole image.
std::expected<base::Bytes, std::string> encode(const RgbaImage& image);

}  // namespace pixelsafe::png_codec
