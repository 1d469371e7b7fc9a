/*
 * Tests the PNG codec from outside: images are encoded and decoded back, and the decode size check
 * and the row-by-row reader are driven with files of chosen headers. decode takes a callback that
 * sees width and height before any pixels. read_rows instead passes the size to a RowSink's
 * accept, then gives rows one at a time through row, whose false return ends the read as stopped.
 * Files with unusual headers come from png_builder rather than from encode.
 */
#include "pixelsafe/src/png_codec.hpp"

#include <gtest/gtest.h>

#include "tests/pixelsafe/png_builder.hpp"

namespace {

using pixelsafe::png_codec::RgbaImage;

// Accepts every size, so decode fails only for reasons other than the size check.
bool any_size(std::uint32_t, std::uint32_t) {
  return true;
}

TEST(PngCodec, RoundTripsEveryChannelOfOddSizes) {
  struct Case {
    std::uint32_t width, height;
  };
  const Case cases[] = {{1, 1}, {3, 700}, {350, 350}, {701, 2}, {5600, 3}};
  for (const auto& c : cases) {
    RgbaImage image(c.width, c.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      // Neighbouring bytes differ in every channel; for example i = 7 gives 917 + 1 = 918, stored
      // as 150.
      image.pixels[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    }
    auto png = pixelsafe::png_codec::encode(image);
    ASSERT_TRUE(png.has_value()) << png.error().message;
    EXPECT_TRUE(pixelsafe::png_codec::is_png(*png));
    auto back = pixelsafe::png_codec::decode(*png, any_size);
    ASSERT_TRUE(back.has_value()) << c.width << "x" << c.height;
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
    EXPECT_EQ(back->pixels, image.pixels) << c.width << "x" << c.height;
  }
}

// Vertical gradients, as the wallet image has, come out well under half their raw size.
TEST(PngCodec, GradientsRoundTripCompressed) {
  RgbaImage image(350, 350);
  for (std::uint32_t y = 0; y < 350; ++y) {
    for (std::uint32_t x = 0; x < 350; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const std::uint32_t band = y / 35, t = y % 35;
      p[0] = static_cast<std::uint8_t>((x * 37 + band * 11) + t * ((x % 7) * 255 / 35));
      p[1] = static_cast<std::uint8_t>(x % 3 == 0 ? 255 - t * 7 : t * 2);
      p[2] = static_cast<std::uint8_t>((x / 5) * 13 + (y % 4 == 0 ? 1 : 0));
      p[3] = 255;
    }
  }
  auto png = pixelsafe::png_codec::encode(image);
  ASSERT_TRUE(png.has_value()) << png.error().message;
  auto back = pixelsafe::png_codec::decode(*png, any_size);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pixels, image.pixels);
  // The raw pixels are 350 × 350 × 4 = 490000 bytes, so the file must stay under 245000.
  EXPECT_LT(png->size(), image.pixels.size() / 2);
}

TEST(PngCodec, ReportsTheEncodersMessage) {
  // An empty image must fail with a Text error that carries a message.
  auto png = pixelsafe::png_codec::encode(RgbaImage(0, 0));
  ASSERT_FALSE(png.has_value());
  EXPECT_EQ(png.error().kind, base::ErrorKind::Text);
  EXPECT_NE(png.error().message, "");
}

TEST(PngCodec, SizeCheckSeesTheHeaderAndCanRefuse) {
  auto png = pixelsafe::png_codec::encode(RgbaImage(5, 9)).value();
  EXPECT_EQ(pixelsafe::png_codec::decode(
                png, [](std::uint32_t w, std::uint32_t h) { return w == 5 && h == 9; })
                .has_value(),
            true);
  EXPECT_EQ(pixelsafe::png_codec::decode(png, [](std::uint32_t, std::uint32_t) { return false; }),
            std::nullopt);
  // Empty input gives nothing, as does a size check that refuses.
  EXPECT_EQ(pixelsafe::png_codec::decode({}, any_size), std::nullopt);
}

// A sink that records whether it was asked, and may stop after some rows.
struct Recorder final : pixelsafe::png_codec::RowSink {
  bool accept(std::uint32_t, std::uint32_t h) override {
    asked = true;
    height = h;
    return true;
  }
  bool row(std::uint32_t y, const std::uint8_t*) override {
    EXPECT_EQ(y, rows) << "rows come in order";
    ++rows;
    // False ends the read; with stop_after 0 this never happens, since rows is at least 1 here.
    return rows != stop_after;
  }
  bool asked = false;
  std::uint32_t height = 0;
  std::uint32_t rows = 0;
  std::uint32_t stop_after = 0;  // 0: never
};

// Headers beyond the longest side read are refused before the sink sees a size, whatever data
// follows; up to it the sink decides.
TEST(PngCodec, RefusesSidesBeyondTheLongestRead) {
  constexpr std::uint32_t kMax = pixelsafe::png_codec::MAX_SIDE;
  struct Case {
    std::uint32_t width, height;
    bool asked;
  };
  const Case cases[] = {
      {350, kMax, true},      {kMax, 350, true},    {350, kMax + 1, false},
      {kMax + 1, 350, false}, {350, 999999, false}, {1000000, 1000000, false},
      {2, 0x7fffffff, false},
  };
  for (const auto& c : cases) {
    const png_builder::Header header{c.width, c.height, 8, 6, false};
    // 1401 is one filter byte plus 350 × 4 sample bytes, so the stream holds four rows of a
    // 350-wide image. That is too few for every case, so the read fails even where the sink
    // accepts the size.
    const auto png = png_builder::file(header, {}, png_builder::zlib_of_zeros(1401 * 4));
    Recorder sink;
    EXPECT_EQ(pixelsafe::png_codec::read_rows(png, sink), pixelsafe::png_codec::ReadOutcome::failed)
        << c.width << "x" << c.height;
    EXPECT_EQ(sink.asked, c.asked) << c.width << "x" << c.height;
  }
}

TEST(PngCodec, ASinkStopsTheReadOrTakesEveryRow) {
  RgbaImage image(4, 30);
  const auto png = pixelsafe::png_codec::encode(image).value();
  // Stopping on the last row, 30, still reports stopped rather than complete.
  for (std::uint32_t stop : {1u, 13u, 30u}) {
    Recorder sink;
    sink.stop_after = stop;
    EXPECT_EQ(pixelsafe::png_codec::read_rows(png, sink),
              pixelsafe::png_codec::ReadOutcome::stopped);
    EXPECT_EQ(sink.rows, stop);
  }
  Recorder all;
  EXPECT_EQ(pixelsafe::png_codec::read_rows(png, all), pixelsafe::png_codec::ReadOutcome::complete);
  EXPECT_EQ(all.rows, 30u);
}

}  // namespace
