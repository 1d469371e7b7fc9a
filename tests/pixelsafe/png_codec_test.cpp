#include "pixelsafe/src/png_codec.hpp"

#include <gtest/gtest.h>

namespace {

using pixelsafe::png_codec::RgbaImage;

bool any_size(std::uint32_t, std::uint32_t) {
  return true;
}

TEST(PngCodec, RoundTripsEveryChannelOfOddSizes) {
  struct Case {
    std::uint32_t width, height;
  };
  const Case cases[] = {{1, 1}, {3, 700}, {350, 350}, {701, 2}};
  for (const auto& c : cases) {
    RgbaImage image(c.width, c.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      image.pixels[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    }
    auto png = pixelsafe::png_codec::encode(image);
    ASSERT_TRUE(png.has_value()) << png.error();
    EXPECT_TRUE(pixelsafe::png_codec::is_png(*png));
    auto back = pixelsafe::png_codec::decode(*png, any_size);
    ASSERT_TRUE(back.has_value()) << c.width << "x" << c.height;
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
    EXPECT_EQ(back->pixels, image.pixels) << c.width << "x" << c.height;
  }
}

// Vertical gradients and repeated rows, as the wallet image has: the writer's matches reach one
// to four rows back, across its blocks, and not at all where a row is wider than the window.
TEST(PngCodec, RoundTripsRepeatingRowsOfEveryWidth) {
  struct Case {
    std::uint32_t width, height;
  };
  const Case cases[] = {{1, 300}, {350, 350}, {2500, 40}, {8191, 6}, {9000, 3}};
  for (const auto& c : cases) {
    RgbaImage image(c.width, c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        std::uint8_t* p = image.pixel(x, y);
        const std::uint32_t band = y / 35, t = y % 35;
        p[0] = static_cast<std::uint8_t>((x * 37 + band * 11) + t * ((x % 7) * 255 / 35));
        p[1] = static_cast<std::uint8_t>(x % 3 == 0 ? 255 - t * 7 : t * 2);
        p[2] = static_cast<std::uint8_t>((x / 5) * 13 + (y % 4 == 0 ? 1 : 0));
        p[3] = 255;
      }
    }
    auto png = pixelsafe::png_codec::encode(image);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto back = pixelsafe::png_codec::decode(*png, any_size);
    ASSERT_TRUE(back.has_value()) << c.width << "x" << c.height;
    EXPECT_EQ(back->pixels, image.pixels) << c.width << "x" << c.height;
    if (c.width == 350) {
      EXPECT_LT(png->size(), image.pixels.size() / 2);
    }
  }
}

// Filtered rows that repeat a row further back whole, as the second half of each gradient of the
// wallet image repeats its first half: taken whole when the row lies within the deflate window,
// and still exact beyond it, across the writer's blocks.
TEST(PngCodec, RoundTripsRowsThatRepeatFurtherBack) {
  struct Case {
    std::uint32_t width, height, period;
  };
  // 350 pixels: 23 rows fit the window. 2000 pixels: 4 rows, so the twins are the near rows.
  const Case cases[] = {{350, 350, 7},  {350, 350, 23}, {350, 350, 24},
                        {350, 200, 40}, {2000, 30, 4},  {2000, 30, 5}};
  std::size_t within = 0, beyond = 0;
  for (const auto& c : cases) {
    RgbaImage image(c.width, c.height);
    // Each row is the row `period` rows above plus a fixed per-column step, so the up-filtered
    // rows repeat with that period; the steps themselves are noise to any nearer row.
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint32_t phase = y % c.period;
        for (std::uint32_t ch = 0; ch < 4; ++ch) {
          std::uint32_t h = x * 2654435761u ^ phase * 0x85ebca6bu ^ ch * 0xc2b2ae35u;
          h = (h ^ h >> 15) * 0x2c1b3c6du;
          const std::uint32_t step = (h ^ h >> 12) >> 28;
          image.pixel(x, y)[ch] =
              y == 0 ? static_cast<std::uint8_t>(x * 7 + ch) : image.pixel(x, y - 1)[ch] + step;
        }
      }
    }
    auto png = pixelsafe::png_codec::encode(image);
    ASSERT_TRUE(png.has_value()) << png.error();
    auto back = pixelsafe::png_codec::decode(*png, any_size);
    ASSERT_TRUE(back.has_value()) << c.width << "x" << c.height << " period " << c.period;
    EXPECT_EQ(back->pixels, image.pixels) << c.width << "x" << c.height << " period " << c.period;
    if (c.width == 350 && c.height == 350) (c.period <= 23 ? within : beyond) = png->size();
  }
  // Whole rows within reach cost a few bytes each; one row further they are coded afresh.
  EXPECT_LT(within * 3, beyond);
}

TEST(PngCodec, ReportsTheEncodersMessage) {
  auto png = pixelsafe::png_codec::encode(RgbaImage(0, 0));
  ASSERT_FALSE(png.has_value());
  EXPECT_NE(png.error(), "");
}

TEST(PngCodec, SizeCheckSeesTheHeaderAndCanRefuse) {
  auto png = pixelsafe::png_codec::encode(RgbaImage(5, 9)).value();
  EXPECT_EQ(pixelsafe::png_codec::decode(
                png, [](std::uint32_t w, std::uint32_t h) { return w == 5 && h == 9; })
                .has_value(),
            true);
  EXPECT_EQ(pixelsafe::png_codec::decode(png, [](std::uint32_t, std::uint32_t) { return false; }),
            std::nullopt);
  EXPECT_EQ(pixelsafe::png_codec::decode({}, any_size), std::nullopt);
}

}  // namespace
