#include "pixelsafe/src/png_codec.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace pixelsafe::png_codec {

bool is_png(base::ByteView bytes) {
  static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P',  'N',  'G',
                                                         '\r', '\n', 0x1a, '\n'};
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

namespace {
// libpng's own allocations go through here, so a read's peak memory is known.
struct ReadState {
  base::ByteView bytes;
  std::size_t offset = 0;
  std::size_t held = 0;
  std::size_t peak = 0;
  base::Bytes rows;  // one row, or every row of an interlaced image
  void hold(std::ptrdiff_t change) {
    held = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(held) + change);
    peak = std::max(peak, held);
  }
};

constexpr std::size_t kAllocationHeader = alignof(std::max_align_t);

void* counted_allocate(ReadState& state, std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kAllocationHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  state.hold(static_cast<std::ptrdiff_t>(size));
  return block + kAllocationHeader;
}

void counted_free(ReadState& state, void* memory) {
  if (memory == nullptr) return;
  auto* block = static_cast<unsigned char*>(memory) - kAllocationHeader;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  state.hold(-static_cast<std::ptrdiff_t>(size));
  std::free(block);
}

png_voidp counting_malloc(png_structp png, png_alloc_size_t size) {
  return counted_allocate(*static_cast<ReadState*>(png_get_mem_ptr(png)), size);
}

void counting_free(png_structp png, png_voidp memory) {
  counted_free(*static_cast<ReadState*>(png_get_mem_ptr(png)), memory);
}

void on_read_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void on_read_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (state->bytes.size() - state->offset < length) png_error(png, "unexpected end of data");
  std::memcpy(data, state->bytes.data() + state->offset, length);
  state->offset += length;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The image data bytes of all IDAT chunks; the walk stops where the chunk layout breaks, which
// libpng then reports.
std::uint64_t image_data_bytes(base::ByteView bytes) {
  std::uint64_t total = 0;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint64_t length = be32(bytes.data() + at);
    if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) total += length;
    if (length > bytes.size() - at - 12) break;
    at += 12 + static_cast<std::size_t>(length);
  }
  return total;
}

// The header alone may claim a million rows of a million pixels. Deflate expands its input by at
// most 1032 times, so an image whose rows the file's image data cannot hold is refused before
// anything is allocated for them.
bool data_can_hold(base::ByteView bytes, std::uint32_t width, std::uint32_t height,
                   int bits_per_pixel, bool interlaced) {
  constexpr std::uint64_t kMaxDeflateRatio = 1032;
  // libpng's size limits keep both sides of the product below a million.
  const std::uint64_t pixel_bytes =
      (std::uint64_t{width} * static_cast<unsigned>(bits_per_pixel) + 7) / 8;
  const std::uint64_t least = interlaced ? (pixel_bytes * height) : (1 + pixel_bytes) * height;
  return least <= kMaxDeflateRatio * image_data_bytes(bytes);
}

bool make_rows(ReadState& state, std::size_t size) noexcept {
  try {
    state.rows.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  state.hold(static_cast<std::ptrdiff_t>(size));
  return true;
}

// A libpng error longjmps back here, so this frame holds nothing that needs destroying.
ReadOutcome read_with(png_structp png, png_infop info, ReadState& state, RowSink& sink) {
  if (setjmp(png_jmpbuf(png)) != 0) return ReadOutcome::failed;
  png_set_read_fn(png, &state, on_read);
  // Only the chunks that carry samples are looked at: gamma, chromaticity, colour profiles and
  // sRGB intents change nothing that is read, and text or profile chunks are not inflated.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
  const int bits_per_pixel = depth * png_get_channels(png, info);
  const bool interlaced = interlace != PNG_INTERLACE_NONE;
  if (!data_can_hold(state.bytes, width, height, bits_per_pixel, interlaced)) {
    return ReadOutcome::failed;
  }
  if (!sink.accept(width, height)) return ReadOutcome::failed;

  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  if (depth == 16) {
    // Sixteen-bit samples count as linear light, eight-bit ones as sRGB, as the decoder always
    // took them; the file's own gamma is never consulted.
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_GAMMA_LINEAR);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_set_scale_16(png);
  }
  if ((color & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((color & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, PNG_INFO_tRNS) == 0) {
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t{width} * 4;
  if (png_get_rowbytes(png, info) != stride) return ReadOutcome::failed;

  // The image is whole once its rows are: the chunks after the image data are not read.
  if (passes == 1) {
    if (!make_rows(state, stride)) return ReadOutcome::failed;
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, state.rows.data(), nullptr);
      if (!sink.row(y, state.rows.data())) return ReadOutcome::stopped;
    }
    return ReadOutcome::complete;
  }
  // Every pass adds pixels to rows all over the image, so an interlaced image is held whole.
  if (!make_rows(state, stride * height)) return ReadOutcome::failed;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y)
      png_read_row(png, state.rows.data() + y * stride, nullptr);
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    if (!sink.row(y, state.rows.data() + y * stride)) return ReadOutcome::stopped;
  }
  return ReadOutcome::complete;
}

// The writer's own kind of file, read without libpng: libpng hands zlib one row of room at a time,
// so the end of every row is inflated on zlib's slow path, and it undoes the row filters a byte at
// a time. Taken only for 8-bit RGBA, not interlaced, with IDAT chunks straight after IHDR, every
// check of theirs right, and an image data stream that ends with the last row and with the last
// of those chunks. Anything else is noticed before a row is handed on, or at the end of the data
// with the last row held back, and the file is then read again from its start through libpng,
// which gives the verdict on every file that this reader does not take.
class DirectReader {
 public:
  explicit DirectReader(ReadState& state) : state_(state) {}
  DirectReader(const DirectReader&) = delete;
  DirectReader& operator=(const DirectReader&) = delete;
  ~DirectReader() {
    if (inflating_) inflateEnd(&zlib_);
  }

  // The outcome, or nothing when the file is left to libpng.
  std::optional<ReadOutcome> read(RowSink& sink) {
    if (!take_header() || !take_chunks()) return std::nullopt;
    if (!data_can_hold(state_.bytes, width_, height_, 32, false)) return ReadOutcome::failed;
    if (!sink.accept(width_, height_)) return ReadOutcome::failed;
    zlib_.zalloc = [](voidpf opaque, uInt items, uInt size) -> voidpf {
      return counted_allocate(*static_cast<ReadState*>(opaque), std::size_t{items} * size);
    };
    zlib_.zfree = [](voidpf opaque, voidpf memory) {
      counted_free(*static_cast<ReadState*>(opaque), memory);
    };
    zlib_.opaque = &state_;
    if (inflateInit(&zlib_) != Z_OK) return std::nullopt;
    inflating_ = true;

    const std::size_t stride = 1 + std::size_t{width_} * 4;
    // Room for rows enough to keep zlib on its fast path, and the row above the first of them.
    const std::size_t batch = std::max<std::size_t>(1, kBatchBytes / stride);
    if (!make_rows(state_, (batch + 1) * stride)) return ReadOutcome::failed;
    std::uint8_t* above = state_.rows.data();
    std::uint8_t* rows = above + stride;
    std::memset(above, 0, stride);
    for (std::uint32_t y = 0; y < height_;) {
      const std::size_t count = std::min<std::size_t>(batch, height_ - y);
      const bool last_batch = y + count == height_;
      if (!inflate_into(rows, count * stride, last_batch)) return std::nullopt;
      for (std::size_t r = 0; r < count; ++r) {
        std::uint8_t* row = rows + r * stride;
        if (!unfilter(row, r == 0 ? above : row - stride, stride)) return std::nullopt;
      }
      // Rows go out once unfiltered, the image's last one only once the stream has ended right.
      for (std::size_t r = 0; r < count; ++r, ++y) {
        if (y + 1 == height_ && !ended_cleanly()) return std::nullopt;
        if (!sink.row(y, rows + r * stride + 1)) return ReadOutcome::stopped;
      }
      std::memcpy(above, rows + (count - 1) * stride, stride);
    }
    return ReadOutcome::complete;
  }

 private:
  static constexpr std::size_t kBatchBytes = 32 * 1024;

  bool chunk_checks(std::size_t at, std::uint32_t length) const {
    const std::uint8_t* type = state_.bytes.data() + at + 4;
    const auto crc = static_cast<std::uint32_t>(crc32(0, type, length + 4));
    return crc == be32(type + 4 + length);
  }

  bool take_header() {
    const base::ByteView bytes = state_.bytes;
    if (bytes.size() < 8 + 25 || be32(bytes.data() + 8) != 13 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0 || !chunk_checks(8, 13)) {
      return false;
    }
    const std::uint8_t* h = bytes.data() + 16;
    width_ = be32(h);
    height_ = be32(h + 4);
    // Depth 8, RGBA, deflate, adaptive filters, not interlaced.
    static constexpr std::uint8_t kPlainRgba[5]{8, 6, 0, 0, 0};
    return width_ != 0 && height_ != 0 && width_ <= PNG_USER_WIDTH_MAX &&
           height_ <= PNG_USER_HEIGHT_MAX && std::memcmp(h + 8, kPlainRgba, 5) == 0;
  }

  // The IDAT chunks that follow IHDR, up to the first other chunk or the end of the file.
  bool take_chunks() {
    const base::ByteView bytes = state_.bytes;
    for (std::size_t at = 33; at + 12 <= bytes.size();) {
      const std::uint32_t length = be32(bytes.data() + at);
      if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) != 0) break;
      if (length > PNG_UINT_31_MAX || length > bytes.size() - at - 12 || !chunk_checks(at, length))
        return false;
      chunks_.push_back({at + 8, length});
      at += 12 + std::size_t{length};
    }
    return !chunks_.empty();
  }

  // Fills size bytes with the stream; at the end of the image, the stream's own end is sought.
  bool inflate_into(std::uint8_t* out, std::size_t size, bool last) {
    zlib_.next_out = out;
    zlib_.avail_out = static_cast<uInt>(size);
    for (;;) {
      while (zlib_.avail_in == 0 && next_chunk_ < chunks_.size()) {
        zlib_.next_in = const_cast<Bytef*>(state_.bytes.data() + chunks_[next_chunk_].offset);
        zlib_.avail_in = chunks_[next_chunk_].length;
        ++next_chunk_;
      }
      const int result = inflate(&zlib_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
        return zlib_.avail_out == 0 && last;
      }
      if (result != Z_OK) return false;
      if (zlib_.avail_out == 0) {
        // The rows are whole. After the last of them the stream's end may still lie in the next
        // chunk: inflating on with no room reaches it, unless more image data follows.
        if (last && zlib_.avail_in == 0 && next_chunk_ < chunks_.size()) continue;
        return true;
      }
      if (zlib_.avail_in == 0 && next_chunk_ == chunks_.size()) return false;
    }
  }

  // The stream ended exactly with the rows and with the last IDAT chunk's data.
  bool ended_cleanly() const {
    return ended_ && zlib_.avail_in == 0 && next_chunk_ == chunks_.size();
  }

  static std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
  }

  // Undoes the row's filter in place; above is the row before, unfiltered (zeros for the first).
  static bool unfilter(std::uint8_t* __restrict row, const std::uint8_t* __restrict above,
                       std::size_t stride) {
    std::uint8_t* __restrict x = row + 1;
    const std::uint8_t* __restrict b = above + 1;
    const std::size_t n = stride - 1;
    switch (row[0]) {
      case 0:
        return true;
      case 1:
        for (std::size_t i = 4; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + x[i - 4]);
        return true;
      case 2:
        for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<std::uint8_t>(x[i] + b[i]);
        return true;
      case 3:
        for (std::size_t i = 0; i < n; ++i) {
          const unsigned left = i >= 4 ? x[i - 4] : 0;
          x[i] = static_cast<std::uint8_t>(x[i] + ((left + b[i]) >> 1));
        }
        return true;
      case 4:
        for (std::size_t i = 0; i < n; ++i) {
          const int left = i >= 4 ? x[i - 4] : 0, corner = i >= 4 ? b[i - 4] : 0;
          x[i] = static_cast<std::uint8_t>(x[i] + paeth(left, b[i], corner));
        }
        return true;
      default:
        return false;
    }
  }

  struct Chunk {
    std::size_t offset;
    std::uint32_t length;
  };
  ReadState& state_;
  std::uint32_t width_ = 0, height_ = 0;
  std::vector<Chunk> chunks_;
  std::size_t next_chunk_ = 0;
  z_stream zlib_{};
  bool inflating_ = false;
  bool ended_ = false;
};

// Fills a whole image.
class ImageSink final : public RowSink {
 public:
  explicit ImageSink(SizeCheck check) : check_(check) {}
  bool accept(std::uint32_t width, std::uint32_t height) override {
    if (!check_(width, height)) return false;
    try {
      image = RgbaImage(width, height);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  bool row(std::uint32_t y, const std::uint8_t* rgba) override {
    std::memcpy(image.pixel(0, y), rgba, std::size_t{image.width} * 4);
    return true;
  }
  RgbaImage image;

 private:
  SizeCheck check_;
};
}  // namespace

ReadOutcome read_rows(base::ByteView bytes, RowSink& sink, ReadStats* stats) {
  if (!is_png(bytes)) return ReadOutcome::failed;
  std::size_t peak = 0;
  {
    ReadState state;
    state.bytes = bytes;
    const auto outcome = DirectReader(state).read(sink);
    peak = state.peak;
    if (outcome) {
      if (stats != nullptr) *stats = {peak, true};
      return *outcome;
    }
  }  // its buffers are gone before libpng starts
  ReadStats libpng_stats;
  const ReadOutcome outcome = read_rows_with_libpng(bytes, sink, &libpng_stats);
  if (stats != nullptr) *stats = {std::max(peak, libpng_stats.peak_bytes), false};
  return outcome;
}

ReadOutcome read_rows_with_libpng(base::ByteView bytes, RowSink& sink, ReadStats* stats) {
  if (!is_png(bytes)) return ReadOutcome::failed;
  ReadState state;
  state.bytes = bytes;
  png_structp png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_read_error, on_read_warning,
                               &state, counting_malloc, counting_free);
  if (png == nullptr) return ReadOutcome::failed;
  png_infop info = png_create_info_struct(png);
  ReadOutcome outcome = ReadOutcome::failed;
  if (info != nullptr) outcome = read_with(png, info, state, sink);
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (stats != nullptr) *stats = {state.peak, false};
  return outcome;
}

std::optional<RgbaImage> decode(base::ByteView bytes, SizeCheck accept) {
  ImageSink sink(accept);
  if (read_rows(bytes, sink) != ReadOutcome::complete) return std::nullopt;
  return std::move(sink.image);
}

}  // namespace pixelsafe::png_codec
