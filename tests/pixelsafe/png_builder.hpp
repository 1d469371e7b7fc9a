#pragma once
// PNG files put together chunk by chunk, without libpng: any size, colour type, bit depth and
// interlace, any scanline bytes, extra chunks, with correct CRCs and a real zlib stream (or a
// truncated one). Shared by the tests and the fuzz targets.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace png_builder {

struct Header {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t depth = 8;
  std::uint8_t color = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  bool interlaced = false;
};

inline int channels(std::uint8_t color) {
  switch (color) {
    case 0:
    case 3:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    default:
      return 4;
  }
}

// Adam7: first row, first column, row step, column step of each pass.
inline constexpr std::array<std::array<std::uint32_t, 4>, 7> kPasses{{
    {0, 0, 8, 8},
    {0, 4, 8, 8},
    {4, 0, 8, 4},
    {0, 2, 4, 4},
    {2, 0, 4, 2},
    {0, 1, 2, 2},
    {1, 0, 2, 1},
}};

// Calls line(width_in_pixels) for every scanline of the image data, in stream order.
template <class Line>
void for_each_scanline(const Header& h, Line line) {
  if (!h.interlaced) {
    for (std::uint32_t y = 0; y < h.height; ++y) line(h.width);
    return;
  }
  for (const auto& [y0, x0, dy, dx] : kPasses) {
    if (h.width <= x0 || h.height <= y0) continue;
    const std::uint32_t w = (h.width - x0 + dx - 1) / dx;
    for (std::uint32_t y = y0; y < h.height; y += dy) line(w);
  }
}

inline std::size_t line_bytes(const Header& h, std::uint32_t pixels) {
  return 1 + (std::size_t{pixels} * static_cast<unsigned>(channels(h.color) * h.depth) + 7) / 8;
}

// Bytes of the inflated image data: every scanline with its filter byte.
inline std::size_t image_data_size(const Header& h) {
  std::size_t total = 0;
  for_each_scanline(h, [&](std::uint32_t w) { total += line_bytes(h, w); });
  return total;
}

// Unfiltered scanlines of the samples sample(x, y, channel), packed at the header's depth.
template <class Sample>
base::Bytes unfiltered(const Header& h, Sample sample) {
  base::Bytes raw;
  const auto put_line = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t dx, std::uint32_t w) {
    raw.push_back(0);
    unsigned bits = 0, filled = 0;
    for (std::uint32_t i = 0; i < w; ++i) {
      for (int c = 0; c < channels(h.color); ++c) {
        const unsigned v = sample(x0 + i * dx, y, c) & ((1u << h.depth) - 1);
        if (h.depth == 16) {
          raw.push_back(static_cast<std::uint8_t>(v >> 8));
          raw.push_back(static_cast<std::uint8_t>(v));
          continue;
        }
        bits = bits << h.depth | v;
        filled += h.depth;
        if (filled == 8) {
          raw.push_back(static_cast<std::uint8_t>(bits));
          bits = filled = 0;
        }
      }
    }
    if (filled > 0) raw.push_back(static_cast<std::uint8_t>(bits << (8 - filled)));
  };
  if (!h.interlaced) {
    for (std::uint32_t y = 0; y < h.height; ++y) put_line(y, 0, 1, h.width);
    return raw;
  }
  for (const auto& [y0, x0, dy, dx] : kPasses) {
    if (h.width <= x0 || h.height <= y0) continue;
    for (std::uint32_t y = y0; y < h.height; y += dy)
      put_line(y, x0, dx, (h.width - x0 + dx - 1) / dx);
  }
  return raw;
}

inline void put32(base::Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void chunk(base::Bytes& png, std::string_view type, base::ByteView data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t body = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  put32(png, static_cast<std::uint32_t>(
                 crc32(0, png.data() + body, static_cast<uInt>(png.size() - body))));
}

inline base::Bytes signature() {
  return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
}

inline base::Bytes ihdr(const Header& h) {
  base::Bytes data;
  put32(data, h.width);
  put32(data, h.height);
  data.insert(data.end(), {h.depth, h.color, 0, 0, static_cast<std::uint8_t>(h.interlaced)});
  return data;
}

inline base::Bytes deflate(base::ByteView raw, int level) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  base::Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  out.resize(size);
  return out;
}

// The zlib stream of n zero bytes, made without deflating them all: one megabyte's block, cut
// loose from what came before by a full flush, is the same every time, so it is repeated.
inline base::Bytes zlib_of_zeros(std::size_t n) {
  constexpr std::size_t kPiece = 1 << 20;
  static const base::Bytes zeros(kPiece, 0);
  const auto raw_deflate = [](std::size_t size, int flush) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::array<std::uint8_t, 8192> out{};
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);  // a megabyte of zeros deflates to about a kilobyte
    base::Bytes used(out.begin(), out.begin() + static_cast<long>(z.total_out));
    deflateEnd(&z);
    return used;
  };
  base::Bytes stream{0x78, 0xda};
  const auto piece = raw_deflate(kPiece, Z_FULL_FLUSH);
  for (std::size_t i = 0; i < n / kPiece; ++i)
    stream.insert(stream.end(), piece.begin(), piece.end());
  const auto last = raw_deflate(n % kPiece, Z_FINISH);
  stream.insert(stream.end(), last.begin(), last.end());
  // Adler-32 of zeros: the first sum stays 1, the second grows by 1 a byte.
  put32(stream, static_cast<std::uint32_t>((n % 65521) << 16 | 1));
  return stream;
}

struct Chunk {
  std::string_view type;
  base::Bytes data;
};

// Signature, IHDR, the chunks given, the zlib stream in IDAT chunks of at most idat_size
// bytes (its first keep bytes only, when keep is smaller), IEND; written over png, whose storage
// is kept, so that one file after another allocates nothing once it is large enough.
inline void file_into(base::Bytes& png, const Header& h, const std::vector<Chunk>& before_data,
                      base::ByteView zlib_stream, std::size_t idat_size = 1 << 16,
                      std::size_t keep = SIZE_MAX) {
  const base::Bytes start = signature();
  png.assign(start.begin(), start.end());
  chunk(png, "IHDR", ihdr(h));
  for (const auto& c : before_data) chunk(png, c.type, c.data);
  const auto stream = zlib_stream.first(std::min(keep, zlib_stream.size()));
  for (std::size_t at = 0; at < stream.size(); at += idat_size) {
    chunk(png, "IDAT", stream.subspan(at, std::min(idat_size, stream.size() - at)));
  }
  chunk(png, "IEND", {});
}

inline base::Bytes file(const Header& h, const std::vector<Chunk>& before_data,
                        base::ByteView zlib_stream, std::size_t idat_size = 1 << 16,
                        std::size_t keep = SIZE_MAX) {
  base::Bytes png;
  file_into(png, h, before_data, zlib_stream, idat_size, keep);
  return png;
}

// The chunk put right after IHDR of a whole PNG file.
inline base::Bytes with_chunk(base::ByteView png, std::string_view type, base::ByteView data) {
  constexpr std::size_t after_ihdr = 8 + 12 + 13;
  base::Bytes out(png.begin(), png.begin() + after_ihdr);
  chunk(out, type, data);
  out.insert(out.end(), png.begin() + after_ihdr, png.end());
  return out;
}

}  // namespace png_builder
