// The image layer of the wallet file: image_to_text on arbitrary text, on arbitrary bytes
// presented as a Base64 image, and on wallet images drawn by the writer and then changed pixel by
// pixel, turned, mirrored or made taller.
//
// Input: a mode byte, then the mode's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base64.hpp"
#include "fuzz_support.hpp"
#include "pixelsafe/src/char_mappings/mappings.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/png_codec.hpp"

namespace {

namespace images = pixelsafe::encryption::images;
namespace mappings = pixelsafe::char_mappings::maps::mappings;
using pixelsafe::png_codec::RgbaImage;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reads the input front to back; zeros once it runs out.
class Reader {
 public:
  explicit Reader(common::ByteView bytes) : bytes_(bytes) {}
  std::uint8_t byte() {
    if (bytes_.empty()) return 0;
    const std::uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  common::ByteView rest() const { return bytes_; }

 private:
  common::ByteView bytes_;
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

void drawn_image(Reader in) {
  const std::uint8_t shape = in.byte();
  const auto orientation = static_cast<Orientation>(shape & 3);
  const std::uint32_t extra_rows = (shape >> 2) & 0x0F;
  const std::size_t edits = in.byte() % 16;
  std::string edit_bytes;
  for (std::size_t i = 0; i < edits * 4; ++i) edit_bytes.push_back(static_cast<char>(in.byte()));

  std::string text;
  for (std::uint8_t b : in.rest()) text.push_back(kAlphabet[b % kAlphabet.size()]);
  if (text.size() > images::MAX_TEXT_LENGTH) text.resize(images::MAX_TEXT_LENGTH);

  const auto drawn = images::text_to_image(text);
  fuzz::check(drawn.has_value(), "the writer draws every short text");
  auto png = common::base64::decode(*drawn);
  fuzz::check(png.has_value(), "the writer's Base64");
  auto image =
      pixelsafe::png_codec::decode(*png, [](std::uint32_t, std::uint32_t) { return true; });
  fuzz::check(image.has_value(), "the writer's PNG decodes");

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

  const auto stored = pixelsafe::png_codec::encode(orient(*image, orientation));
  fuzz::check(stored.has_value(), "PNG encoding");
  const auto found = pixelsafe::decryption::images::image_to_text(common::base64::encode(*stored));
  // Only the upright, untouched image has one certain reading: turned forms of very regular
  // images may be read by an earlier orientation.
  if (edits == 0 && orientation == kUpright)
    fuzz::check(found == text, "the drawn text reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto rest = fuzz::bytes_of(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)pixelsafe::decryption::images::image_to_text(common::as_text(rest));
      break;
    case 1:
      (void)pixelsafe::decryption::images::image_to_text(common::base64::encode(rest));
      break;
    default:
      drawn_image(Reader(rest));
      break;
  }
  return 0;
}
