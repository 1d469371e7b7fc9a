#include "pixelsafe/src/decryption/images.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/png_codec.hpp"

namespace pixelsafe::decryption::images {

namespace {
namespace mappings = char_mappings::maps::mappings;
using encryption::images::ANCHOR_ROWS;
using encryption::images::CELL_COUNT;
using encryption::images::IMAGE_SIZE;

// The vivid colour of every table character, looked up by an open-addressed hash of the colour.
class ColorMap {
 public:
  ColorMap() {
    for (const auto& entry : mappings::CHAR_COLOR_TABLE) {
      const std::uint32_t key = key_of(mappings::vivid_color(entry.color));
      std::size_t at = slot_of(key);
      while (slots_[at].character != 0) at = (at + 1) % slots_.size();
      slots_[at] = {key, entry.character};
    }
  }
  // The character whose vivid colour the pixel shows; 0 for none. Alpha plays no part.
  char character_of(const std::uint8_t* pixel) const {
    const std::uint32_t key =
        pixel[0] | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[2]} << 16;
    for (std::size_t at = slot_of(key);; at = (at + 1) % slots_.size()) {
      if (slots_[at].character == 0) return 0;
      if (slots_[at].key == key) return slots_[at].character;
    }
  }

 private:
  struct Slot {
    std::uint32_t key = 0;
    char character = 0;  // 0: empty
  };
  static std::uint32_t key_of(mappings::Color c) {
    return c.r | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16;
  }
  static std::size_t slot_of(std::uint32_t key) { return (key * 0x9E3779B1u) >> 24; }
  std::array<Slot, 256> slots_{};  // a quarter full, so every probe ends at an empty slot soon
};

const ColorMap& color_map() {
  static const ColorMap map;
  return map;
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

std::optional<std::string> framed_text(std::string_view cells) {
  auto length = parse_length(cells.substr(0, 4));
  if (!length || *length > CELL_COUNT - 4) return std::nullopt;
  return std::string(cells.substr(4, *length));
}

// Anchor number of each of the first IMAGE_SIZE rows, or -1.
constexpr auto ANCHOR_OF_ROW = [] {
  std::array<int, IMAGE_SIZE> out{};
  out.fill(-1);
  for (std::size_t k = 0; k < ANCHOR_ROWS.size(); ++k) out[ANCHOR_ROWS[k]] = static_cast<int>(k);
  return out;
}();

// Images beyond this many pixels give no text: the writer makes 350 x 350, and the rows a tall
// image is read by (its last ones, flipped) would otherwise cost a decode of everything above.
constexpr std::uint64_t MAX_PIXELS = 16 * IMAGE_SIZE * IMAGE_SIZE;

// The orientations, in the order they are tried.
enum Orientation : std::size_t {
  kUpright,        // "h": the stored image
  kFlipped,        // "h2": flipped top to bottom
  kTurned,         // "v": a quarter turn counter-clockwise
  kTurnedFlipped,  // "v2": a quarter turn clockwise, then flipped top to bottom
  kOrientations,
};

// Reads the anchor cells of every wanted orientation straight from the decoded rows, so nothing
// is turned, and keeps no row: each orientation reads eleven rows or eleven columns of the
// stored image. An orientation drops out at its first pixel of no table colour; decoding stops
// once none is left.
class AnchorReader final : public png_codec::RowSink {
 public:
  explicit AnchorReader(bool all_orientations) : all_(all_orientations) {}

  bool accept(std::uint32_t width, std::uint32_t height) override {
    if (std::uint64_t{width} * height > MAX_PIXELS) return false;
    width_ = width;
    height_ = height;
    // Read upright (or flipped), the image needs width 350 and at least 350 rows; turned, the
    // other way round.
    const bool upright = width == IMAGE_SIZE && height >= IMAGE_SIZE;
    const bool turned = height == IMAGE_SIZE && width >= IMAGE_SIZE;
    alive_[kUpright] = upright;
    alive_[kFlipped] = all_ && upright;
    alive_[kTurned] = all_ && turned;
    alive_[kTurnedFlipped] = all_ && turned;
    return any_alive();
  }

  bool row(std::uint32_t y, const std::uint8_t* rgba) override {
    const auto& map = color_map();
    auto read_row = [&](Orientation o, std::uint32_t from_top) {
      if (!alive_[o] || from_top >= IMAGE_SIZE || ANCHOR_OF_ROW[from_top] < 0) return;
      char* cells =
          cells_[o].data() + static_cast<std::size_t>(ANCHOR_OF_ROW[from_top]) * IMAGE_SIZE;
      for (std::size_t x = 0; x < IMAGE_SIZE; ++x) {
        cells[x] = map.character_of(rgba + 4 * x);
        if (cells[x] == 0) {
          alive_[o] = false;
          return;
        }
      }
    };
    read_row(kUpright, y);
    read_row(kFlipped, height_ - 1 - y);
    if (alive_[kTurned] || alive_[kTurnedFlipped]) {
      // Turned either way, anchor row k is column width - 1 - ANCHOR_ROWS[k]: "v" reads it top
      // to bottom, "v2" bottom to top.
      for (std::size_t k = 0; k < ANCHOR_ROWS.size(); ++k) {
        const char c = map.character_of(rgba + 4 * (width_ - 1 - ANCHOR_ROWS[k]));
        if (c == 0) {
          alive_[kTurned] = alive_[kTurnedFlipped] = false;
          break;
        }
        cells_[kTurned][k * IMAGE_SIZE + y] = c;
        cells_[kTurnedFlipped][k * IMAGE_SIZE + (IMAGE_SIZE - 1 - y)] = c;
      }
    }
    return any_alive();
  }

  // The first orientation's text, once every row has been read.
  std::optional<std::string> text() const {
    for (std::size_t o = 0; o < kOrientations; ++o) {
      if (!alive_[o]) continue;
      if (auto found = framed_text(std::string_view(cells_[o].data(), CELL_COUNT))) return found;
    }
    return std::nullopt;
  }

 private:
  bool any_alive() const {
    return std::any_of(alive_.begin(), alive_.end(), [](bool a) { return a; });
  }

  bool all_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::array<bool, kOrientations> alive_{};
  std::array<std::array<char, CELL_COUNT>, kOrientations> cells_{};
};

std::optional<std::string> read_anchors(base::ByteView png, bool all_orientations) {
  // PNG is the one format the writer makes and the one recognised here.
  if (!png_codec::is_png(png)) return std::nullopt;
  AnchorReader reader(all_orientations);
  if (png_codec::read_rows(png, reader) != png_codec::ReadOutcome::complete) return std::nullopt;
  return reader.text();
}

std::optional<std::string> read_anchors(std::string_view base64_image, bool all_orientations) {
  auto bytes = base::base64::decode(base64_image);
  if (!bytes) return std::nullopt;
  return read_anchors(base::ByteView(*bytes), all_orientations);
}
}  // namespace

std::optional<std::string> image_to_text_in_place(std::span<char> base64_image) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(base64_image.data());
  auto size =
      base::base64::decode_into(std::string_view(base64_image.data(), base64_image.size()), bytes);
  if (!size) return std::nullopt;
  return read_anchors(base::ByteView(bytes, *size), true);
}

std::optional<std::string> test_and_return(std::string_view base64_image) {
  return read_anchors(base64_image, false);
}

std::optional<std::string> image_to_text(std::string_view base64_image) {
  // One decode serves all four orientations: the first that carries a text wins.
  return read_anchors(base64_image, true);
}

}  // namespace pixelsafe::decryption::images
