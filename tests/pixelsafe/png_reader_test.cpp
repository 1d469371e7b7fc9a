// The row-by-row reader against libpng's simplified decoder: on every image without gamma or
// colour-space chunks both give the same pixels or both give nothing; with such chunks the reader
// still gives the stored samples.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/png_codec.hpp"
#include "tests/pixelsafe/png_builder.hpp"

namespace {

using pixelsafe::png_codec::RgbaImage;
using png_builder::Header;

// The simplified interface as the decoder used it: any PNG to 8-bit RGBA.
std::optional<base::Bytes> simplified_decode(base::ByteView png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  base::Bytes pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return pixels;
}

std::optional<base::Bytes> reader_decode(base::ByteView png) {
  auto image = pixelsafe::png_codec::decode(png, [](std::uint32_t, std::uint32_t) { return true; });
  if (!image) return std::nullopt;
  return image->pixels;
}

// Scanlines of random filter types and bytes: every filter type over any bytes is valid data.
base::Bytes random_scanlines(const Header& h, std::mt19937& random) {
  base::Bytes raw;
  png_builder::for_each_scanline(h, [&](std::uint32_t w) {
    raw.push_back(static_cast<std::uint8_t>(random() % 5));
    for (std::size_t i = 1; i < png_builder::line_bytes(h, w); ++i) {
      raw.push_back(static_cast<std::uint8_t>(random()));
    }
  });
  return raw;
}

base::Bytes random_bytes(std::size_t n, std::mt19937& random) {
  base::Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// The chunks a colour type needs (PLTE) or may carry (tRNS).
std::vector<png_builder::Chunk> colour_chunks(const Header& h, bool transparency,
                                              std::mt19937& random) {
  std::vector<png_builder::Chunk> chunks;
  if (h.color == 3)
    chunks.push_back({"PLTE", random_bytes(3 * (std::size_t{1} << h.depth), random)});
  if (!transparency) return chunks;
  if (h.color == 3)
    chunks.push_back({"tRNS", random_bytes(std::size_t{1} << (h.depth - 1), random)});
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << h.depth) - 1);
  const auto sample = [&] {
    const auto v = static_cast<std::uint16_t>(random() & mask);
    return base::Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  };
  if (h.color == 0) chunks.push_back({"tRNS", sample()});
  if (h.color == 2) {
    base::Bytes rgb;
    for (int i = 0; i < 3; ++i) {
      const auto s = sample();
      rgb.insert(rgb.end(), s.begin(), s.end());
    }
    chunks.push_back({"tRNS", rgb});
  }
  return chunks;
}

struct Format {
  std::uint8_t color, depth;
};
constexpr Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Every colour type and depth, plain and interlaced, with and without tRNS, at sizes whose rows
// end inside a byte and whose passes are partly empty. The simplified decoder read interlaced
// sixteen-bit images unlike their plain twins; those are checked against the twins instead.
std::vector<base::Bytes> format_fixtures() {
  std::mt19937 random(7);
  std::vector<base::Bytes> out;
  for (const auto& f : kFormats) {
    for (const auto& [w, h] : {std::pair{7u, 5u}, std::pair{33u, 17u}, std::pair{1u, 1u}}) {
      for (bool interlaced : {false, true}) {
        if (interlaced && f.depth == 16) continue;
        for (bool transparency : {false, true}) {
          const Header header{w, h, f.depth, f.color, interlaced};
          const auto raw = random_scanlines(header, random);
          out.push_back(png_builder::file(header, colour_chunks(header, transparency, random),
                                          png_builder::deflate(raw, 6)));
        }
      }
    }
  }
  return out;
}

// Sixteen-bit grey and grey-alpha holding every sample value once, unfiltered.
std::vector<base::Bytes> every_16_bit_value() {
  std::vector<base::Bytes> out;
  for (std::uint8_t color : {std::uint8_t{0}, std::uint8_t{4}}) {
    const Header header{256, 256, 16, color, false};
    base::Bytes raw;
    for (std::uint32_t y = 0; y < 256; ++y) {
      raw.push_back(0);
      for (std::uint32_t x = 0; x < 256; ++x) {
        const std::uint16_t v = static_cast<std::uint16_t>(y << 8 | x);
        for (int c = 0; c < png_builder::channels(color); ++c) {
          const std::uint16_t sample = c == 0 ? v : static_cast<std::uint16_t>(~v);
          raw.push_back(static_cast<std::uint8_t>(sample >> 8));
          raw.push_back(static_cast<std::uint8_t>(sample));
        }
      }
    }
    out.push_back(png_builder::file(header, {}, png_builder::deflate(raw, 1)));
  }
  return out;
}

base::Bytes wallet_png() {
  return *base::base64::decode(*pixelsafe::encryption::images::text_to_image("fixture text"));
}

// The writer's image damaged at its end: IEND gone or broken, the stream cut, bytes after it.
std::vector<base::Bytes> damaged_fixtures() {
  const base::Bytes png = wallet_png();
  const std::size_t iend = png.size() - 12;
  std::vector<base::Bytes> out;
  out.emplace_back(png.begin(), png.begin() + static_cast<long>(iend));  // no IEND
  auto bad_crc = png;
  bad_crc.back() ^= 1;
  out.push_back(bad_crc);
  auto trailing = png;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  out.push_back(trailing);
  out.emplace_back(png.begin(), png.begin() + static_cast<long>(iend - 5));  // IDAT cut
  out.emplace_back(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  // The zlib stream without its checksum, and with bytes after its end.
  const Header header{350, 350, 8, 6, false};
  const auto decoded =
      pixelsafe::png_codec::decode(png, [](std::uint32_t, std::uint32_t) { return true; });
  base::Bytes raw;
  for (std::uint32_t y = 0; y < 350; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), decoded->pixel(0, y), decoded->pixel(0, y) + 1400);
  }
  auto stream = png_builder::deflate(raw, 1);
  out.push_back(png_builder::file(header, {}, stream, 1 << 16, stream.size() - 4));
  stream.insert(stream.end(), {0, 0, 0, 0});
  out.push_back(png_builder::file(header, {}, stream));
  // Rows missing at the end of a complete zlib stream.
  raw.resize(raw.size() - 1401);
  out.push_back(png_builder::file(header, {}, png_builder::deflate(raw, 1)));
  return out;
}

void expect_same_as_simplified(const std::vector<base::Bytes>& fixtures, const char* name) {
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const auto expected = simplified_decode(fixtures[i]);
    const auto got = reader_decode(fixtures[i]);
    ASSERT_EQ(got.has_value(), expected.has_value()) << name << " " << i;
    if (expected) {
      EXPECT_TRUE(*got == *expected) << name << " " << i;
    }
  }
}

TEST(PngReader, DecodesEveryFormatAsTheSimplifiedDecoder) {
  expect_same_as_simplified(format_fixtures(), "format");
  expect_same_as_simplified(every_16_bit_value(), "16-bit");
  expect_same_as_simplified({wallet_png()}, "wallet image");
}

TEST(PngReader, InterlacedImagesReadAsTheirPlainTwins) {
  std::mt19937 random(11);
  for (const auto& f : kFormats) {
    for (const auto& [w, h] : {std::pair{7u, 5u}, std::pair{33u, 17u}, std::pair{9u, 1u}}) {
      const auto chunks = colour_chunks(Header{w, h, f.depth, f.color, false}, true, random);
      std::vector<std::uint16_t> samples(std::size_t{w} * h * 4);
      for (auto& s : samples) s = static_cast<std::uint16_t>(random());
      const auto sample = [&](std::uint32_t x, std::uint32_t y, int c) {
        return samples[(std::size_t{y} * w + x) * 4 + static_cast<std::size_t>(c)];
      };
      const auto plain = reader_decode(png_builder::file(
          {w, h, f.depth, f.color, false}, chunks,
          png_builder::deflate(png_builder::unfiltered({w, h, f.depth, f.color, false}, sample),
                               6)));
      const auto interlaced = reader_decode(png_builder::file(
          {w, h, f.depth, f.color, true}, chunks,
          png_builder::deflate(png_builder::unfiltered({w, h, f.depth, f.color, true}, sample),
                               6)));
      ASSERT_TRUE(plain.has_value());
      ASSERT_TRUE(interlaced.has_value());
      EXPECT_TRUE(*plain == *interlaced)
          << int(f.color) << "/" << int(f.depth) << " " << w << "x" << h;
    }
  }
}

TEST(PngReader, GammaAndColourSpaceChunksChangeNoSample) {
  std::vector<base::Bytes> fixtures = {wallet_png()};
  const auto formats = format_fixtures();
  for (std::size_t i = 0; i < formats.size(); i += 5) fixtures.push_back(formats[i]);
  for (const auto& png : every_16_bit_value()) fixtures.push_back(png);

  const auto be = [](std::uint32_t v) {
    base::Bytes out;
    png_builder::put32(out, v);
    return out;
  };
  base::Bytes chrm;
  for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
    const auto b = be(v);
    chrm.insert(chrm.end(), b.begin(), b.end());
  }
  base::Bytes iccp{'p', 0, 0};
  const auto profile = png_builder::deflate(base::Bytes(600, 0x42), 9);
  iccp.insert(iccp.end(), profile.begin(), profile.end());
  const png_builder::Chunk chunks[] = {
      {"gAMA", be(50000)}, {"gAMA", be(100000)}, {"gAMA", be(45455)}, {"gAMA", be(220000)},
      {"sRGB", {0}},       {"sRGB", {3}},        {"iCCP", iccp},      {"cHRM", chrm},
  };
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const auto expected = simplified_decode(fixtures[i]);
    ASSERT_TRUE(expected.has_value()) << i;
    for (const auto& c : chunks) {
      const auto got = reader_decode(png_builder::with_chunk(fixtures[i], c.type, c.data));
      ASSERT_TRUE(got.has_value()) << i << " " << c.type;
      EXPECT_TRUE(*got == *expected) << i << " " << c.type;
    }
  }
}

// 8-bit RGBA files of the writer's kind and every way of departing from it near the end of the
// image data.
std::vector<base::Bytes> plain_rgba_fixtures() {
  std::mt19937 random(23);
  const Header header{19, 13, 8, 6, false};
  const auto raw = random_scanlines(header, random);
  const auto stream = png_builder::deflate(raw, 6);
  std::vector<base::Bytes> out;
  for (std::size_t idat : {std::size_t{1}, std::size_t{7}, stream.size() - 4, std::size_t{65536}})
    out.push_back(png_builder::file(header, {}, stream, idat));
  for (std::size_t keep : {stream.size() - 1, stream.size() - 4, stream.size() / 2})
    out.push_back(png_builder::file(header, {}, stream, 1 << 16, keep));
  out.push_back(png_builder::file(header, {{"tEXt", {'a', 0, 'b'}}}, stream));
  auto with_tail = stream;
  with_tail.insert(with_tail.end(), {9, 9, 9});  // bytes after the stream's end
  out.push_back(png_builder::file(header, {}, with_tail));
  auto bad_adler = stream;
  bad_adler.back() ^= 0x40;
  out.push_back(png_builder::file(header, {}, bad_adler));
  // More rows in the stream than the header has, and fewer.
  out.push_back(png_builder::file({19, 12, 8, 6, false}, {}, stream));
  out.push_back(png_builder::file({19, 14, 8, 6, false}, {}, stream));
  // A filter type of 5 on the first, a middle and the last row.
  for (std::size_t row : {std::size_t{0}, std::size_t{6}, std::size_t{12}}) {
    auto bad = raw;
    bad[row * (1 + 19 * 4)] = 5;
    out.push_back(png_builder::file(header, {}, png_builder::deflate(bad, 6)));
  }
  // Damage in a chunk of its own: a broken check, a chunk of another kind between image data, an
  // empty image data chunk, more image data after the stream's end.
  const auto split = png_builder::file(header, {}, stream, 40);
  auto bad_crc = split;
  bad_crc[8 + 25 + 12 + 40 + 11] ^= 1;  // the second IDAT's check
  out.push_back(bad_crc);
  base::Bytes interrupted(split.begin(), split.begin() + 8 + 25 + 52);
  png_builder::chunk(interrupted, "tEXt", base::Bytes{'k', 0});
  interrupted.insert(interrupted.end(), split.begin() + 8 + 25 + 52, split.end());
  out.push_back(interrupted);
  base::Bytes empty_first(split.begin(), split.begin() + 8 + 25);
  png_builder::chunk(empty_first, "IDAT", {});
  empty_first.insert(empty_first.end(), split.begin() + 8 + 25, split.end());
  out.push_back(empty_first);
  auto extra_idat = png_builder::file(header, {}, stream);
  extra_idat.resize(extra_idat.size() - 12);
  png_builder::chunk(extra_idat, "IDAT", base::Bytes{1, 2, 3});
  png_builder::chunk(extra_idat, "IEND", {});
  out.push_back(extra_idat);
  // Sizes beyond libpng's limit, and a damaged header check.
  out.push_back(png_builder::file({1000001, 1, 8, 6, false}, {}, stream));
  auto bad_header = png_builder::file(header, {}, stream);
  bad_header[8 + 8 + 13] ^= 1;
  out.push_back(bad_header);
  return out;
}

TEST(PngReader, DamagedFilesFailAsWithTheSimplifiedDecoder) {
  expect_same_as_simplified(damaged_fixtures(), "damaged");
  expect_same_as_simplified(plain_rgba_fixtures(), "plain RGBA");
}

TEST(PngBuilder, ZerosStreamInflatesToZeros) {
  for (std::size_t n :
       {std::size_t{0}, std::size_t{5}, std::size_t{1} << 20, (std::size_t{3} << 20) + 77}) {
    const auto stream = png_builder::zlib_of_zeros(n);
    base::Bytes out(n + 1, 1);
    uLongf size = static_cast<uLongf>(out.size());
    ASSERT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK)
        << n;
    EXPECT_EQ(size, n);
    EXPECT_EQ(std::count(out.begin(), out.begin() + static_cast<long>(n), 0), static_cast<long>(n));
  }
}

}  // namespace
