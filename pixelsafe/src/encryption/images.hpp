#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pixelsafe/src/char_mappings/mappings.hpp"

namespace pixelsafe::encryption::images {

inline constexpr std::size_t IMAGE_SIZE = 350;
inline constexpr std::array<std::size_t, 11> ANCHOR_ROWS{0,   35,  70,  105, 140, 175,
                                                         210, 245, 280, 315, 349};
inline constexpr std::size_t CELL_COUNT = ANCHOR_ROWS.size() * IMAGE_SIZE;
// Four length digits and the text fill the cells at most once.
inline constexpr std::size_t MAX_TEXT_LENGTH = CELL_COUNT - 4;

// Base64 of a 350 x 350 RGBA PNG carrying the text on its anchor rows; nothing when the text is
// longer than MAX_TEXT_LENGTH or the PNG cannot be encoded.
std::optional<std::string> text_to_image(std::string_view text);

// Colour of cell anchor * 350 + column.
char_mappings::maps::mappings::Color anchor_color_for(std::string_view cells, std::size_t anchor,
                                                      std::size_t column);

// a + (b - a) * t / d in single precision, rounded half away from zero; a when d is 0.
std::uint8_t interpolate_channel(std::uint8_t a, std::uint8_t b, std::uint32_t t, std::uint32_t d);

}  // namespace pixelsafe::encryption::images
