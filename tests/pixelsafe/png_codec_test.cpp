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
