// The image layer of the wallet file, on what a tampered file controls: the stored text, the PNG
// bytes it carries, the pixels of a wallet image (its anchor colours, its orientation, rows added
// below, interlacing) and the damage to its file (cut short, a byte changed, a chunk put in, the
// data split), and well-formed PNG files of any size, colour type, depth, interlace, scanlines
// and extra chunks, with valid CRCs and zlib streams, possibly cut short. Every read ends without
// a fault and within a bounded peak of memory.
//
// Images of the reader's own size are never made pixel by pixel: their zlib streams are written
// symbol by symbol from what the input says of them (zlib_writer.hpp), so a run costs about what
// reading the image costs.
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
#include <string_view>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "fuzz_support.hpp"
#include "pixelsafe/src/char_mappings/mappings.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/png_codec.hpp"
#include "tests/pixelsafe/png_builder.hpp"
#include "zlib_writer.hpp"

// The sanitizer runtime's shadow and allocation hooks, when it is linked in; without them the
// memory bound is left to the process limits.
extern "C" {
void* __asan_region_is_poisoned(void*, std::size_t) __attribute__((weak));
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
// What those loops call is inlined, and reads plain arrays: an inlined library accessor would
// bring its own coverage call along.
#define HARNESS_INLINE __attribute__((always_inline, no_sanitize_coverage))

// A zlib stream kept from run to run, with its output: a fresh deflater and its output every run
// cost more under the sanitizers than the reading they feed.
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

// The painted pixels of a stored row, by column: a whole row of anchor cells, or a cell of each
// anchor, and the edits.
struct PaintedRow {
  struct Pixel {
    std::uint32_t column;
    mappings::Color color;
  };
  Pixel pixels[images::IMAGE_SIZE + 16];
  std::size_t size = 0;
  bool whole_anchor = false;  // an upright anchor row, as the cells give it
};

// What every run shares, made once per process: the colour of every character, the stream
// writers, and buffers kept from run to run.
struct Fixed {
  mappings::Color vivid[256];            // by character; grey for none
  base::Bytes raw;                       // scanlines of a small built image
  base::Bytes damaged;                   // a stream with a byte changed
  PaintedRow painted[2];                 // of the row being written, and the row above
  std::vector<std::size_t> line_starts;  // of the built image being written
  std::string text;                      // a stored text, decoded over in place
  base::Bytes png;                       // a built file
  std::string base64;                    // of it
  fuzz::ZlibWriter writer;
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

// Base64 of the bytes, in the buffer given. The library's encoder is not what is fuzzed here, and
// built with coverage it slows the whole target by a tenth (1156 against 1314 runs a second,
// medians of three alternating 12 s runs from the seeds).
HARNESS_LOOP std::string_view base64_of(base::ByteView bytes, std::string& out) {
  out.resize((bytes.size() + 2) / 3 * 4);
  const char* digits = kAlphabet.data();
  const std::uint8_t* in = bytes.data();
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    o[0] = digits[v >> 18];
    o[1] = digits[(v >> 12) & 63];
    o[2] = digits[(v >> 6) & 63];
    o[3] = digits[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 2 == bytes.size();
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = digits[v >> 18];
    o[1] = digits[(v >> 12) & 63];
    o[2] = two ? digits[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

// Bytes of scanlines into the stream writer, with their Adler-32.
class Scanlines {
 public:
  explicit Scanlines(fuzz::ZlibWriter& z) : z_(z) { z_.begin(); }
  HARNESS_INLINE void byte(std::uint8_t v) {
    z_.literal(v);
    adler_.byte(v);
  }
  HARNESS_INLINE void pixel(mappings::Color c, std::uint8_t alpha) {
    byte(c.r);
    byte(c.g);
    byte(c.b);
    byte(alpha);
  }
  HARNESS_INLINE void run(std::uint8_t v, std::size_t n) {
    z_.run(v, n);
    adler_.run(v, n);
  }
  // Bytes the stream gives as a copy, counted in as they come; then the copy itself.
  HARNESS_INLINE void counted(mappings::Color c, std::uint8_t alpha) {
    adler_.byte(c.r);
    adler_.byte(c.g);
    adler_.byte(c.b);
    adler_.byte(alpha);
  }
  HARNESS_INLINE void counted_run(std::uint8_t v, std::size_t n) { adler_.run(v, n); }
  HARNESS_INLINE void copy(std::uint32_t distance, std::size_t n) { z_.copy(distance, n); }
  HARNESS_INLINE void literal(std::uint8_t v) { z_.literal(v); }
  base::ByteView finish() { return z_.finish(adler_.value()); }

 private:
  fuzz::ZlibWriter& z_;
  fuzz::Adler32 adler_;
};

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

constexpr std::size_t kAnchors = images::ANCHOR_ROWS.size();

// The anchor rows, and the anchor number of each of the first 350 rows or -1, as plain arrays.
struct AnchorRows {
  std::uint32_t row[kAnchors];
  int of_row[images::IMAGE_SIZE];
};
constexpr AnchorRows kAnchorRows = [] {
  AnchorRows out{};
  for (int& k : out.of_row) k = -1;
  for (std::size_t k = 0; k < kAnchors; ++k) {
    out.row[k] = static_cast<std::uint32_t>(images::ANCHOR_ROWS[k]);
    out.of_row[images::ANCHOR_ROWS[k]] = static_cast<int>(k);
  }
  return out;
}();

// A drawn wallet image, described rather than held: a 350-wide image of one colour with extra
// rows of nothing below, turned as asked, whose anchor rows show the cells of the text, with
// edits to some pixels. Its scanlines, each with filter byte 0, go straight to the stream
// writer as runs of the background and the painted pixels between them: half a megabyte of
// pixels made and deflated every run cost more than reading them.
class DrawnImage {
 public:
  // cells: the framed text, of period characters, repeated.
  DrawnImage(Orientation o, std::uint32_t extra_rows, std::uint8_t fill, std::string_view cells,
             std::size_t period)
      : o_(o),
        extra_(extra_rows),
        h_(kSize + extra_rows),
        fill_(fill),
        cells_(cells.data()),
        period_(std::max<std::size_t>(period, 1)) {
    const bool turned = o == kTurned || o == kMirrored;
    stored_w_ = turned ? h_ : kSize;
    stored_h_ = turned ? kSize : h_;
  }

  // Pixel (x, y < 350) of the upright image painted over; at most 15 of them.
  void edit(std::uint32_t x, std::uint32_t y, mappings::Color c) {
    const auto [sx, sy] = stored_at(o_, x, y, kSize, h_);
    edits_[edit_count_++] = {sx, sy, c};
  }

  png_builder::Header header(bool interlaced) const {
    return {stored_w_, stored_h_, 8, 6, interlaced};
  }

  // Each row is written as copies of the row before where they match, when both have few painted
  // pixels on the same background; otherwise as runs of its background and its pixels.
  HARNESS_LOOP base::ByteView stream(bool interlaced, fuzz::ZlibWriter& writer) const {
    Scanlines out(writer);
    PaintedRow* rows = fixed().painted;
    const auto pass = [&](std::uint32_t y0, std::uint32_t x0, std::uint32_t dy, std::uint32_t dx)
                          HARNESS_INLINE {
                            const PaintedRow* before = nullptr;
                            std::uint32_t before_filled = 0;
                            for (std::uint32_t y = y0; y < stored_h_; y += dy) {
                              PaintedRow& now = rows[y / dy % 2];
                              painted(y, now);
                              before_filled = row(out, now, before, before_filled, y, x0, dx);
                              before = &now;
                            }
                          };
    if (!interlaced) {
      pass(0, 0, 1, 1);
      return out.finish();
    }
    for (const auto& [y0, x0, dy, dx] : png_builder::kPasses) {
      if (stored_w_ <= x0 || stored_h_ <= y0) continue;
      pass(y0, x0, dy, dx);
    }
    return out.finish();
  }

 private:
  struct Edit {
    std::uint32_t x, y;
    mappings::Color color;
  };

  // The painted pixels of stored row y, by column: its anchor cells, then the edits over them.
  HARNESS_LOOP void painted(std::uint32_t y, PaintedRow& out) const {
    const mappings::Color* vivid = fixed().vivid;
    const auto cell = [&](std::size_t anchor, std::size_t column) HARNESS_INLINE {
      return vivid[static_cast<unsigned char>(cells_[anchor * kSize + column])];
    };
    PaintedRow::Pixel* pixels = out.pixels;
    out.size = 0;
    out.whole_anchor = false;
    switch (o_) {
      case kUpright:
      case kFlipped: {
        const std::uint32_t upright_y = o_ == kUpright ? y : h_ - 1 - y;
        if (upright_y >= kSize || kAnchorRows.of_row[upright_y] < 0) break;
        const auto k = static_cast<std::size_t>(kAnchorRows.of_row[upright_y]);
        for (std::uint32_t x = 0; x < kSize; ++x) pixels[x] = {x, cell(k, x)};
        out.size = kSize;
        out.whole_anchor = true;
        break;
      }
      case kTurned:
      case kMirrored: {
        // Anchor row k is stored column h - 1 - ANCHOR_ROWS[k]: the last anchor comes first.
        const std::size_t column = o_ == kTurned ? y : kSize - 1 - y;
        for (std::size_t k = kAnchors; k-- > 0;)
          pixels[out.size++] = {h_ - 1 - kAnchorRows.row[k], cell(k, column)};
        break;
      }
    }
    for (std::size_t i = 0; i < edit_count_; ++i) {
      const Edit& e = edits_[i];
      if (e.y != y) continue;
      out.whole_anchor = false;
      std::size_t at = 0;
      while (at < out.size && pixels[at].column < e.x) ++at;
      if (at < out.size && pixels[at].column == e.x) {
        pixels[at].color = e.color;
        continue;
      }
      for (std::size_t j = out.size++; j > at; --j) pixels[j] = pixels[j - 1];
      pixels[at] = {e.x, e.color};
    }
  }

  // Pixel x of the pass, when nothing is painted on it.
  HARNESS_INLINE mappings::Color background(std::uint32_t x, std::uint32_t first_filled) const {
    const std::uint8_t v = x < first_filled ? 0 : fill_;
    return {v, v, v};
  }
  HARNESS_INLINE std::uint8_t alpha(std::uint32_t x, std::uint32_t first_filled) const {
    return x < first_filled ? 0 : fill_;
  }

  // The first pixel of the pass past row y's blank columns; with nothing to fill, none.
  HARNESS_INLINE std::uint32_t first_filled(std::uint32_t y, std::uint32_t x0,
                                            std::uint32_t dx) const {
    // The added rows are upright rows 350 on; stored, they are rows or columns at one end.
    const bool blank_row = (o_ == kUpright && y >= kSize) || (o_ == kFlipped && y < extra_);
    const std::uint32_t blank_columns = o_ == kTurned || o_ == kMirrored ? extra_ : 0;
    if (blank_row || fill_ == 0) return UINT32_MAX;
    return blank_columns <= x0 ? 0 : (blank_columns - x0 + dx - 1) / dx;
  }

  // Stored row y, or its pixels x0, x0 + dx, ... in an interlaced pass; before is the row above
  // in the pass, if any, with its first filled pixel.
  HARNESS_LOOP std::uint32_t row(Scanlines& out, const PaintedRow& now, const PaintedRow* before,
                                 std::uint32_t before_filled, std::uint32_t y, std::uint32_t x0,
                                 std::uint32_t dx) const {
    const std::uint32_t width = (stored_w_ - x0 + dx - 1) / dx;
    const std::uint32_t filled = first_filled(y, x0, dx);
    if (before != nullptr && before_filled == filled && now.size + before->size <= 64) {
      row_over(out, now, *before, x0, dx, width, filled);
    } else {
      row_runs(out, now, x0, dx, width, filled);
    }
    return filled;
  }

  // The row as copies of the row above, broken by the pixels that differ from it.
  HARNESS_LOOP void row_over(Scanlines& out, const PaintedRow& now, const PaintedRow& before,
                             std::uint32_t x0, std::uint32_t dx, std::uint32_t width,
                             std::uint32_t filled) const {
    const auto stride = static_cast<std::uint32_t>(1 + std::size_t{width} * 4);
    std::size_t pending = 1;  // bytes like those above, not yet written: the filter byte
    out.counted_run(0, 1);
    std::uint32_t next = 0;  // the first pixel of the pass not yet counted
    const auto gap = [&](std::uint32_t to) HARNESS_INLINE {
      const std::uint32_t split = filled < next ? next : filled > to ? to : filled;
      out.counted_run(0, std::size_t{split - next} * 4);
      out.counted_run(fill_, std::size_t{to - split} * 4);
      pending += std::size_t{to - next} * 4;
    };
    const PaintedRow::Pixel* a = now.pixels;
    const PaintedRow::Pixel* b = before.pixels;
    const PaintedRow::Pixel* a_end = a + now.size;
    const PaintedRow::Pixel* b_end = b + before.size;
    const auto on_pass = [&](const PaintedRow::Pixel* p) HARNESS_INLINE {
      return dx == 1 || (p->column >= x0 && (p->column - x0) % dx == 0);
    };
    for (;;) {
      while (a != a_end && !on_pass(a)) ++a;
      while (b != b_end && !on_pass(b)) ++b;
      if (a == a_end && b == b_end) break;
      const std::uint32_t column = a == a_end              ? b->column
                                   : b == b_end            ? a->column
                                   : a->column < b->column ? a->column
                                                           : b->column;
      const std::uint32_t x = dx == 1 ? column : (column - x0) / dx;
      const bool in_now = a != a_end && a->column == column;
      const bool in_before = b != b_end && b->column == column;
      const mappings::Color c = in_now ? a->color : background(x, filled);
      const mappings::Color above = in_before ? b->color : background(x, filled);
      const std::uint8_t c_alpha = in_now ? fill_ : alpha(x, filled);
      const std::uint8_t above_alpha = in_before ? fill_ : alpha(x, filled);
      gap(x);
      if (c.r == above.r && c.g == above.g && c.b == above.b && c_alpha == above_alpha) {
        out.counted(c, c_alpha);
        pending += 4;
      } else {
        copy_pending(out, pending, stride);
        out.pixel(c, c_alpha);
      }
      next = x + 1;
      if (in_now) ++a;
      if (in_before) ++b;
    }
    gap(width);
    copy_pending(out, pending, stride);
  }

  // What is pending of a row like the one above: the filter byte alone is a literal.
  HARNESS_INLINE static void copy_pending(Scanlines& out, std::size_t& pending,
                                          std::uint32_t stride) {
    if (pending == 1) out.literal(0);
    if (pending >= 3) out.copy(stride, pending);
    pending = 0;
  }

  // The row as runs of its background and its painted pixels; an anchor row repeats the framed
  // text, and past the first period (or as many periods as make a long copy) it copies itself.
  HARNESS_LOOP void row_runs(Scanlines& out, const PaintedRow& now, std::uint32_t x0,
                             std::uint32_t dx, std::uint32_t width, std::uint32_t filled) const {
    out.byte(0);
    const PaintedRow::Pixel* pixels = now.pixels;
    const std::size_t repeat = period_ * ((64 + period_ - 1) / period_);
    if (now.whole_anchor && dx == 1 && repeat < kSize) {
      for (std::size_t x = 0; x < repeat; ++x) out.pixel(pixels[x].color, fill_);
      for (std::size_t x = repeat; x < kSize; ++x) out.counted(pixels[x].color, fill_);
      out.copy(static_cast<std::uint32_t>(4 * repeat), 4 * (kSize - repeat));
      return;
    }
    std::uint32_t next = 0;  // in pixels of the pass
    const auto gap = [&](std::uint32_t to) HARNESS_INLINE {
      if (next >= to) return;
      const std::uint32_t split = filled < next ? next : filled > to ? to : filled;
      out.run(0, std::size_t{split - next} * 4);
      out.run(fill_, std::size_t{to - split} * 4);
    };
    for (std::size_t i = 0; i < now.size; ++i) {
      const auto& p = pixels[i];
      if (dx != 1 && (p.column < x0 || (p.column - x0) % dx != 0)) continue;
      const std::uint32_t at = dx == 1 ? p.column : (p.column - x0) / dx;
      gap(at);
      out.pixel(p.color, fill_);
      next = at + 1;
    }
    gap(width);
  }

  Orientation o_;
  std::uint32_t extra_;
  std::uint32_t h_;
  std::uint8_t fill_;
  const char* cells_;  // CELL_COUNT of them
  std::size_t period_;
  std::uint32_t stored_w_ = 0, stored_h_ = 0;
  Edit edits_[16];
  std::size_t edit_count_ = 0;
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

// What a tampered file may do to a drawn image beyond its pixels.
enum Damage : std::uint8_t {
  kNone,
  kCut,         // the stream cut short
  kStreamByte,  // a byte of the stream changed, the chunks' CRCs still right
  kFileByte,    // a byte of the file changed: a length, a type, a CRC, the header
  kChunk,       // a chunk put before the image data
  kSplit,       // the image data in many small chunks
  kDamages,
};

constexpr std::string_view kInsertedTypes[] = {"PLTE", "tRNS", "gAMA", "sRGB",
                                               "iCCP", "cHRM", "bKGD", "tEXt"};

// Input: shape (orientation, added rows, interlacing, fill), edit count, damage and its three
// bytes (then a chunk's data), the edits (column, row, colour), then the text.
void drawn_image(Reader in) {
  const std::uint8_t shape = in.byte();
  const auto orientation = static_cast<Orientation>(shape & 3);
  const std::uint32_t extra_rows = (shape >> 2) & 0x0F;
  const std::uint8_t edits_byte = in.byte();
  const std::size_t edits = edits_byte % 16;
  // Interlaced images are held whole by the reader, and so come up in one input of thirty-two.
  const bool interlaced = (shape & 0x40) != 0 && (edits_byte & 0xf0) == 0xf0;
  const std::uint8_t damage_byte = in.byte();
  const auto damage = static_cast<Damage>(damage_byte % 8 < kDamages ? damage_byte % 8 : kNone);
  const std::uint32_t d1 = in.byte(), d2 = in.byte(), d3 = in.byte();
  std::vector<png_builder::Chunk> chunks;
  if (damage == kChunk) {
    base::Bytes data(d2 % 32);
    for (auto& b : data) b = in.byte();
    chunks.push_back({kInsertedTypes[d1 % std::size(kInsertedTypes)], std::move(data)});
  }
  base::Bytes edit_bytes(edits * 4);
  for (auto& b : edit_bytes) b = in.byte();

  std::string text;
  for (std::uint8_t b : in.rest()) text.push_back(kAlphabet[b % kAlphabet.size()]);
  if (text.size() > images::MAX_TEXT_LENGTH) text.resize(images::MAX_TEXT_LENGTH);
  const std::string cells = cells_of(text);

  DrawnImage image(orientation, extra_rows, shape & 0x80 ? 0 : 0x41, cells, 4 + text.size());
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
    image.edit(x, y, color);
  }

  Fixed& f = fixed();
  base::ByteView stream = image.stream(interlaced, f.writer);
  std::size_t keep = SIZE_MAX, idat_size = 1 << 16;
  if (damage == kCut) keep = stream.size() * d1 / 256;
  // Many chunks, but some sixty-four at most: a chunk a byte costs the reader and the builder far
  // more than it shows.
  if (damage == kSplit) idat_size = std::max<std::size_t>(1 + d1 % 64, stream.size() / 64 + 1);
  if (damage == kStreamByte) {
    f.damaged.assign(stream.begin(), stream.end());
    f.damaged[(d1 << 8 | d2) % f.damaged.size()] ^= static_cast<std::uint8_t>(1 + d3 % 255);
    stream = f.damaged;
  }
  base::Bytes& png = f.png;
  png_builder::file_into(png, image.header(interlaced), chunks, stream, idat_size, keep);
  if (damage == kFileByte) png[8 + (d1 << 8 | d2) % (png.size() - 8)] ^= 1 << (d3 % 8);

  const auto found = pixelsafe::decryption::images::image_to_text(base64_of(png, f.base64));
  // Only the upright, untouched image has one certain reading: turned forms of very regular
  // images may be read by an earlier orientation.
  if (edits == 0 && orientation == kUpright && (damage == kNone || damage == kSplit))
    fuzz::check(found == text, "the drawn text reads back");
}

// The scanlines of a built image in raw: the pattern repeated from the start, each line's filter
// byte taken modulo 5.
void repeated_scanlines(const png_builder::Header& h, base::ByteView pattern, base::Bytes& raw) {
  raw.assign(png_builder::image_data_size(h), 0);
  for (std::size_t at = 0; !pattern.empty() && at < raw.size(); at += pattern.size())
    std::memcpy(raw.data() + at, pattern.data(), std::min(pattern.size(), raw.size() - at));
  std::size_t at = 0;
  png_builder::for_each_scanline(h, [&](std::uint32_t w) {
    raw[at] %= 5;
    at += png_builder::line_bytes(h, w);
  });
}

// The same scanlines of a built image of the reader's own size, as a zlib stream: the pattern
// repeated from the start, each line's filter byte taken modulo 5. They are written as the
// pattern's first periods, then copies of the bytes those periods back, broken by a literal
// wherever a filter byte was changed or was the byte copied; their Adler-32 comes from the
// pattern's sums. Nothing of the image's size is made or scanned.
HARNESS_LOOP base::ByteView periodic_stream(const png_builder::Header& h, base::ByteView pattern) {
  Fixed& f = fixed();
  auto& line_starts = f.line_starts;
  line_starts.resize(2 * std::size_t{h.height} + 8);  // Adam7 has fifteen lines for eight rows
  std::size_t* starts = line_starts.data();
  std::size_t lines = 0, n = 0;
  const auto add_lines = [&](std::uint32_t rows, std::uint32_t width) HARNESS_INLINE {
    const std::size_t bytes = png_builder::line_bytes(h, width);
    for (std::uint32_t r = 0; r < rows; ++r, n += bytes) starts[lines++] = n;
  };
  if (!h.interlaced) {
    add_lines(h.height, h.width);
  } else {
    for (const auto& [y0, x0, dy, dx] : png_builder::kPasses) {
      if (h.width <= x0 || h.height <= y0) continue;
      add_lines((h.height - y0 + dy - 1) / dy, (h.width - x0 + dx - 1) / dx);
    }
  }
  fuzz::ZlibWriter& z = f.writer;
  z.begin();
  const std::size_t period = pattern.size();
  if (period == 0) {
    z.run(0, n);
    fuzz::Adler32 zeros;
    zeros.run(0, n);
    return z.finish(zeros.value());
  }
  const std::uint8_t* p = pattern.data();
  constexpr std::uint64_t kBase = fuzz::Adler32::kBase;
  // Sums of the pattern repeated, then what the filter bytes change.
  const std::size_t full = n / period, rest = n % period;
  std::uint64_t s1 = 0, s2 = 0, r1 = 0, r2 = 0;
  for (std::size_t k = 0; k < period; ++k) {
    if (k == rest) r1 = s1, r2 = s2;
    s1 += p[k];
    s2 += k * p[k];
  }
  const std::uint64_t pairs = full == 0 ? 0 : full * (full - 1) / 2 % kBase;
  std::uint64_t sum = (full % kBase * (s1 % kBase) + r1) % kBase;
  std::uint64_t weighted =
      (period % kBase * (s1 % kBase) % kBase * pairs + full % kBase * (s2 % kBase) +
       full % kBase * (period % kBase) % kBase * (r1 % kBase) + r2 % kBase) %
      kBase;
  for (std::size_t l = 0; l < lines; ++l) {
    const std::uint64_t drop = p[starts[l] % period] - p[starts[l] % period] % 5;
    sum = (sum + kBase - drop) % kBase;
    weighted = (weighted + kBase * kBase - starts[l] % kBase * drop) % kBase;
  }

  std::size_t line = 0;  // the first line start not yet passed
  const auto value = [&](std::size_t i) HARNESS_INLINE {
    while (line < lines && starts[line] < i) ++line;
    const std::uint8_t b = p[i % period];
    return line < lines && starts[line] == i ? static_cast<std::uint8_t>(b % 5) : b;
  };
  // Copies from as many periods back as make some hundreds of bytes: from a few bytes back, the
  // inflater's byte-by-byte copy waits on each byte it has just written.
  const std::size_t distance = period * ((258 + period - 1) / period);
  for (std::size_t i = 0; i < std::min(distance, n); ++i) z.literal(value(i));
  // Past that, a byte differs from the byte that far back only at a line start or that far
  // after one.
  std::size_t behind = 0;  // the first line start whose copy is not yet passed
  for (std::size_t i = distance; i < n;) {
    while (line < lines && starts[line] < i) ++line;
    while (behind < lines && starts[behind] + distance < i) ++behind;
    std::size_t special = n;
    if (line < lines && starts[line] < special) special = starts[line];
    if (behind < lines && starts[behind] + distance < special) special = starts[behind] + distance;
    if (special - i >= 3) {
      z.copy(static_cast<std::uint32_t>(distance), special - i);
    } else {
      for (std::size_t j = i; j < special; ++j) z.literal(p[j % period]);
    }
    if (special < n) z.literal(value(special));
    i = special + 1;
  }
  return z.finish(fuzz::Adler32::of_sums(n, sum, weighted));
}

// Counts rows of images no larger than the image reader takes, and checks each is readable.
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
    readable(rgba, std::size_t{width_} * 4);
    return true;
  }
  std::uint32_t rows() const { return rows_; }
  std::uint32_t height() const { return height_; }

 private:
  // The whole row is readable: the address sanitizer's shadow is asked for the row at once, and
  // the first byte it finds out of bounds is read, for its report. Without it, the ends are read.
  static void readable(const std::uint8_t* bytes, std::size_t n) {
    if (__asan_region_is_poisoned != nullptr) {
      if (void* bad = __asan_region_is_poisoned(const_cast<std::uint8_t*>(bytes), n))
        (void)*static_cast<volatile std::uint8_t*>(bad);
      return;
    }
    (void)*static_cast<const volatile std::uint8_t*>(bytes);
    (void)*static_cast<const volatile std::uint8_t*>(bytes + n - 1);
  }
  std::uint32_t width_ = 0, height_ = 0, rows_ = 0;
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
  // one input of sixteen; the other layouts are small or claim more than their data. Bit 5 of
  // the shape says which reader takes an image of the reader's size.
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
  base::ByteView stream;
  if (shape % 32 == 0 || shape % 32 == 1) {
    stream = periodic_stream(header, pattern);
  } else {
    base::Bytes& raw = f.raw;
    if (shape % 32 != 2 && shape % 32 != 3) {
      repeated_scanlines(header, pattern, raw);
    } else {
      raw.assign(pattern.begin(), pattern.end());
    }
    // How small images are compressed is left to zlib, out of the reader's own code.
    stream = flags & 64 ? f.best(raw) : f.fast(raw);
  }
  const std::size_t keep =
      flags & 128 ? stream.size() * (source.empty() ? 1 : source[0]) / 256 : stream.size();
  // Image data chunks of any size, but some sixty-four at most: a chunk a byte costs the reader
  // and the builder far more than it shows.
  const std::size_t idat_size = std::max<std::size_t>(1 + (a * 97 + b) % 8192, keep / 64 + 1);
  const base::Bytes& png = f.png;
  png_builder::file_into(f.png, header, chunks, stream, idat_size, keep);

  // An image of the reader's own size is read whole by the PNG reader, or by the image reader,
  // as bit 5 of the shape says: each read costs more than all the building.
  const bool whole = shape % 32 == 0 || shape % 32 == 1;
  const bool by_image_reader = whole && (shape & 0x20) != 0;
  if (!by_image_reader) {
    CountingSink sink;
    HeapPeak::arm();
    const auto outcome = pixelsafe::png_codec::read_rows(png, sink);
    check_decode_budget();
    if (outcome == pixelsafe::png_codec::ReadOutcome::complete)
      fuzz::check(sink.rows() == sink.height(), "a complete read delivers every row");
  }
  // The image reader refuses every other size at the header.
  if (by_image_reader ||
      (!whole && (width == images::IMAGE_SIZE || height == images::IMAGE_SIZE))) {
    const auto text = base64_of(png, f.base64);
    HeapPeak::arm();
    (void)pixelsafe::decryption::images::image_to_text(text);
    check_decode_budget();
  }
}

// The stored text, read as the wallet store reads it, over the buffer kept from run to run that
// holds it.
void stored_text(std::string& text) {
  HeapPeak::arm();
  (void)pixelsafe::decryption::images::image_to_text_in_place(text);
  check_decode_budget();
}

// The harness's own writers stand for what they are meant to: its Base64 is the library's, a
// built image's stream inflates to its scanlines, and a drawn image of every orientation,
// interlaced or not, with rows added, reads back, with its edits. The text's framed length does
// not divide the width, and its cells neither start nor end with digits backwards, so that no
// orientation but its own reads it.
void check_writers() {
  base::Bytes pattern(5000);
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  std::string text_buffer;
  for (const std::size_t n : {0, 1, 2, 3, 4, 5, 1000}) {
    const auto part = base::ByteView(pattern).first(n);
    fuzz::check(base64_of(part, text_buffer) == base::base64::encode(part),
                "the harness's Base64 is the library's");
  }
  const png_builder::Header headers[] = {
      {350, 353, 8, 6, false}, {357, 350, 1, 0, true}, {350, 351, 16, 2, true}};
  for (const auto& h : headers) {
    for (const std::size_t period : {0, 1, 7, 1401, 5000}) {
      const auto part = base::ByteView(pattern).first(period);
      base::Bytes raw;
      repeated_scanlines(h, part, raw);
      const auto stream = periodic_stream(h, part);
      base::Bytes inflated(raw.size() + 1);
      uLongf size = static_cast<uLongf>(inflated.size());
      const int result =
          uncompress(inflated.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
      inflated.resize(size);
      fuzz::check(result == Z_OK && inflated == raw, "a repeated pattern's stream inflates to it");
    }
  }
  const std::string text = "WalletImagesAreReadInAnyOrientation";
  const std::string cells = cells_of(text);
  for (const Orientation o : {kUpright, kFlipped, kTurned, kMirrored}) {
    for (const bool interlaced : {false, true}) {
      DrawnImage image(o, 5, 0x41, cells, 4 + text.size());
      const auto read = [&] {
        const auto png = png_builder::file(image.header(interlaced), {},
                                           image.stream(interlaced, fixed().writer));
        return pixelsafe::decryption::images::image_to_text(base64_of(png, fixed().base64));
      };
      fuzz::check(read() == text, "a drawn image of any orientation reads back");
      // The first character's cell painted over, and a pixel off the anchors.
      image.edit(4, 0, fixed().vivid[static_cast<unsigned char>('Z')]);
      image.edit(100, 17, fixed().vivid[static_cast<unsigned char>('Q')]);
      fuzz::check(read() == "Z" + text.substr(1), "an edited drawn image reads its edit");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  HeapPeak::install();
  (void)fixed();
  check_writers();
  return 0;
}

// Modes 0 to 2 may carry whole 350 x 350 images; every other mode byte builds a PNG, mostly small.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::bytes_of(data + 1, size - 1);
  switch (data[0] % 16) {
    case 0:
      fixed().text.assign(base::as_text(rest));
      stored_text(fixed().text);
      break;
    case 1:
      base64_of(rest, fixed().text);
      stored_text(fixed().text);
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
