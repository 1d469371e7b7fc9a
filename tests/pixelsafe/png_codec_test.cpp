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
