#include "pixelsafe/src/encryption/images.hpp"

#include <cmath>
#include <cstdio>

#include "common/base64.hpp"
#include "pixelsafe/src/png_codec.hpp"

namespace pixelsafe::encryption::images {

namespace mappings = char_mappings::maps::mappings;

mappings::Color anchor_color_for(std::string_view cells, std::size_t anchor, std::size_t column) {
  const char c = cells[anchor * IMAGE_SIZE + column];
  for (const auto& entry : mappings::CHAR_COLOR_TABLE) {
    if (entry.character == c) return mappings::vivid_color(entry.color);
  }
  return mappings::UNMAPPED_COLOR;
}

std::uint8_t interpolate_channel(std::uint8_t a, std::uint8_t b, std::uint32_t t, std::uint32_t d) {
  if (d == 0) return a;
  const float f = static_cast<float>(t) / static_cast<float>(d);
  const float fa = a;
  const float fb = b;
  float v = fb - fa;
  v = v * f;
  v = v + fa;
  v = std::round(v);  // halves away from zero
  if (v < 0.0f) v = 0.0f;
  if (v > 255.0f) v = 255.0f;
  return static_cast<std::uint8_t>(v);
}

namespace {
// The length in four decimal digits, then the text, repeated from its start over all cells.
std::string make_cells(std::string_view text) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%04zu", text.size());
  std::string framed(prefix);
  framed += text;
  std::string cells;
  cells.reserve(CELL_COUNT);
  while (cells.size() < CELL_COUNT) {
    cells.append(framed, 0, std::min(framed.size(), CELL_COUNT - cells.size()));
  }
  return cells;
}
}  // namespace

std::optional<std::string> text_to_image(std::string_view text) {
  if (text.size() > MAX_TEXT_LENGTH) return std::nullopt;
  const std::string cells = make_cells(text);

  png_codec::RgbaImage image(IMAGE_SIZE, IMAGE_SIZE);
  for (std::size_t x = 0; x < IMAGE_SIZE; ++x) {
    for (std::size_t k = 0; k + 1 < ANCHOR_ROWS.size(); ++k) {
      const std::size_t y0 = ANCHOR_ROWS[k];
      const std::size_t y1 = ANCHOR_ROWS[k + 1];
      const auto c0 = anchor_color_for(cells, k, x);
      const auto c1 = anchor_color_for(cells, k + 1, x);
      const auto span = static_cast<std::uint32_t>(y1 - y0);
      for (std::size_t y = y0; y <= y1; ++y) {
        const auto t = static_cast<std::uint32_t>(y - y0);
        std::uint8_t* p = image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        p[0] = interpolate_channel(c0.r, c1.r, t, span);
        p[1] = interpolate_channel(c0.g, c1.g, t, span);
        p[2] = interpolate_channel(c0.b, c1.b, t, span);
        p[3] = 255;
      }
    }
  }

  auto png = png_codec::encode(image);
  if (!png) {
    std::fprintf(stderr, "Error encoding image: %s\n", png.error().c_str());
    return std::nullopt;
  }
  return common::base64::encode(*png);
}

}  // namespace pixelsafe::encryption::images
