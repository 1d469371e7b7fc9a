#pragma once
#include <array>
#include <cstdint>

namespace pixelsafe::char_mappings::maps::mappings {

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Color&) const = default;
};

struct CharColor {
  char character;
  Color color;
};

// The 64 Base64 characters and "=", each with its base colour.
extern const std::array<CharColor, 65> CHAR_COLOR_TABLE;

// The colour that cells outside the table are drawn with; never a vivid colour.
inline constexpr Color UNMAPPED_COLOR{199, 199, 199};

// Rounds to the nearest integer, halves away from zero, as std::round does, without a library
// call; exact for every |v| below 2^31.
inline float round_half_away_from_zero(float v) {
  const auto whole = static_cast<float>(static_cast<std::int32_t>(v));  // toward zero
  const float fraction = v - whole;                                     // exact
  // Comparisons rather than branches: the writer rounds every channel of every pixel.
  const float up = static_cast<float>(fraction >= 0.5f);
  const float down = static_cast<float>(fraction <= -0.5f);
  return whole + up - down;
}

// Contrast and saturation boost in exact single-precision steps.
Color vivid_color(Color color);

}  // namespace pixelsafe::char_mappings::maps::mappings
