/*
 * Checks the text-to-image writer and the image-to-text readers against each other, and the
 * colour, rounding and PNG helpers beneath them. Images are made with text_to_image, decoded to
 * RgbaImage, then changed pixel by pixel (moved, resized, channels nudged) or rebuilt as PNG files
 * of another shape. The changed files are re-encoded to base64 and handed to test_and_return,
 * image_to_text and image_to_text_in_place, which the cases expect to agree. The tests share one
 * piece of global state: sizes_checked, which record_size fills while a decode runs.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include "base/base64.hpp"
#include "pixelsafe/src/char_mappings/mappings.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/encryption/text.hpp"
#include "pixelsafe/src/png_codec.hpp"
#include "tests/pixelsafe/png_builder.hpp"

namespace {

namespace mappings = pixelsafe::char_mappings::maps::mappings;
using mappings::Color;
using mappings::vivid_color;
using pixelsafe::decryption::images::image_to_text;
using pixelsafe::decryption::images::test_and_return;
using pixelsafe::encryption::images::anchor_color_for;
using pixelsafe::encryption::images::ANCHOR_ROWS;
using pixelsafe::encryption::images::interpolate_channel;
using pixelsafe::encryption::images::text_to_image;
using pixelsafe::png_codec::RgbaImage;

constexpr std::string_view BASE64_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes a stored base64 PNG with a size check that allows any size; the value() calls throw,
// failing the test, on bad input.
RgbaImage decode_image(std::string_view base64) {
  auto bytes = base::base64::decode(base64).value();
  return pixelsafe::png_codec::decode(bytes, [](std::uint32_t, std::uint32_t) { return true; })
      .value();
}

std::string encode_image(const RgbaImage& image) {
  return base::base64::encode(pixelsafe::png_codec::encode(image).value());
}

// Only red, green and blue are returned; alpha is dropped.
Color color_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = image.pixel(x, y);
  return {p[0], p[1], p[2]};
}

// The character whose vivid colour a pixel shows, or '?'.
char character_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  // The first table entry whose vivid colour equals the pixel wins, so the answer depends on those
  // colours being distinct (checked below).
  for (const auto& entry : mappings::CHAR_COLOR_TABLE) {
    if (vivid_color(entry.color) == color_at(image, x, y)) return entry.character;
  }
  return '?';
}

// 3850 cells painted on the anchor rows; the rows between hold a colour of no cell.
RgbaImage paint_cells(std::string_view cells) {
  // Every pixel starts as (1, 2, 3, 255) before the anchor rows are painted over it.
  RgbaImage image(350, 350);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 1;
    image.pixels[i + 1] = 2;
    image.pixels[i + 2] = 3;
    image.pixels[i + 3] = 255;
  }
  for (std::size_t k = 0; k < ANCHOR_ROWS.size(); ++k) {
    for (std::uint32_t x = 0; x < 350; ++x) {
      // Cell k * 350 + x of the string gives the colour of column x on anchor row k.
      const Color c = anchor_color_for(cells, k, x);
      auto* p = image.pixel(x, static_cast<std::uint32_t>(ANCHOR_ROWS[k]));
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return image;
}

// Cells of the given prefix followed by the alphabet repeated.
std::string cells_with_prefix(std::string_view prefix) {
  // With prefix "0005", cells starts "0005" and position 4 onward is filled as BASE64_ALPHABET[4],
  // [5], …, so cells.size() stays 3850.
  std::string cells(prefix);
  while (cells.size() < 3850) cells.push_back(BASE64_ALPHABET[cells.size() % 64]);
  return cells;
}

std::string alphabet_text(std::size_t length) {
  std::string text;
  // Steps through the alphabet by 7; since 7 and 64 share no factor, each run of 64 characters
  // holds the whole alphabet once.
  for (std::size_t i = 0; i < length; ++i) text.push_back(BASE64_ALPHABET[(i * 7) % 64]);
  return text;
}

// The in-place reader over a copy of the stored text, which it leaves in no particular state.
std::optional<std::string> read_in_place(std::string stored) {
  // The string is taken by value because the in-place reader overwrites it; the caller's copy
  // stays unchanged.
  return pixelsafe::decryption::images::image_to_text_in_place(stored);
}

// place maps a source pixel to its destination; w and h must hold every point it returns, and all
// four channels move with the pixel.
template <class Place>
RgbaImage moved(const RgbaImage& in, std::uint32_t w, std::uint32_t h, Place place) {
  RgbaImage out(w, h);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      auto [to_x, to_y] = place(x, y);
      std::copy_n(in.pixel(x, y), 4, out.pixel(to_x, to_y));
    }
  }
  return out;
}

// As multisets, so a duplicate character in the table fails the test as well as a missing one.
TEST(CharColorTable, HoldsTheBase64AlphabetAndPaddingOnce) {
  std::multiset<char> characters;
  for (const auto& entry : mappings::CHAR_COLOR_TABLE) characters.insert(entry.character);
  std::multiset<char> expected(BASE64_ALPHABET.begin(), BASE64_ALPHABET.end());
  expected.insert('=');
  EXPECT_EQ(characters, expected);
}

TEST(VividColor, MatchesWorkedExamples) {
  struct Case {
    Color in, out;
  };
  // Each case is an input colour and its expected vivid colour; black maps to itself.
  const Case cases[] = {
      {{128, 128, 128}, {110, 110, 110}}, {{100, 150, 200}, {3, 135, 255}},
      {{200, 100, 50}, {255, 53, 0}},     {{0, 0, 0}, {0, 0, 0}},
      {{255, 255, 255}, {252, 252, 252}},
  };
  for (const auto& c : cases) {
    const Color got = vivid_color(c.in);
    EXPECT_EQ(std::tie(got.r, got.g, got.b), std::tie(c.out.r, c.out.g, c.out.b))
        << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
  }
}

TEST(VividColor, TableColoursStayDistinctUnderOneUnitChanges) {
  std::vector<Color> vivid;
  for (const auto& entry : mappings::CHAR_COLOR_TABLE) vivid.push_back(vivid_color(entry.color));
  // The unmapped colour joins the set, so no table colour may come close to it either.
  vivid.push_back(mappings::UNMAPPED_COLOR);
  for (std::size_t i = 0; i < vivid.size(); ++i) {
    for (std::size_t j = i + 1; j < vivid.size(); ++j) {
      const int dr = std::abs(vivid[i].r - vivid[j].r);
      const int dg = std::abs(vivid[i].g - vivid[j].g);
      const int db = std::abs(vivid[i].b - vivid[j].b);
      // Distinct, and far enough apart that no one-unit slip of a channel lands on another.
      EXPECT_GE(std::max({dr, dg, db}), 50) << i << " and " << j;
    }
  }
}

TEST(RoundHalfAwayFromZero, AgreesWithTheStandardRounding) {
  // 0.49999997f catches any rounding that adds 0.5 and truncates, because in float that sum rounds
  // up to 1.0f; the negative values check that halves go away from zero, as std::round does.
  const float values[] = {0.0f,       0.49999997f, 0.5f,         1.5f,       2.5f,       254.5f,
                          254.49998f, -0.5f,       -0.49999997f, -1.5f,      8388607.5f, 1e9f,
                          -2.5f,      3.75f,       -3.25f,       0.50000006f};
  for (float v : values) {
    EXPECT_EQ(mappings::round_half_away_from_zero(v), std::round(v)) << v;
  }
}

TEST(InterpolateChannel, RoundsHalvesAwayFromZero) {
  struct Case {
    std::uint8_t a, b;
    std::uint32_t t, d;
    std::uint8_t expected;
  };
  // Worked: 10 to 200 at 1/35 is 10 + 190 / 35 = 15.43, so 15; 0 to 1 at 17/34 is exactly 0.5, so
  // 1; 255 to 0 at 1/34 is 247.5, so 248; with d = 0 the result is a.
  const Case cases[] = {
      {10, 200, 0, 35, 10},  {10, 200, 1, 35, 15},   {10, 200, 2, 35, 21}, {10, 200, 3, 35, 26},
      {10, 200, 4, 35, 32},  {10, 200, 35, 35, 200}, {0, 1, 17, 34, 1},    {1, 0, 17, 34, 1},
      {200, 10, 35, 35, 10}, {0, 255, 34, 34, 255},  {255, 0, 1, 34, 248}, {77, 33, 5, 0, 77},
      {77, 33, 0, 0, 77},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interpolate_channel(c.a, c.b, c.t, c.d), c.expected)
        << int(c.a) << "->" << int(c.b) << " " << c.t << "/" << c.d;
  }
}

TEST(InterpolateChannel, AgreesWithStdRoundOnEveryWriterInput) {
  // The writer's gaps are 35 and 34 rows; std::round is the reference for the rounding rule.
  for (std::uint32_t d : {34u, 35u}) {
    for (std::uint32_t t = 0; t <= d; ++t) {
      // The reference computes in float, in the order (b - a) * f + a, then clamps to 0..255.
      const float f = static_cast<float>(t) / static_cast<float>(d);
      for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
          float v = static_cast<float>(b) - static_cast<float>(a);
          v = v * f;
          v = v + static_cast<float>(a);
          const auto expected = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
          const auto got =
              interpolate_channel(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), t, d);
          if (got != expected) {
            ADD_FAILURE() << a << "->" << b << " " << t << "/" << d << ": " << int(got);
            // Stops at the first mismatch so one fault does not report thousands of failures.
            return;
          }
        }
      }
    }
  }
}

TEST(AnchorColorFor, TableCharactersAreVividOthersGrey) {
  // '#' is not in the table, so every cell not set here should draw the grey 199, 199, 199.
  std::string cells(3850, '#');
  cells[0] = 'A';
  cells[349] = '=';
  // Cell index is anchor * 350 + column: this is the last column of anchor row 10.
  cells[350 * 10 + 349] = '/';
  cells[350 * 5 + 7] = '7';
  auto vivid_of = [](char c) {
    for (const auto& entry : mappings::CHAR_COLOR_TABLE) {
      if (entry.character == c) return vivid_color(entry.color);
    }
    return Color{};
  };
  struct Case {
    std::size_t anchor, column;
    Color expected;
  };
  const Case cases[] = {
      {0, 0, vivid_of('A')}, {0, 349, vivid_of('=')}, {10, 349, vivid_of('/')},
      {5, 7, vivid_of('7')}, {5, 8, {199, 199, 199}}, {0, 1, {199, 199, 199}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anchor_color_for(cells, c.anchor, c.column), c.expected)
        << c.anchor << "/" << c.column;
  }
}

TEST(TextToImage, WritesAn8BitRgbaPngOfThreeHundredFiftySquare) {
  auto image = text_to_image("abc").value();
  auto png = base::base64::decode(image).value();
  // After the 8-byte signature come the chunk length and type, 4 bytes each, so IHDR's 13 data
  // bytes start at offset 16.
  ASSERT_TRUE(pixelsafe::png_codec::is_png(png));
  // IHDR: width, height, bit depth, colour type, compression, filter, interlace.
  const base::Bytes ihdr(png.begin() + 16, png.begin() + 29);
  // 0x0000015e is 350 for both width and height; depth 8 and colour type 6 make it 8-bit RGBA.
  EXPECT_EQ(ihdr, (base::Bytes{0, 0, 1, 0x5e, 0, 0, 1, 0x5e, 8, 6, 0, 0, 0}));
}

TEST(TextToImage, AnchorRowsCarryTheFramedTextAndGradientsJoinThem) {
  const std::string text = pixelsafe::encryption::text::encrypt_text(alphabet_text(2562), "k");
  // The encrypted text is taken to be 3500 characters long, and the frame expected below relies on
  // that.
  ASSERT_EQ(text.size(), 3500u);
  const RgbaImage image = decode_image(text_to_image(text).value());
  ASSERT_EQ(image.width, 350u);
  ASSERT_EQ(image.height, 350u);

  const std::string framed = "3500" + text;
  // The frame is the 4-digit length then the text, 3504 cells, and the remaining 346 cells repeat
  // the frame's start, giving 3850.
  std::string cells = framed + framed.substr(0, 346);
  std::string anchors;
  for (auto y : ANCHOR_ROWS) {
    for (std::uint32_t x = 0; x < 350; ++x) anchors.push_back(character_at(image, x, y));
  }
  EXPECT_EQ(anchors, cells);
  // So cells 3504 on read "3500" followed by the first 342 text characters.
  EXPECT_EQ(anchors.substr(3504), "3500" + text.substr(0, 342));

  for (std::uint32_t x = 0; x < 350; ++x) {
    for (std::size_t k = 0; k + 1 < ANCHOR_ROWS.size(); ++k) {
      const auto y0 = static_cast<std::uint32_t>(ANCHOR_ROWS[k]);
      const auto y1 = static_cast<std::uint32_t>(ANCHOR_ROWS[k + 1]);
      const Color c0 = color_at(image, x, y0);
      const Color c1 = color_at(image, x, y1);
      // Every row from one anchor row to the next, both ends included, must be the channel-wise
      // interpolation of the two anchor colours, and fully opaque.
      for (std::uint32_t y = y0; y <= y1; ++y) {
        const Color expected{interpolate_channel(c0.r, c1.r, y - y0, y1 - y0),
                             interpolate_channel(c0.g, c1.g, y - y0, y1 - y0),
                             interpolate_channel(c0.b, c1.b, y - y0, y1 - y0)};
        ASSERT_EQ(color_at(image, x, y), expected) << x << "," << y;
        ASSERT_EQ(image.pixel(x, y)[3], 255);
      }
    }
  }
}

TEST(TextToImage, RowsMadeOneAtATimeEncodeLikeTheWholeImage) {
  for (const std::string& text :
       {std::string(), std::string("a"), std::string(3846, 'Q'), std::string(BASE64_ALPHABET)}) {
    // Decoding and encoding again with png_codec must give back the writer's base64 unchanged, for
    // empty, short, near-full and alphabet texts.
    const std::string written = text_to_image(text).value();
    EXPECT_EQ(encode_image(decode_image(written)), written) << text.size();
  }
}

TEST(TextToImage, EmptyTextFillsEveryCellWithZero) {
  const RgbaImage image = decode_image(text_to_image("").value());
  for (auto y : ANCHOR_ROWS) {
    // An empty text frames as "0000", and each anchor cell reads '0'.
    for (std::uint32_t x = 0; x < 350; ++x) ASSERT_EQ(character_at(image, x, y), '0');
  }
}

TEST(TextToImage, RefusesTextsBeyondTheCells) {
  // 3846 is the 3850 cells less the 4-digit length prefix.
  EXPECT_TRUE(text_to_image(alphabet_text(3846)).has_value());
  EXPECT_EQ(text_to_image(alphabet_text(3847)), std::nullopt);
  EXPECT_EQ(text_to_image(alphabet_text(10000)), std::nullopt);
}

TEST(ImageToText, RoundTrips) {
  // Lengths cover empty, one character, partial and near-full images, the largest allowed, and
  // text ending in '=' padding.
  const std::string texts[] = {
      "",
      "Q",
      alphabet_text(346),
      pixelsafe::encryption::text::encrypt_text(alphabet_text(2562), "key"),
      alphabet_text(3845),
      alphabet_text(3846),
      "abc==",
  };
  for (const auto& text : texts) {
    const std::string image = text_to_image(text).value();
    // All three readers must return the same text from the writer's upright image.
    EXPECT_EQ(test_and_return(image), text) << text.size();
    EXPECT_EQ(image_to_text(image), text) << text.size();
    EXPECT_EQ(read_in_place(image), text) << text.size();
  }
}

TEST(ImageToText, TextOutsideTheTableIsDrawnGreyAndNotReadBack) {
  // Space and '!' are not table characters, so those cells draw grey and the reader gives nothing.
  const std::string image = text_to_image("not base64!").value();
  EXPECT_EQ(image_to_text(image), std::nullopt);
}

TEST(ImageToText, EachOrientationReadsItsTurnedImage) {
  const std::string text = alphabet_text(1234);
  const RgbaImage upright = decode_image(text_to_image(text).value());
  struct Case {
    std::string name;
    RgbaImage stored;
  };
  // The transform lambdas map each upright pixel to where it lands in the stored image.
  const Case cases[] = {
      {"h2: flipped top to bottom", moved(upright, 350, 350,
                                          [](auto x, auto y) {
                                            return std::pair{x, 349 - y};
                                          })},
      {"v: turned a quarter clockwise", moved(upright, 350, 350,
                                              [](auto x, auto y) {
                                                return std::pair{349 - y, x};
                                              })},
      {"v2: mirrored across the anti-diagonal", moved(upright, 350, 350,
                                                      [](auto x, auto y) {
                                                        return std::pair{349 - y, 349 - x};
                                                      })},
  };
  for (const auto& c : cases) {
    const std::string stored = encode_image(c.stored);
    // test_and_return reads only the upright layout, while image_to_text and the in-place reader
    // also read these turned forms.
    EXPECT_EQ(test_and_return(stored), std::nullopt) << c.name;
    EXPECT_EQ(image_to_text(stored), text) << c.name;
    EXPECT_EQ(read_in_place(stored), text) << c.name;
  }
}

TEST(ImageToText, AnchorColoursMustMatchExactlyButAlphaIsIgnored) {
  const std::string text = alphabet_text(3000);
  const RgbaImage upright = decode_image(text_to_image(text).value());
  struct Case {
    std::uint32_t x, y;
    int channel, delta;
  };
  // Each case is a pixel, a channel index and a step of one unit.
  const Case off_by_one[] = {
      {0, 0, 0, 1}, {349, 349, 2, -1}, {17, 175, 1, 1}, {200, 35, 0, -1}, {349, 0, 1, -1},
  };
  for (const auto& c : off_by_one) {
    RgbaImage changed = upright;
    auto* p = changed.pixel(c.x, c.y);
    // Stay inside 0..255: step the other way at the ends.
    const int delta =
        (p[c.channel] + c.delta < 0 || p[c.channel] + c.delta > 255) ? -c.delta : c.delta;
    p[c.channel] = static_cast<std::uint8_t>(p[c.channel] + delta);
    const std::string stored = encode_image(changed);
    EXPECT_EQ(test_and_return(stored), std::nullopt) << c.x << "," << c.y;
    EXPECT_EQ(image_to_text(stored), std::nullopt) << c.x << "," << c.y;
  }

  for (std::uint8_t alpha : {0, 1, 128, 254}) {
    RgbaImage changed = upright;
    // The same alpha goes on every pixel; the text must still read back.
    for (std::size_t i = 3; i < changed.pixels.size(); i += 4) changed.pixels[i] = alpha;
    EXPECT_EQ(test_and_return(encode_image(changed)), text) << int(alpha);
  }
}

TEST(ImageToText, NeedsWidth350AndAtLeast350Rows) {
  const std::string text = alphabet_text(500);
  const RgbaImage upright = decode_image(text_to_image(text).value());
  auto resized = [&](std::uint32_t w, std::uint32_t h) {
    RgbaImage out(w, h);
    // Pixels beyond the writer's 350 by 350 are left as RgbaImage(w, h) made them; narrower or
    // shorter sizes crop.
    for (std::uint32_t y = 0; y < std::min(h, 350u); ++y) {
      for (std::uint32_t x = 0; x < std::min(w, 350u); ++x) {
        std::copy_n(upright.pixel(x, y), 4, out.pixel(x, y));
      }
    }
    return encode_image(out);
  };
  struct Case {
    std::uint32_t w, h;
    bool readable;
  };
  const Case cases[] = {
      {350, 349, false}, {350, 400, true}, {349, 350, false}, {351, 350, false}, {350, 351, true}};
  for (const auto& c : cases) {
    const std::string stored = resized(c.w, c.h);
    const auto expected = c.readable ? std::optional<std::string>(text) : std::nullopt;
    EXPECT_EQ(test_and_return(stored), expected) << c.w << "x" << c.h;
    EXPECT_EQ(image_to_text(stored), expected) << c.w << "x" << c.h;
  }
}

TEST(ImageToText, GivesNothingForWhatIsNoImage) {
  const std::string image = text_to_image("abc").value();
  auto png = base::base64::decode(image).value();
  // Keeps the first half of the PNG bytes, cutting it mid-file.
  const base::Bytes truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  const std::string gif = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00";
  // Cases: empty input, plain bytes, a GIF header, the PNG signature alone, a half file, base64
  // with its last character dropped, a trailing newline, a leading space, a '*' in place of
  // character 40, and altered padding.
  const std::string cases[] = {
      "",
      base::base64::encode(base::as_bytes("just some bytes, not a picture")),
      base::base64::encode(base::as_bytes(gif)),
      base::base64::encode(base::Bytes(png.begin(), png.begin() + 8)),
      base::base64::encode(truncated),
      image.substr(0, image.size() - 1),
      image + "\n",
      " " + image,
      image.substr(0, 40) + "*" + image.substr(41),
      image.substr(0, image.size() - 4) + "=AA=",
  };
  for (const auto& stored : cases) {
    EXPECT_EQ(test_and_return(stored), std::nullopt) << stored.substr(0, 40);
    EXPECT_EQ(image_to_text(stored), std::nullopt) << stored.substr(0, 40);
    EXPECT_EQ(read_in_place(stored), std::nullopt) << stored.substr(0, 40);
  }
}

// A PNG whose header claims the given size, with a little image data that does not fill it.
std::string forged_png(std::uint32_t width, std::uint32_t height) {
  base::Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Each chunk is a big-endian length, the type and data, then zlib's crc32 over the type and
  // data, as the PNG format lays it out.
  auto chunk = [&](std::string_view type, const base::Bytes& data) {
    auto put32 = [&](std::uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    base::Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  base::Bytes ihdr;
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace of 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x01, 0x01, 0x00, 0x00});
  chunk("IEND", {});
  return base::base64::encode(png);
}

TEST(ImageToText, HeadersClaimingHugeSizesGiveNothing) {
  struct Case {
    std::uint32_t width, height;
  };
  const Case cases[] = {{1000000, 1000000}, {100000, 100000}, {1000000, 349},
                        {349, 1000000},     {350, 1000000},   {350, 350}};
  for (const auto& c : cases) {
    const std::string stored = forged_png(c.width, c.height);
    EXPECT_EQ(test_and_return(stored), std::nullopt) << c.width << "x" << c.height;
    EXPECT_EQ(image_to_text(stored), std::nullopt) << c.width << "x" << c.height;
  }
}

// Headers claiming more rows than the longest side read are refused before the size check and
// any allocation.
std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_checked;
// Records each size the decoder asks about and allows it, so a test can see whether the check was
// reached.
bool record_size(std::uint32_t width, std::uint32_t height) {
  sizes_checked.emplace_back(width, height);
  return true;
}

TEST(PngDecode, TallHeadersAreNeverAllocated) {
  for (std::uint32_t height : {1000000u, 100000u}) {
    // The global is cleared before each decode, since record_size appends across calls.
    sizes_checked.clear();
    auto png = base::base64::decode(forged_png(350, height));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(pixelsafe::png_codec::decode(*png, record_size), std::nullopt);
    // Empty means the decoder refused the header before ever calling the size check.
    EXPECT_TRUE(sizes_checked.empty()) << height << " rows";
  }
  // A real image of the writer reaches the size check.
  sizes_checked.clear();
  auto stored = pixelsafe::encryption::images::text_to_image("bound");
  ASSERT_TRUE(stored.has_value());
  auto png = base::base64::decode(*stored);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(pixelsafe::png_codec::decode(*png, record_size).has_value());
  // A real image calls the check exactly once, with its own size.
  EXPECT_EQ(sizes_checked, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{350, 350}}));
}

TEST(TestAndReturn, ReadsTheLengthPrefix) {
  const std::string filler = cells_with_prefix("");
  struct Case {
    std::string prefix;
    std::optional<std::size_t> length;
  };
  // Prefix "0005" expects the 5 filler characters after the prefix; a leading '+' reads as a
  // digit-like zero only in the cases shown, and any other non-digit, or a length above 3846,
  // gives nothing.
  const Case cases[] = {
      {"0000", 0},
      {"0005", 5},
      {"3846", 3846},
      {"+350", 350},
      {"+000", 0},
      {"3847", std::nullopt},
      {"9999", std::nullopt},
      {"12a4", std::nullopt},
      {"A000", std::nullopt},
      {"1+23", std::nullopt},
      {"++12", std::nullopt},
      {"=123", std::nullopt},
      {"/123", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string cells = cells_with_prefix(c.prefix);
    // The cells are painted straight onto anchor rows, so prefixes the writer would never produce
    // can still be tried.
    const auto got = test_and_return(encode_image(paint_cells(cells)));
    if (c.length) {
      EXPECT_EQ(got, cells.substr(4, *c.length)) << c.prefix;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.prefix;
    }
  }
}

}  // namespace

namespace {

// The writer's image of a text as stored pixels of another shape: turned, flipped, taller or
// wider, interlaced, or carrying a gamma chunk.
std::string reshaped(const RgbaImage& image, bool interlaced,
                     const std::vector<png_builder::Chunk>& chunks = {}) {
  // The header keeps bit depth 8 and colour type 6, taking width, height and interlacing from the
  // caller.
  const png_builder::Header header{image.width, image.height, 8, 6, interlaced};
  const auto raw = png_builder::unfiltered(
      header, [&](std::uint32_t x, std::uint32_t y, int c) { return image.pixel(x, y)[c]; });
  // Extra chunks such as gAMA or sRGB go into the file alongside the pixel data built from the
  // unfiltered rows.
  return base::base64::encode(png_builder::file(header, chunks, png_builder::deflate(raw, 1)));
}

TEST(ImageToText, ReadsEveryStoredLayoutOfTheSamePixels) {
  const std::string text = alphabet_text(2000);
  const RgbaImage upright = decode_image(text_to_image(text).value());
  const auto grown = [&](std::uint32_t w, std::uint32_t h, bool at_end) {
    // Extra rows (or columns) of black before or after the writer's pixels.
    RgbaImage out(w, h);
    // When at_end is false the writer's pixels sit at the bottom and right, with the extra area
    // before them.
    const std::uint32_t dx = at_end ? 0 : w - 350, dy = at_end ? 0 : h - 350;
    for (std::uint32_t y = 0; y < 350; ++y) {
      // 1400 bytes is one row of 350 RGBA pixels.
      std::copy_n(upright.pixel(0, y), 1400, out.pixel(dx, y + dy));
    }
    return out;
  };
  const auto flipped = [](const RgbaImage& in) {
    return moved(in, in.width, in.height, [&](auto x, auto y) {
      return std::pair{x, in.height - 1 - y};
    });
  };
  const auto turned_clockwise = [](const RgbaImage& in) {
    // The output swaps width and height; source (x, y) lands at (height - 1 - y, x).
    return moved(in, in.height, in.width, [&](auto x, auto y) {
      return std::pair{in.height - 1 - y, x};
    });
  };
  // A gAMA value as 4 big-endian bytes.
  const auto be = [](std::uint32_t v) {
    base::Bytes out;
    png_builder::put32(out, v);
    return out;
  };
  struct Case {
    std::string name;
    std::string stored;
    bool readable;
  };
  const Case cases[] = {
      {"interlaced", reshaped(upright, true), true},
      {"gamma 0.5", reshaped(upright, false, {{"gAMA", be(50000)}}), true},
      {"gamma 1.0", reshaped(upright, false, {{"gAMA", be(100000)}}), true},
      {"gamma 2.2", reshaped(upright, false, {{"gAMA", be(45455)}}), true},
      {"sRGB", reshaped(upright, true, {{"sRGB", {0}}}), true},
      {"h: 1000 rows", reshaped(grown(350, 1000, true), false), true},
      {"h2: 1000 rows, flipped", reshaped(flipped(grown(350, 1000, true)), false), true},
      {"h2: interlaced", reshaped(flipped(upright), true), true},
      {"v: 900 columns", reshaped(turned_clockwise(grown(350, 900, true)), false), true},
      {"v2: interlaced",
       reshaped(moved(upright, 350, 350,
                      [](auto x, auto y) {
                        return std::pair{349 - y, 349 - x};
                      }),
                true),
       true},
      {"16 images' pixels", reshaped(grown(350, 5600, true), false), true},
      {"more pixels than 16 images", reshaped(grown(350, 5601, true), false), false},
      {"wider than 16 images", reshaped(turned_clockwise(grown(350, 5601, false)), false), false},
  };
  for (const auto& c : cases) {
    const auto expected = c.readable ? std::optional(text) : std::nullopt;
    // Both readers must agree on each layout, giving the text or nothing.
    EXPECT_EQ(image_to_text(c.stored), expected) << c.name;
    EXPECT_EQ(read_in_place(c.stored), expected) << c.name;
  }
}

}  // namespace
