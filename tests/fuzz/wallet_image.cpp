// The image layer of the wallet file, on what a tampered file controls: the stored text, the PNG
// bytes it carries, the pixels of a wallet image (its anchor colours, its orientation, rows added
// below, interlacing), and well-formed PNG files of any size, colour type, depth, interlace,
// scanlines and extra chunks, with valid CRCs and zlib streams, possibly cut short. Every read
// ends without a fault and within a bounded peak of memory.
//
// Input: a mode byte, then the mode's bytes.
#include <zlib.h>

#include <algorithm>
#include <array>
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

// The sanitizer runtime's allocation hooks, when it is linked in; without it the memory bound is
// left to the process limits.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                              void (*)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));
}

namespace {

namespace images = pixelsafe::encryption::images;
namespace mappings = pixelsafe::char_mappings::maps::mappings;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr auto kSize = static_cast<std::uint32_t>(images::IMAGE_SIZE);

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

// The most heap held at once while it is armed, counted from the allocations made meanwhile.
class HeapPeak {
 public:
  static void install() {
    if (__sanitizer_install_malloc_and_free_hooks != nullptr &&
        __sanitizer_get_allocated_size != nullptr) {
      __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
      available_ = true;
    }
  }
  static void arm() {
    held_ = peak_ = 0;
    armed_ = true;
  }
  // The peak since arm(), or nothing without the hooks.
  static std::optional<std::size_t> disarm() {
    armed_ = false;
    if (!available_) return std::nullopt;
    return static_cast<std::size_t>(peak_);
  }

 private:
  static void on_malloc(const volatile void*, std::size_t size) {
    if (!armed_) return;
    held_ += static_cast<long long>(size);
    peak_ = std::max(peak_, held_);
  }
  static void on_free(const volatile void* p) {
    if (armed_ && p != nullptr) held_ -= static_cast<long long>(__sanitizer_get_allocated_size(p));
  }
  static inline bool available_ = false;
  static inline bool armed_ = false;
  static inline long long held_ = 0;
  static inline long long peak_ = 0;
};

// The largest image the reader takes, held whole when interlaced, and libpng's own buffers.
constexpr std::size_t kDecodeBudget = 16u << 20;

void check_decode_budget() {
  if (const auto peak = HeapPeak::disarm())
    fuzz::check(*peak <= kDecodeBudget, "decoding stays within 16 MiB");
}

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

// What every run shares, made once per process: the colour of every character, the deflaters,
// and buffers of whole images.
struct Fixed {
  std::array<mappings::Color, 256> vivid{};  // by character; grey for none
  base::Bytes raw;                           // scanlines of the image being built
  base::Bytes stored;                        // a whole stored image, for the interlaced passes
  std::string text;                          // a stored text, decoded over in place
  Deflater runs{1, Z_RLE};                   // drawn images are runs of one colour, row after row
  Deflater fast{1, Z_DEFAULT_STRATEGY};
  Deflater best{9, Z_DEFAULT_STRATEGY};

  Fixed() {
    std::string cells(images::CELL_COUNT, '\0');
    for (std::size_t c = 0; c < 256; ++c) cells[c] = static_cast<char>(c);
    for (std::size_t c = 0; c < 256; ++c) vivid[c] = images::anchor_color_for(cells, 0, c);
  }
};

Fixed& fixed() {
  static Fixed f;
  return f;
}

enum Orientation : std::uint8_t { kUpright, kFlipped, kTurned, kMirrored };

// Where pixel (x, y) of the upright w x h image lies in the image as stored, so that the reader's
// orientation of that name turns it back: flipped top to bottom, turned a quarter clockwise, or
// mirrored across the anti-diagonal.
std::pair<std::uint32_t, std::uint32_t> stored_at(Orientation o, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t w, std::uint32_t h) {
  switch (o) {
    case kUpright:
      return {x, y};
    case kFlipped:
      return {x, h - 1 - y};
    case kTurned:
      return {h - 1 - y, x};
    case kMirrored:
      break;
  }
  return {h - 1 - y, w - 1 - x};
}

// The scanlines of a drawn wallet image in fixed().raw, each with filter byte 0, written in place:
// a 350-wide image of one colour with extra rows of nothing below, turned as asked, whose anchor
// rows show the cells of the text, with edits to some pixels.
class DrawnImage {
 public:
  DrawnImage(Orientation o, std::uint32_t extra_rows, std::uint8_t fill)
      : o_(o), h_(kSize + extra_rows) {
    const bool turned = o == kTurned || o == kMirrored;
    stored_w_ = turned ? h_ : kSize;
    stored_h_ = turned ? kSize : h_;
    stride_ = 1 + std::size_t{stored_w_} * 4;
    base::Bytes& raw = fixed().raw;
    raw.resize(stride_ * stored_h_);
    // The added rows are upright rows 350 on; stored, they are rows or columns at one end.
    const std::size_t blank_rows = o == kFlipped ? extra_rows : 0;
    const std::size_t blank_columns = turned ? extra_rows : 0;
    fill_rows(raw.data(), blank_rows, blank_columns, fill);
  }

  void paint(std::uint32_t x, std::uint32_t y, mappings::Color c) {
    const auto [sx, sy] = stored_at(o_, x, y, kSize, h_);
    std::uint8_t* p = fixed().raw.data() + std::size_t{sy} * stride_ + 1 + std::size_t{sx} * 4;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }

  png_builder::Header header(bool interlaced) const {
    return {stored_w_, stored_h_, 8, 6, interlaced};
  }

  // The scanlines as stored interlaced, in place of the plain ones.
  HARNESS_LOOP void interlace() {
    Fixed& f = fixed();
    f.stored.swap(f.raw);
    const auto h = header(true);
    f.raw.resize(png_builder::image_data_size(h));
    std::uint8_t* out = f.raw.data();
    for (const auto& [y0, x0, dy, dx] : png_builder::kPasses) {
      if (h.width <= x0 || h.height <= y0) continue;
      for (std::uint32_t y = y0; y < h.height; y += dy) {
        *out++ = 0;
        for (std::uint32_t x = x0; x < h.width; x += dx, out += 4)
          std::memcpy(out, f.stored.data() + y * stride_ + 1 + std::size_t{x} * 4, 4);
      }
    }
  }

 private:
  HARNESS_LOOP void fill_rows(std::uint8_t* raw, std::size_t blank_rows, std::size_t blank_columns,
                              std::uint8_t fill) const {
    const bool upright = o_ == kUpright;
    for (std::uint32_t y = 0; y < stored_h_; ++y, raw += stride_) {
      raw[0] = 0;
      const bool blank = upright ? y >= kSize : y < blank_rows;
      std::memset(raw + 1, blank ? 0 : fill, stride_ - 1);
      std::memset(raw + 1, 0, blank_columns * 4);
    }
  }

  Orientation o_;
  std::uint32_t h_;
  std::uint32_t stored_w_ = 0, stored_h_ = 0;
  std::size_t stride_ = 0;
};

// The framed text repeated over the cells.
std::string cells_of(std::string_view text) {
  std::string framed = std::to_string(text.size());
  framed.insert(0, 4 - framed.size(), '0');
  framed += text;
  std::string cells;
  while (cells.size() < images::CELL_COUNT)
    cells.append(framed, 0, std::min(framed.size(), images::CELL_COUNT - cells.size()));
  return cells;
}

HARNESS_LOOP void paint_cells(DrawnImage& image, std::string_view cells) {
  const auto& vivid = fixed().vivid;
  for (std::size_t k = 0; k < images::ANCHOR_ROWS.size(); ++k) {
    const auto y = static_cast<std::uint32_t>(images::ANCHOR_ROWS[k]);
    for (std::uint32_t x = 0; x < kSize; ++x)
      image.paint(x, y, vivid[static_cast<unsigned char>(cells[k * kSize + x])]);
  }
}

void drawn_image(Reader in) {
  const std::uint8_t shape = in.byte();
  const auto orientation = static_cast<Orientation>(shape & 3);
  const std::uint32_t extra_rows = (shape >> 2) & 0x0F;
  const std::uint8_t edits_byte = in.byte();
  const std::size_t edits = edits_byte % 16;
  const bool interlaced = (shape & 0x40) != 0 && (edits_byte & 0xf0) == 0xf0;
  base::Bytes edit_bytes(edits * 4);
  for (auto& b : edit_bytes) b = in.byte();

  std::string text;
  for (std::uint8_t b : in.rest()) text.push_back(kAlphabet[b % kAlphabet.size()]);
  if (text.size() > images::MAX_TEXT_LENGTH) text.resize(images::MAX_TEXT_LENGTH);

  DrawnImage image(orientation, extra_rows, shape & 0x80 ? 0 : 0x41);
  paint_cells(image, cells_of(text));
  for (std::size_t i = 0; i < edits; ++i) {
    const std::uint8_t* e = edit_bytes.data() + 4 * i;
    const std::uint32_t x = (std::uint32_t{e[0]} << 8 | e[1]) % kSize;
    const std::uint32_t y = e[2] < images::ANCHOR_ROWS.size()
                                ? static_cast<std::uint32_t>(images::ANCHOR_ROWS[e[2]])
                                : e[2] % kSize;
    mappings::Color color{e[3], static_cast<std::uint8_t>(e[3] * 7),
                          static_cast<std::uint8_t>(e[3] * 13)};
    if (e[3] < mappings::CHAR_COLOR_TABLE.size())
      color = mappings::vivid_color(mappings::CHAR_COLOR_TABLE[e[3]].color);
    image.paint(x, y, color);
  }
  if (interlaced) image.interlace();

  Fixed& f = fixed();
  const auto png = png_builder::file(image.header(interlaced), {}, f.runs(f.raw));
  const auto found = pixelsafe::decryption::images::image_to_text(base::base64::encode(png));
  // Only the upright, untouched image has one certain reading: turned forms of very regular
  // images may be read by an earlier orientation.
  if (edits == 0 && orientation == kUpright)
    fuzz::check(found == text, "the drawn text reads back");
}

// Counts and hashes rows of images no larger than the image reader takes.
class CountingSink final : public pixelsafe::png_codec::RowSink {
 public:
  bool accept(std::uint32_t width, std::uint32_t height) override {
    fuzz::check(width <= pixelsafe::png_codec::MAX_SIDE && height <= pixelsafe::png_codec::MAX_SIDE,
                "no side beyond the longest read");
    width_ = width;
    height_ = height;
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

 private:
  // Eight bytes a load: the sanitizer still checks every byte, at an eighth of the checks.
  HARNESS_LOOP void hash_row(const std::uint8_t* bytes, std::size_t n) {
    std::size_t i = 0;
    for (std::uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, bytes + i, 8);
      hash_ = (hash_ ^ word) * 0x100000001B3u;
    }
    for (; i < n; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100000001B3u;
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
  // The reader's own sizes cost more than small images under the sanitizers, so they come up in
  // one input of sixteen; the other layouts are small or claim more than their data.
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
  Fixed& f = fixed();
  base::Bytes& raw = f.raw;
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
  // The slow level only on small images: on the reader's sizes it costs more than two reads,
  // and how the stream was compressed is left to zlib, out of the reader's own code.
  const bool best = (flags & 64) != 0 && raw.size() <= (1u << 16);
  const auto stream = best ? f.best(raw) : f.fast(raw);
  const std::size_t keep =
      flags & 128 ? stream.size() * (source.empty() ? 1 : source[0]) / 256 : stream.size();
  // Image data chunks of any size, but some sixty-four at most: a chunk a byte costs the reader
  // and the builder far more than it shows.
  const std::size_t idat_size = std::max<std::size_t>(1 + (a * 97 + b) % 8192, keep / 64 + 1);
  const auto png = png_builder::file(header, chunks, stream, idat_size, keep);

  CountingSink sink;
  HeapPeak::arm();
  const auto outcome = pixelsafe::png_codec::read_rows(png, sink);
  check_decode_budget();
  if (outcome == pixelsafe::png_codec::ReadOutcome::complete)
    fuzz::check(sink.rows() == sink.height(), "a complete read delivers every row");
  // The image reader refuses every other size at the header.
  if (width == images::IMAGE_SIZE || height == images::IMAGE_SIZE)
    (void)pixelsafe::decryption::images::image_to_text(base::base64::encode(png));
}

// The stored text, read as the wallet store reads it, over a buffer kept from run to run.
void stored_text(std::string_view text) {
  std::string& copy = fixed().text;
  copy.assign(text);
  HeapPeak::arm();
  (void)pixelsafe::decryption::images::image_to_text_in_place(copy);
  check_decode_budget();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  HeapPeak::install();
  (void)fixed();
  return 0;
}

// Modes 0 to 2 may carry whole 350 x 350 images; every other mode byte builds a PNG, mostly small.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::bytes_of(data + 1, size - 1);
  switch (data[0] % 16) {
    case 0:
      stored_text(base::as_text(rest));
      break;
    case 1:
      stored_text(base::base64::encode(rest));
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
