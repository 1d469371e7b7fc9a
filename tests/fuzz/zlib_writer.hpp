#pragma once
// A zlib stream written symbol by symbol in one block of fixed Huffman codes: literal bytes,
// runs of one byte and copies from some distance back, with the Adler-32 of the bytes they stand
// for kept alongside. Images that are mostly runs, or one pattern repeated, are written this way
// in time proportional to their symbols, where deflating them scans every byte.
//
// The writer is the harness, not the code under test: none of it carries coverage. Its hot calls
// are inlined, and use plain arrays, as each inlined library accessor would bring its coverage
// call along.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"

namespace fuzz {

#define ZLIB_WRITER_NO_COVERAGE __attribute__((no_sanitize_coverage))
#define ZLIB_WRITER_INLINE [[gnu::always_inline]] inline __attribute__((no_sanitize_coverage))

// Adler-32 of a byte sequence given as bytes and runs of one byte. The sums are reduced only by
// value(): the first grows by at most 255 a byte and the second by the first, so a sequence of
// some hundred megabytes fits in 64 bits unreduced.
class Adler32 {
 public:
  ZLIB_WRITER_INLINE void byte(std::uint8_t v) {
    a_ += v;
    b_ += a_;
  }
  // n bytes of v: the first sum grows by v each byte, the second by the first each byte.
  ZLIB_WRITER_INLINE void run(std::uint8_t v, std::uint64_t n) {
    b_ += n * a_ + v * (n * (n + 1) / 2);
    a_ += n * v;
  }
  // From the sums over the whole sequence of its n bytes x_i: sum x_i and sum i * x_i, each
  // modulo the base. The second sum gains x_i once for each of the n - i bytes from i on.
  static std::uint32_t of_sums(std::uint64_t n, std::uint64_t sum, std::uint64_t weighted) {
    const std::uint64_t a = (1 + sum) % kBase;
    const std::uint64_t b =
        (n % kBase + n % kBase * sum % kBase + kBase - weighted % kBase) % kBase;
    return static_cast<std::uint32_t>(b << 16 | a);
  }
  std::uint32_t value() const {
    return static_cast<std::uint32_t>((b_ % kBase) << 16 | (a_ % kBase));
  }

  static constexpr std::uint64_t kBase = 65521;

 private:
  std::uint64_t a_ = 1, b_ = 0;
};

namespace zlib_codes {

struct Code {
  std::uint32_t bits;  // in the order they are written
  std::uint8_t length;
};

constexpr std::uint32_t reversed(std::uint32_t code, int length) {
  std::uint32_t out = 0;
  for (int i = 0; i < length; ++i) out |= ((code >> i) & 1) << (length - 1 - i);
  return out;
}

// Literal and length symbols 0 to 287 of the fixed code.
constexpr Code fixed(std::uint32_t symbol) {
  if (symbol < 144) return {reversed(0x30 + symbol, 8), 8};
  if (symbol < 256) return {reversed(0x190 + symbol - 144, 9), 9};
  if (symbol < 280) return {reversed(symbol - 256, 7), 7};
  return {reversed(0xc0 + symbol - 280, 8), 8};
}

template <std::size_t N>
struct Table {
  Code at[N];
};

// Bytes 0 to 255, and the end of the block.
inline constexpr Table<257> kLiterals = [] {
  Table<257> out{};
  for (std::uint32_t v = 0; v < 257; ++v) out.at[v] = fixed(v);
  return out;
}();

// Lengths 3 to 258: the symbol's code, then its extra bits.
inline constexpr Table<256> kLengths = [] {
  Table<256> out{};
  for (std::uint32_t d = 0; d < 256; ++d) {  // d is length - 3
    std::uint32_t symbol = 257 + d, extra = 0, extra_bits = 0;
    if (d == 255) {
      symbol = 285;
    } else if (d >= 8) {
      extra_bits = static_cast<std::uint32_t>(std::bit_width(d)) - 3;
      symbol = 257 + 4 * extra_bits + 4 + ((d >> extra_bits) & 3);
      extra = d & ((1u << extra_bits) - 1);
    }
    const Code c = fixed(symbol);
    out.at[d] = {c.bits | extra << c.length, static_cast<std::uint8_t>(c.length + extra_bits)};
  }
  return out;
}();

// Distance codes are five bits, then their extra bits.
ZLIB_WRITER_INLINE Code distance_code(std::uint32_t distance) {
  const std::uint32_t d = distance - 1;
  std::uint32_t symbol = d, extra = 0, extra_bits = 0;
  if (d >= 4) {
    extra_bits = 31 - static_cast<std::uint32_t>(__builtin_clz(d)) - 1;
    symbol = 2 * extra_bits + 2 + ((d >> extra_bits) & 1);
    extra = d & ((1u << extra_bits) - 1);
  }
  std::uint32_t code = 0;  // the five bits reversed
  for (int i = 0; i < 5; ++i) code |= ((symbol >> i) & 1) << (4 - i);
  return {code | extra << 5, static_cast<std::uint8_t>(5 + extra_bits)};
}

}  // namespace zlib_codes

class ZlibWriter {
 public:
  // A fresh stream: the zlib header and the start of its one, final, block.
  ZLIB_WRITER_NO_COVERAGE void begin() {
    if (out_.size() < (1 << 16)) out_.resize(1 << 16);
    data_ = out_.data();
    room_ = out_.size();
    data_[0] = 0x78;
    data_[1] = 0x01;
    at_ = 2;
    bits_ = 0;
    count_ = 0;
    last_ = -1;
    run_ = 0;
    put(0b011, 3);  // final block, fixed codes
  }

  ZLIB_WRITER_INLINE void literal(std::uint8_t v) {
    const zlib_codes::Code c = zlib_codes::kLiterals.at[v];
    put(c.bits, c.length);
    run_ = last_ == v ? run_ + 1 : 1;
    last_ = v;
  }

  // length >= 3 bytes copied from distance (1 to 32768) back; the caller knows what they are.
  // The inflater copies byte by byte, so a short distance makes each byte wait for the one just
  // written: the callers copy from a row or a period back, or double a run.
  ZLIB_WRITER_NO_COVERAGE void copy(std::uint32_t distance, std::size_t length) {
    const zlib_codes::Code d = zlib_codes::distance_code(distance);
    while (length > 0) {
      // Pieces of at most 258 bytes, none shorter than 3.
      const std::size_t piece = length <= 258 ? length : length - 258 < 3 ? length - 3 : 258;
      const zlib_codes::Code l = zlib_codes::kLengths.at[piece - 3];
      put(l.bits, l.length);
      put(d.bits, d.length);
      length -= piece;
    }
    last_ = -1;
    run_ = 0;
  }

  // n bytes of v: copies of the run so far, doubling it, once it has three bytes.
  ZLIB_WRITER_NO_COVERAGE void run(std::uint8_t v, std::size_t n) {
    std::size_t have = last_ == v ? run_ : 0;
    while (n > 0) {
      if (have < 3 || n < 3) {
        literal(v);
        ++have;
        --n;
        continue;
      }
      const std::size_t distance = have < 258 ? have : 258;
      const std::size_t piece = n < distance ? n : distance;
      copy(static_cast<std::uint32_t>(distance), piece);
      have += piece;
      n -= piece;
    }
    last_ = v;
    run_ = have;
  }

  // The end of the block and the Adler-32 of everything written: the whole stream.
  ZLIB_WRITER_NO_COVERAGE base::ByteView finish(std::uint32_t adler) {
    const zlib_codes::Code end = zlib_codes::kLiterals.at[256];
    put(end.bits, end.length);
    put(0, (8 - count_ % 8) % 8);
    for (int shift = 24; shift >= 0; shift -= 8) put((adler >> shift) & 0xff, 8);
    if (at_ + 8 > room_) grow();
    for (; count_ > 0; count_ -= 8, bits_ >>= 8) data_[at_++] = static_cast<std::uint8_t>(bits_);
    return base::ByteView(out_).first(at_);
  }

 private:
  ZLIB_WRITER_INLINE void put(std::uint32_t bits, int length) {
    bits_ |= std::uint64_t{bits} << count_;
    count_ += length;
    if (count_ < 32) return;
    if (at_ + 4 > room_) grow();
    for (int i = 0; i < 4; ++i) data_[at_++] = static_cast<std::uint8_t>(bits_ >> (8 * i));
    bits_ >>= 32;
    count_ -= 32;
  }

  ZLIB_WRITER_NO_COVERAGE void grow() {
    out_.resize(out_.size() * 2);
    data_ = out_.data();
    room_ = out_.size();
  }

  base::Bytes out_;
  std::uint8_t* data_ = nullptr;  // of out_, room_ bytes
  std::size_t room_ = 0;
  std::size_t at_ = 0;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  int last_ = -1;        // the byte last written, when it was a literal or a run
  std::size_t run_ = 0;  // how many bytes of it end the stream
};

}  // namespace fuzz

#undef ZLIB_WRITER_NO_COVERAGE
#undef ZLIB_WRITER_INLINE
