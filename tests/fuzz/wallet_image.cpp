// The image layer of the wallet file: image_to_text on arbitrary text, on arbitrary bytes
// presented as a Base64 image, on wallet images painted from a text and then changed pixel by
// pixel, turned, mirrored or made taller, and on well-formed PNG files built from the input (any
// size, colour type, depth, interlace, scanlines and extra chunks, with valid CRCs and zlib
// streams, possibly cut short), whose decoding must stay within a bounded peak of memory and
// must read as libpng reads them.
//
// Input: a mode byte, then the mode's bytes.
#include <zlib.h>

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

// The harness's own loops over pixels carry no coverage: their trip counts say nothing about the
// reader, and they would only make the engine keep inputs for the harness's sake.
#define HARNESS_LOOP __attribute__((no_sanitize_coverage))

// A zlib stream kept from run to run, with its output: a fresh deflater and its half-megabyte
// output every run cost more under the sanitizers than the reading they feed.
class Deflater {
 public:
  Deflater(int level, int strategy) { deflateInit2(&z_, level, Z_DEFLATED, 15, 8, strategy); }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  base::ByteView operator()(base::ByteView raw) {
    deflateReset(&z_);
    out_.resize(deflateBound(&z_, static_cast<uLong>(raw.size())));
    z_.next_in = const_cast<Bytef*>(raw.data());
    z_.avail_in = static_cast<uInt>(raw.size());
    z_.next_out = out_.data();
    z_.avail_out = static_cast<uInt>(out_.size());
    deflate(&z_, Z_FINISH);
    return base::ByteView(out_).first(z_.total_out);
  }

 private:
  z_stream z_{};
  base::Bytes out_;
};

// Buffers of whole images, kept from run to run for the same reason.
struct Scratch {
  RgbaImage painted;        // as drawn, before it is turned
  RgbaImage stored;         // as stored, when interlaced
  base::Bytes row;          // one stored row of a turned image
  base::Bytes raw;          // the scanlines
  Deflater runs{1, Z_RLE};  // the drawn images are runs of one colour, row after row
  Deflater fast{1, Z_DEFAULT_STRATEGY};
  Deflater best{9, Z_DEFAULT_STRATEGY};
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void reshape(RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t{width} * height * 4);
}

// A 350 x 350 image whose anchor rows show the cells of the text and whose other rows hold one
// colour, with extra_rows of nothing below: what the reader reads of the writer's image, without
// the writer's cost.
void paint(RgbaImage& image, std::string_view text, std::uint8_t fill, std::uint32_t extra_rows) {
  std::string framed = std::to_string(text.size());
  framed.insert(0, 4 - framed.size(), '0');
  framed += text;
  std::string cells;
  while (cells.size() < images::CELL_COUNT) {
    cells.append(framed, 0, std::min(framed.size(), images::CELL_COUNT - cells.size()));
  }
  constexpr auto kSize = static_cast<std::uint32_t>(images::IMAGE_SIZE);
  reshape(image, kSize, kSize + extra_rows);
  const std::size_t drawn = std::size_t{images::IMAGE_SIZE} * images::IMAGE_SIZE * 4;
  std::memset(image.pixels.data(), fill, drawn);
  std::memset(image.pixels.data() + drawn, 0, image.pixels.size() - drawn);
  for (std::size_t k = 0; k < images::ANCHOR_ROWS.size(); ++k) {
    for (std::uint32_t x = 0; x < images::IMAGE_SIZE; ++x) {
      const auto c = images::anchor_color_for(cells, k, x);
      std::uint8_t* p = image.pixel(x, static_cast<std::uint32_t>(images::ANCHOR_ROWS[k]));
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

// Row y of the image in the stored form that the reader's orientation undoes; the rows of a
// turned image are gathered into row.
HARNESS_LOOP const std::uint8_t* stored_row(const RgbaImage& in, Orientation orientation,
                                            std::uint32_t y, base::Bytes& row) {
  const std::uint32_t w = in.width, h = in.height;
  switch (orientation) {
    case kUpright:
      return in.pixel(0, y);
    case kFlipped:
      return in.pixel(0, h - 1 - y);
    case kTurned:    // a quarter turn clockwise: stored (x, y) is (y, h - 1 - x)
    case kMirrored:  // across the anti-diagonal: stored (x, y) is (w - 1 - y, h - 1 - x)
      break;
  }
  const std::uint32_t column = orientation == kTurned ? y : w - 1 - y;
  row.resize(std::size_t{h} * 4);
  for (std::uint32_t x = 0; x < h; ++x)
    std::memcpy(&row[std::size_t{x} * 4], in.pixel(column, h - 1 - x), 4);
  return row.data();
}

// The unfiltered scanlines of the image stored in the given orientation, into raw.
HARNESS_LOOP void scanlines(const png_builder::Header& header, const RgbaImage& in,
                            Orientation orientation, Scratch& s) {
  const std::size_t row_bytes = std::size_t{header.width} * 4;
  s.raw.resize(png_builder::image_data_size(header));
  std::uint8_t* out = s.raw.data();
  if (!header.interlaced) {
    for (std::uint32_t y = 0; y < header.height; ++y) {
      *out++ = 0;
      std::memcpy(out, stored_row(in, orientation, y, s.row), row_bytes);
      out += row_bytes;
    }
    return;
  }
  // Each pass takes pixels from rows all over the image, so the stored image is made whole.
  reshape(s.stored, header.width, header.height);
  for (std::uint32_t y = 0; y < header.height; ++y)
    std::memcpy(s.stored.pixel(0, y), stored_row(in, orientation, y, s.row), row_bytes);
  for (const auto& [y0, x0, dy, dx] : png_builder::kPasses) {
    if (header.width <= x0 || header.height <= y0) continue;
    for (std::uint32_t y = y0; y < header.height; y += dy) {
      *out++ = 0;
      for (std::uint32_t x = x0; x < header.width; x += dx, out += 4)
        std::memcpy(out, s.stored.pixel(x, y), 4);
    }
  }
}

void drawn_image(Reader in) {
  const std::uint8_t shape = in.byte();
  const auto orientation = static_cast<Orientation>(shape & 3);
  const std::uint32_t extra_rows = (shape >> 2) & 0x0F;
  const std::uint8_t edits_byte = in.byte();
  const std::size_t edits = edits_byte % 16;
  const bool interlaced = (shape & 0x40) != 0 && (edits_byte & 0xf0) == 0xf0;
  std::string edit_bytes;
  for (std::size_t i = 0; i < edits * 4; ++i) edit_bytes.push_back(static_cast<char>(in.byte()));

  std::string text;
  for (std::uint8_t b : in.rest()) text.push_back(kAlphabet[b % kAlphabet.size()]);
  if (text.size() > images::MAX_TEXT_LENGTH) text.resize(images::MAX_TEXT_LENGTH);

  Scratch& s = scratch();
  RgbaImage& image = s.painted;
  paint(image, text, shape & 0x80 ? 0 : 0x41, extra_rows);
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
    std::uint8_t* pixel = image.pixel(x, y);
    pixel[0] = color.r;
    pixel[1] = color.g;
    pixel[2] = color.b;
  }

  const bool turned = orientation == kTurned || orientation == kMirrored;
  const png_builder::Header header{turned ? image.height : image.width,
                                   turned ? image.width : image.height, 8, 6, interlaced};
  scanlines(header, image, orientation, s);
  const auto png = png_builder::file(header, {}, s.runs(s.raw));
  const auto found = pixelsafe::decryption::images::image_to_text(base::base64::encode(png));
  // Only the upright, untouched image has one certain reading: turned forms of very regular
  // images may be read by an earlier orientation.
  if (edits == 0 && orientation == kUpright)
    fuzz::check(found == text, "the drawn text reads back");
}

// Reads, counts and hashes rows of images no larger than the image reader takes. A read that
// starts over starts the count and the hash over.
class CountingSink final : public pixelsafe::png_codec::RowSink {
 public:
  bool accept(std::uint32_t width, std::uint32_t height) override {
    width_ = width;
    height_ = height;
    rows_ = 0;
    hash_ = 0;
    return std::uint64_t{width} * height <= 16 * images::IMAGE_SIZE * images::IMAGE_SIZE;
  }
  bool row(std::uint32_t y, const std::uint8_t* rgba) override {
    fuzz::check(y == rows_, "rows come in order");
    ++rows_;
    hash_row(rgba, std::size_t{width_} * 4);  // the whole row is readable
    return true;
  }
  std::uint32_t rows() const { return rows_; }
  std::uint32_t height() const { return height_; }
  std::uint64_t hash() const { return hash_; }

 private:
  HARNESS_LOOP void hash_row(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001B3u;
  }
  std::uint32_t width_ = 0, height_ = 0, rows_ = 0;
  std::uint64_t hash_ = 0;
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

  // Scanlines from the first 16 KiB of the rest of the input, repeated; filter types 0 to 4.
  // Headers that claim far more than any data get those bytes as they are. A longer pattern
  // would mostly make a larger file, whose Base64 form costs more than its decoding.
  const auto source = in.rest();
  const auto pattern = source.first(std::min<std::size_t>(source.size(), 1 << 14));
  Scratch& s = scratch();
  base::Bytes& raw = s.raw;
  raw.assign(pattern.begin(), pattern.end());
  if (shape % 32 != 2 && shape % 32 != 3) {
    raw.assign(png_builder::image_data_size(header), 0);
    for (std::size_t at = 0; !pattern.empty() && at < raw.size(); at += pattern.size()) {
      std::memcpy(raw.data() + at, pattern.data(), std::min(pattern.size(), raw.size() - at));
    }
    std::size_t at = 0;
    png_builder::for_each_scanline(header, [&](std::uint32_t w) {
      raw[at] %= 5;
      at += png_builder::line_bytes(header, w);
    });
  }
  const auto stream = flags & 64 ? s.best(raw) : s.fast(raw);
  const std::size_t keep =
      flags & 128 ? stream.size() * (source.empty() ? 1 : source[0]) / 256 : stream.size();
  // Image data chunks of any size, but some sixty-four at most: a chunk a byte costs the reader
  // and the builder far more than it shows.
  const std::size_t idat_size = std::max<std::size_t>(1 + (a * 97 + b) % 8192, keep / 64 + 1);
  const auto png = png_builder::file(header, chunks, stream, idat_size, keep);

  CountingSink sink;
  pixelsafe::png_codec::ReadStats stats;
  const auto outcome = pixelsafe::png_codec::read_rows(png, sink, &stats);
  if (outcome == pixelsafe::png_codec::ReadOutcome::complete) {
    fuzz::check(sink.rows() == sink.height(), "a complete read delivers every row");
  }
  // Files read without libpng read as libpng reads them.
  CountingSink through_libpng;
  fuzz::check(pixelsafe::png_codec::read_rows_with_libpng(png, through_libpng) == outcome,
              "the same outcome as through libpng");
  if (outcome != pixelsafe::png_codec::ReadOutcome::failed) {
    fuzz::check(through_libpng.rows() == sink.rows() && through_libpng.hash() == sink.hash(),
                "the same rows as through libpng");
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
