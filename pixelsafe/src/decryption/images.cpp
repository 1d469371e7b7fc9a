#include "pixelsafe/src/decryption/images.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "common/base64.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/png_codec.hpp"

namespace pixelsafe::decryption::images {

namespace {
namespace mappings = char_mappings::maps::mappings;
using encryption::images::ANCHOR_ROWS;
using encryption::images::CELL_COUNT;
using encryption::images::IMAGE_SIZE;
using png_codec::RgbaImage;

struct ColorEntry {
  mappings::Color color;
  char character;
};

// The vivid colour of every table character, built once.
const std::array<ColorEntry, 65>& color_map() {
  static const auto map = [] {
    std::array<ColorEntry, 65> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& entry = mappings::CHAR_COLOR_TABLE[i];
      out[i] = {mappings::vivid_color(entry.color), entry.character};
    }
    return out;
  }();
  return map;
}

std::optional<char> character_of(const std::uint8_t* pixel) {
  const mappings::Color color{pixel[0], pixel[1], pixel[2]};  // alpha plays no part
  for (const auto& entry : color_map()) {
    if (entry.color == color) return entry.character;
  }
  return std::nullopt;
}

// "nnnn" or "+nnn", in decimal.
std::optional<std::size_t> parse_length(std::string_view prefix) {
  if (!prefix.empty() && prefix.front() == '+') prefix.remove_prefix(1);
  std::size_t value = 0;
  for (char c : prefix) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

std::optional<std::string> read_cells(const RgbaImage& image) {
  if (image.width != IMAGE_SIZE || image.height < IMAGE_SIZE) return std::nullopt;
  std::string cells;
  cells.reserve(CELL_COUNT);
  for (std::size_t y : ANCHOR_ROWS) {
    for (std::uint32_t x = 0; x < IMAGE_SIZE; ++x) {
      auto c = character_of(image.pixel(x, static_cast<std::uint32_t>(y)));
      if (!c) return std::nullopt;
      cells.push_back(*c);
    }
  }
  auto length = parse_length(std::string_view(cells).substr(0, 4));
  if (!length || *length > CELL_COUNT - 4) return std::nullopt;
  return cells.substr(4, *length);
}

// Moves pixel (x, y) of the input to place(x, y) of an out_width x out_height image.
template <class Place>
RgbaImage remap(const RgbaImage& in, std::uint32_t out_width, std::uint32_t out_height,
                Place place) {
  RgbaImage out(out_width, out_height);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      const auto [to_x, to_y] = place(x, y);
      std::copy_n(in.pixel(x, y), 4, out.pixel(to_x, to_y));
    }
  }
  return out;
}

using Point = std::pair<std::uint32_t, std::uint32_t>;

RgbaImage flip_vertically(const RgbaImage& in) {
  return remap(in, in.width, in.height, [&](std::uint32_t x, std::uint32_t y) {
    return Point{x, in.height - 1 - y};
  });
}

// A quarter turn counter-clockwise.
RgbaImage turn_counter_clockwise(const RgbaImage& in) {
  return remap(in, in.height, in.width, [&](std::uint32_t x, std::uint32_t y) {
    return Point{y, in.width - 1 - x};
  });
}

// A quarter turn clockwise, then flipped top to bottom.
RgbaImage turn_clockwise_and_flip(const RgbaImage& in) {
  return remap(in, in.height, in.width, [&](std::uint32_t x, std::uint32_t y) {
    return Point{in.height - 1 - y, in.width - 1 - x};
  });
}

// Sizes whose image, read upright or after a flip, could carry a text.
bool upright_size(std::uint32_t width, std::uint32_t height) {
  return width == IMAGE_SIZE && height >= IMAGE_SIZE;
}
// Sizes whose image could carry a text once turned a quarter.
bool turned_size(std::uint32_t width, std::uint32_t height) {
  return upright_size(height, width);
}

struct Orientation {
  RgbaImage (*transform)(const RgbaImage&);
  png_codec::SizeCheck readable;
};

// The stored image turned or flipped, as a new Base64 PNG for test_and_return.
std::optional<std::string> reoriented(std::string_view base64_image, Orientation orientation) {
  auto bytes = common::base64::decode(base64_image);
  if (!bytes) return std::nullopt;
  // Any other size gives no text, so it is not worth allocating for.
  auto image = png_codec::decode(*bytes, orientation.readable);
  if (!image) return std::nullopt;
  try {
    auto png = png_codec::encode(orientation.transform(*image));
    if (!png) return std::nullopt;
    return common::base64::encode(*png);
  } catch (const std::bad_alloc&) {  // a tall image turned may not fit a second time
    return std::nullopt;
  }
}
}  // namespace

std::optional<std::string> test_and_return(std::string_view base64_image) {
  auto bytes = common::base64::decode(base64_image);
  if (!bytes) return std::nullopt;
  // PNG is the one format the writer makes and the one recognised here.
  if (!png_codec::is_png(*bytes)) return std::nullopt;
  auto image = png_codec::decode(*bytes, upright_size);
  if (!image) return std::nullopt;
  return read_cells(*image);
}

std::optional<std::string> image_to_text(std::string_view base64_image) {
  if (auto text = test_and_return(base64_image)) return text;                 // "h"
  constexpr Orientation others[] = {{flip_vertically, upright_size},          // "h2"
                                    {turn_counter_clockwise, turned_size},    // "v"
                                    {turn_clockwise_and_flip, turned_size}};  // "v2"
  for (const auto& orientation : others) {
    // Each from the stored text again.
    auto turned = reoriented(base64_image, orientation);
    if (!turned) continue;
    if (auto text = test_and_return(*turned)) return text;
  }
  return std::nullopt;
}

}  // namespace pixelsafe::decryption::images
