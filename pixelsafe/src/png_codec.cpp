#include "pixelsafe/src/png_codec.hpp"

#include <png.h>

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

png_voidp counting_malloc(png_structp png, png_alloc_size_t size) {
  auto* state = static_cast<ReadState*>(png_get_mem_ptr(png));
  auto* block = static_cast<unsigned char*>(std::malloc(size + kAllocationHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  state->hold(static_cast<std::ptrdiff_t>(size));
  return block + kAllocationHeader;
}

void counting_free(png_structp png, png_voidp memory) {
  if (memory == nullptr) return;
  auto* block = static_cast<unsigned char*>(memory) - kAllocationHeader;
  png_alloc_size_t size;
  std::memcpy(&size, block, sizeof size);
  static_cast<ReadState*>(png_get_mem_ptr(png))->hold(-static_cast<std::ptrdiff_t>(size));
  std::free(block);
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
  if (stats != nullptr) stats->peak_bytes = state.peak;
  return outcome;
}

std::optional<RgbaImage> decode(base::ByteView bytes, SizeCheck accept) {
  ImageSink sink(accept);
  if (read_rows(bytes, sink) != ReadOutcome::complete) return std::nullopt;
  return std::move(sink.image);
}

}  // namespace pixelsafe::png_codec
