#include "pixelsafe/src/encryption/images.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ranges>

#include "base/base64.hpp"
#include "pixelsafe/src/png_codec.hpp"

namespace pixelsafe::encryption::images {

namespace mappings = char_mappings::maps::mappings;

namespace {
// The vivid colour of every character, looked up once per cell instead of searched for: the
// table's first entry of a character is the one a search finds.
const std::array<mappings::Color, 256>& anchor_colors() {
  static const auto colors = [] {
    std::array<mappings::Color, 256> out;
    out.fill(mappings::UNMAPPED_COLOR);
    std::array<bool, 256> found{};
    for (const auto& entry : mappings::CHAR_COLOR_TABLE) {
      const auto at = static_cast<unsigned char>(entry.character);
      if (found[at]) continue;
      found[at] = true;
      out[at] = mappings::vivid_color(entry.color);
    }
    return out;
  }();
  return colors;
}
}  // namespace

mappings::Color anchor_color_for(std::string_view cells, std::size_t anchor, std::size_t column) {
  return anchor_colors()[static_cast<unsigned char>(cells[anchor * IMAGE_SIZE + column])];
}

namespace {
// The channel at fraction f of the way from a to b; inlined, as the writer blends every channel
// of every pixel.
[[gnu::always_inline]] inline std::uint8_t blend(std::uint8_t a, std::uint8_t b, float f) {
  const float fa = a;
  const float fb = b;
  float v = fb - fa;
  v = v * f;
  v = v + fa;
  v = mappings::round_half_away_from_zero(v);
  return static_cast<std::uint8_t>(std::min(std::max(v, 0.0f), 255.0f));
}
}  // namespace

std::uint8_t interpolate_channel(std::uint8_t a, std::uint8_t b, std::uint32_t t, std::uint32_t d) {
  if (d == 0) return a;
  return blend(a, b, static_cast<float>(t) / static_cast<float>(d));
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

  // t / d of interpolate_channel for every row of every gap, worked out once.
  constexpr std::size_t gaps = ANCHOR_ROWS.size() - 1;
  constexpr std::size_t widest_gap = 35;
  static_assert(std::ranges::all_of(std::views::iota(std::size_t{0}, gaps), [](std::size_t k) {
    return ANCHOR_ROWS[k + 1] - ANCHOR_ROWS[k] <= widest_gap;
  }));
  std::array<std::array<float, widest_gap + 1>, gaps> fractions{};
  for (std::size_t k = 0; k < gaps; ++k) {
    const std::size_t d = ANCHOR_ROWS[k + 1] - ANCHOR_ROWS[k];
    for (std::size_t t = 0; t <= d; ++t) {
      fractions[k][t] = static_cast<float>(t) / static_cast<float>(d);
    }
  }

  std::array<std::array<mappings::Color, IMAGE_SIZE>, ANCHOR_ROWS.size()> anchors;
  for (std::size_t k = 0; k < ANCHOR_ROWS.size(); ++k) {
    for (std::size_t x = 0; x < IMAGE_SIZE; ++x) anchors[k][x] = anchor_color_for(cells, k, x);
  }

  // Each pixel depends only on its column, gap and row, so the rows are made one at a time as
  // the encoder asks for them, and no image is held whole. An anchor row between two gaps is
  // made from the gap below it; the gap above gives it the same colours.
  class Rows final : public png_codec::RowSource {
   public:
    Rows(const decltype(anchors)& anchors, const decltype(fractions)& fractions)
        : anchors_(anchors), fractions_(fractions) {}
    const std::uint8_t* row(std::uint32_t y) override {
      std::size_t k = 0;
      while (k + 1 < gaps && ANCHOR_ROWS[k + 1] <= y) ++k;
      const float f = fractions_[k][y - ANCHOR_ROWS[k]];
      std::uint8_t* p = buffer_.data();
      for (std::size_t x = 0; x < IMAGE_SIZE; ++x, p += 4) {
        const auto& c0 = anchors_[k][x];
        const auto& c1 = anchors_[k + 1][x];
        p[0] = blend(c0.r, c1.r, f);
        p[1] = blend(c0.g, c1.g, f);
        p[2] = blend(c0.b, c1.b, f);
        p[3] = 255;
      }
      return buffer_.data();
    }

   private:
    const decltype(anchors)& anchors_;
    const decltype(fractions)& fractions_;
    std::array<std::uint8_t, IMAGE_SIZE * 4> buffer_{};
  } rows(anchors, fractions);

  auto png = png_codec::encode(IMAGE_SIZE, IMAGE_SIZE, rows);
  if (!png) {
    std::fprintf(stderr, "Error encoding image: %s\n", png.error().message.c_str());
    return std::nullopt;
  }
  return base::base64::encode(*png);
}

}  // namespace pixelsafe::encryption::images
