#include "pixelsafe/src/png_codec.hpp"

#include <png.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace pixelsafe::png_codec {

bool is_png(base::ByteView bytes) {
  constexpr std::size_t kSignature = 8;
  return bytes.size() >= kSignature && png_sig_cmp(bytes.data(), 0, kSignature) == 0;
}

namespace {

struct ReadState {
  base::ByteView bytes;
  std::size_t offset = 0;
  base::Bytes rows;  // one row, or every row of an interlaced image
};

void on_read_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  if (state->bytes.size() - state->offset < length) png_error(png, "unexpected end of data");
  std::memcpy(data, state->bytes.data() + state->offset, length);
  state->offset += length;
}

bool make_rows(ReadState& state, std::size_t size) noexcept {
  try {
    state.rows.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A libpng error longjmps back here, so this frame holds nothing that needs destroying.
ReadOutcome read_with(png_structp png, png_infop info, ReadState& state, RowSink& sink) {
  if (setjmp(png_jmpbuf(png)) != 0) return ReadOutcome::failed;
  png_set_read_fn(png, &state, on_read);
  png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
  // Only the chunks that carry samples are looked at: gamma, chromaticity, colour profiles and
  // sRGB intents change nothing that is read, and text or profile chunks are skipped unread, so
  // nothing is inflated, cached or allocated for them.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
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

struct WriteState {
  base::Bytes out;
  std::string error;  // libpng's message, when it gave up
};

void on_write_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  try {
    state->error = message;
  } catch (const std::bad_alloc&) {
    state->error.clear();  // told as a lack of memory
  }
  png_longjmp(png, 1);
}

void on_write(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  try {
    state->out.insert(state->out.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

// The wallet image is vertical gradients: each row differs from the one above by nearly the same
// steps as the row before did, which the up filter turns into repeats a row apart for deflate.
bool write_with(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height,
                RowSource& rows, WriteState& state) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, &state, on_write, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rows.row(y));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

ReadOutcome read_rows(base::ByteView bytes, RowSink& sink) {
  if (!is_png(bytes)) return ReadOutcome::failed;
  ReadState state;
  state.bytes = bytes;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_read_error, on_warning);
  if (png == nullptr) return ReadOutcome::failed;
  png_infop info = png_create_info_struct(png);
  ReadOutcome outcome = ReadOutcome::failed;
  if (info != nullptr) outcome = read_with(png, info, state, sink);
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  return outcome;
}

std::optional<RgbaImage> decode(base::ByteView bytes, SizeCheck accept) {
  ImageSink sink(accept);
  if (read_rows(bytes, sink) != ReadOutcome::complete) return std::nullopt;
  return std::move(sink.image);
}

std::expected<base::Bytes, base::Error> encode(std::uint32_t width, std::uint32_t height,
                                               RowSource& rows) {
  WriteState state;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_write_error, on_warning);
  if (png == nullptr) return std::unexpected(base::Error("out of memory"));
  png_infop info = png_create_info_struct(png);
  const bool written = info != nullptr && write_with(png, info, width, height, rows, state);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  // libpng names every failure but a lack of memory for its own message.
  if (!written) {
    return std::unexpected(
        base::Error(state.error.empty() ? std::string("out of memory") : std::move(state.error)));
  }
  return std::move(state.out);
}

std::expected<base::Bytes, base::Error> encode(const RgbaImage& image) {
  struct ImageRows final : RowSource {
    const RgbaImage& image;
    explicit ImageRows(const RgbaImage& i) : image(i) {}
    const std::uint8_t* row(std::uint32_t y) override { return image.pixel(0, y); }
  } rows(image);
  return encode(image.width, image.height, rows);
}

}  // namespace pixelsafe::png_codec
