// The image layer of the wallet file: image_to_text on arbitrary text, on arbitrary bytes
// presented as a Base64 image, on wallet images painted from a text and then changed pixel by
// pixel, turned, mirrored or made taller, and on well-formed PNG files built from the input (any
// size, colour type, depth, interlace, scanlines and extra chunks, with valid CRCs and zlib
// streams, possibly cut short), whose decoding must stay within a bounded peak of memory.
//
// Input: a mode byte, then the mode's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "fuzz_support.hpp"
#include "pixelsafe/src/char_mappings/mappings.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/png_codec.hpp"
#include "tests/pixelsafe/png_builder.hpp"

namespace {

namespace images = pixelsafe::encryption::images;
namespace mappings = pixelsafe::char_mappings::maps::mappings;
using pixelsafe::png_codec::RgbaImage;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reads the input front to back; zeros once it runs out.
class Reader {
 public:
  explicit Reader(base::ByteView bytes) : bytes_(bytes) {}
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  base::ByteView rest() const { return bytes_; }

 private:
  base::ByteView bytes_;
};

enum Orientation : std::uint8_t { kUpright, kFlipped, kTurned, kMirrored };

// Pixel (x, y) of the result comes from source(x, y) of the input.
template <class Source>
RgbaImage remap(const RgbaImage& in, std::uint32_t width, std::uint32_t height, Source source) {
  RgbaImage out(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto [from_x, from_y] = source(x, y);
      std::copy_n(in.pixel(from_x, from_y), 4, out.pixel(x, y));
    }
  }
  return out;
}

// The stored forms that the reader's orientations undo.
RgbaImage orient(const RgbaImage& in, Orientation orientation) {
  using Point = std::pair<std::uint32_t, std::uint32_t>;
  const std::uint32_t w = in.width, h = in.height;
  switch (orientation) {
    case kUpright:
      return in;
    case kFlipped:
      return remap(in, w, h, [&](std::uint32_t x, std::uint32_t y) { return Point{x, h - 1 - y}; });
    case kTurned:  // a quarter turn clockwise
      return remap(in, h, w, [&](std::uint32_t x, std::uint32_t y) { return Point{y, h - 1 - x}; });
    case kMirrored:  // across the anti-diagonal
      return remap(in, h, w, [&](std::uint32_t x, std::uint32_t y) {
        return Point{w - 1 - y, h - 1 - x};
      });
  }
  return in;
}

// A 350 x 350 image whose anchor rows show the cells of the text and whose other rows hold one
// colour: what the reader reads of the writer's image, without the writer's cost.
RgbaImage painted(std::string_view text, std::uint8_t fill) {
  std::string framed = std::to_string(text.size());
  framed.insert(0, 4 - framed.size(), '0');
  framed += text;
  std::string cells;
  while (cells.size() < images::CELL_COUNT) {
    cells.append(framed, 0, std::min(framed.size(), images::CELL_COUNT - cells.size()));
  }
  RgbaImage image(images::IMAGE_SIZE, images::IMAGE_SIZE);
  std::fill(image.pixels.begin(), image.pixels.end(), fill);
  for (std::size_t k = 0; k < images::ANCHOR_ROWS.size(); ++k) {
    for (std::uint32_t x = 0; x < images::IMAGE_SIZE; ++x) {
      const auto c = images::anchor_color_for(cells, k, x);
      std::uint8_t* p = image.pixel(x, static_cast<std::uint32_t>(images::ANCHOR_ROWS[k]));
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return image;
}

// 8-bit RGBA PNG in stored deflate blocks, plain or interlaced.
std::string stored_png(const RgbaImage& image, bool interlaced) {
  const png_builder::Header header{image.width, image.height, 8, 6, interlaced};
  base::Bytes raw;
  if (interlaced) {
    raw = png_builder::unfiltered(
        header, [&](std::uint32_t x, std::uint32_t y, int c) { return image.pixel(x, y)[c]; });
  } else {
    for (std::uint32_t y = 0; y < image.height; ++y) {
      raw.push_back(0);
      raw.insert(raw.end(), image.pixel(0, y), image.pixel(0, y) + std::size_t{image.width} * 4);
    }
  }
  return base::base64::encode(png_builder::file(header, {}, png_builder::deflate(raw, 0)));
}

void drawn_image(Reader in) {
  const std::uint8_t shape = in.byte();
  const auto orientation = static_cast<Orientation>(shape & 3);
  const std::uint32_t extra_rows = (shape >> 2) & 0x0F;
  const std::uint8_t edits_byte = in.byte();
  const std::size_t edits = edits_byte % 16;
  // Interlaced images are stored in plain blocks, pixel by pixel, some hundred milliseconds a run
  // under the sanitizers: one drawn image in thirty-two (small interlaced PNGs are built below).
  const bool interlaced = (shape & 0x40) != 0 && (edits_byte & 0xf0) == 0xf0;
  std::string edit_bytes;
  for (std::size_t i = 0; i < edits * 4; ++i) edit_bytes.push_back(static_cast<char>(in.byte()));

  std::string text;
  for (std::uint8_t b : in.rest()) text.push_back(kAlphabet[b % kAlphabet.size()]);
  if (text.size() > images::MAX_TEXT_LENGTH) text.resize(images::MAX_TEXT_LENGTH);

  std::optional<RgbaImage> image = painted(text, shape & 0x80 ? 0 : 0x41);
  if (extra_rows > 0) {
    RgbaImage taller(image->width, image->height + extra_rows);
    std::copy(image->pixels.begin(), image->pixels.end(), taller.pixels.begin());
    image = std::move(taller);
  }
  for (std::size_t i = 0; i < edits; ++i) {
    const auto* e = reinterpret_cast<const std::uint8_t*>(edit_bytes.data()) + 4 * i;
    const std::uint32_t x = (std::uint32_t{e[0]} << 8 | e[1]) % images::IMAGE_SIZE;
    const std::uint32_t y = e[2] < images::ANCHOR_ROWS.size()
                                ? static_cast<std::uint32_t>(images::ANCHOR_ROWS[e[2]])
                                : e[2] % images::IMAGE_SIZE;
    mappings::Color color{e[3], static_cast<std::uint8_t>(e[3] * 7),
                          static_cast<std::uint8_t>(e[3] * 13)};
    if (e[3] < mappings::CHAR_COLOR_TABLE.size()) {
      color = mappings::vivid_color(mappings::CHAR_COLOR_TABLE[e[3]].color);
    }
    std::uint8_t* pixel = image->pixel(x, y);
    pixel[0] = color.r;
    pixel[1] = color.g;
    pixel[2] = color.b;
  }

  // Plain images go through the writer's own encoder, which packs these mostly flat images into
  // a few kilobytes: stored blocks and their Base64 would be most of a run's cost.
  const RgbaImage stored = orient(*image, orientation);
  const auto found = pixelsafe::decryption::images::image_to_text(
      interlaced ? stored_png(stored, true)
                 : base::base64::encode(pixelsafe::png_codec::encode(stored).value()));
  // Only the upright, untouched image has one certain reading: turned forms of very regular
  // images may be read by an earlier orientation.
  if (edits == 0 && orientation == kUpright)
    fuzz::check(found == text, "the drawn text reads back");
}

// Reads and counts rows of images no larger than the image reader takes.
class CountingSink final : public pixelsafe::png_codec::RowSink {
 public:
  bool accept(std::uint32_t width, std::uint32_t height) override {
    width_ = width;
    height_ = height;
    return std::uint64_t{width} * height <= 16 * images::IMAGE_SIZE * images::IMAGE_SIZE;
  }
  bool row(std::uint32_t y, const std::uint8_t* rgba) override {
    fuzz::check(y == rows_, "rows come in order");
    ++rows_;
    sum_ += rgba[0] + rgba[std::size_t{width_} * 4 - 1];  // the whole row is readable
    return true;
  }
  std::uint32_t rows() const { return rows_; }
  std::uint32_t height() const { return height_; }

 private:
  std::uint32_t width_ = 0, height_ = 0, rows_ = 0;
  unsigned sum_ = 0;
};

constexpr std::pair<std::uint8_t, std::uint8_t> kFormats[] = {
    {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
    {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// A well-formed PNG from the input: header, chunks, scanlines, where the stream is cut.
void built_png(Reader in) {
  const std::uint8_t format = in.byte();
  const auto [color, depth] = kFormats[format % std::size(kFormats)];
  const bool interlaced = (format & 0x80) != 0;
  const std::uint8_t shape = in.byte();
  const std::uint32_t a = in.byte(), b = in.byte();
  std::uint32_t width = 1 + a % 64, height = 1 + b % 64;
  // The reader's own sizes cost tens of milliseconds under the sanitizers, so they come up in one
  // input of sixteen; the other layouts are small or claim more than their data.
  switch (shape % 32) {
    case 0:  // the reader's own sizes, taller or wider
      width = 350;
      height = 350 + (a << 8 | b) % 300;
      break;
    case 1:
      height = 350;
      width = 350 + (a << 8 | b) % 300;
      break;
    case 2:  // headers claiming far more than the data
      width = 350;
      height = 999999 - a;
      break;
    case 3:
      width = 1 + (a << 8 | b) * 15;
      height = 1 + (a << 8 | b) * 15;
      break;
    default:
      break;
  }
  const png_builder::Header header{width, height, depth, color, interlaced};
  const std::uint8_t flags = in.byte();
  std::vector<png_builder::Chunk> chunks;
  const auto bytes = [&](std::size_t n) {
    base::Bytes out(n);
    for (auto& x : out) x = in.byte();
    return out;
  };
  if (color == 3 || (flags & 1)) chunks.push_back({"PLTE", bytes(3 * (1 + in.byte() % 256))});
  if (flags & 2) chunks.push_back({"tRNS", bytes(in.byte() % 12)});
  if (flags & 4) chunks.push_back({"gAMA", bytes(4)});
  if (flags & 8) chunks.push_back({"sRGB", bytes(1)});
  if (flags & 16) chunks.push_back({"iCCP", bytes(in.byte() % 32)});
  if (flags & 32) chunks.push_back({"cHRM", bytes(32)});

  // Scanlines from the rest of the input, repeated; filter types 0 to 4. Headers that claim far
  // more than any data get the input as it is.
  const auto source = in.rest();
  base::Bytes raw(source.begin(), source.begin() + std::min<std::size_t>(source.size(), 1 << 16));
  if (shape % 32 != 2 && shape % 32 != 3) {
    raw.assign(png_builder::image_data_size(header), 0);
    for (std::size_t at = 0; !source.empty() && at < raw.size(); at += source.size()) {
      std::memcpy(raw.data() + at, source.data(), std::min(source.size(), raw.size() - at));
    }
    std::size_t at = 0;
    png_builder::for_each_scanline(header, [&](std::uint32_t w) {
      raw[at] %= 5;
      at += png_builder::line_bytes(header, w);
    });
  }
  const auto stream = png_builder::deflate(raw, flags & 64 ? 9 : 1);
  const std::size_t keep =
      flags & 128 ? stream.size() * (source.empty() ? 1 : source[0]) / 256 : stream.size();
  const auto png = png_builder::file(header, chunks, stream, 1 + (a * 97 + b) % 8192, keep);

  CountingSink sink;
  pixelsafe::png_codec::ReadStats stats;
  const auto outcome = pixelsafe::png_codec::read_rows(png, sink, &stats);
  if (outcome == pixelsafe::png_codec::ReadOutcome::complete) {
    fuzz::check(sink.rows() == sink.height(), "a complete read delivers every row");
  }
  // The largest image the reader takes, held whole when interlaced, and libpng's buffers.
  fuzz::check(stats.peak_bytes <= 16u << 20, "decoding stays within 16 MiB");
  (void)pixelsafe::decryption::images::image_to_text(base::base64::encode(png));
}

}  // namespace

// Modes 0 to 2 work on whole 350 x 350 images at some milliseconds a run under the sanitizers;
// every other mode byte builds a PNG, mostly small, so the mix keeps hundreds of runs a second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::bytes_of(data + 1, size - 1);
  switch (data[0] % 16) {
    case 0:
      (void)pixelsafe::decryption::images::image_to_text(base::as_text(rest));
      break;
    case 1:
      (void)pixelsafe::decryption::images::image_to_text(base::base64::encode(rest));
      break;
    case 2:
      drawn_image(Reader(rest));
      break;
    default:
      built_png(Reader(rest));
      break;
  }
  return 0;
}
