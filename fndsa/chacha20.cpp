#include "fndsa/internal/chacha20.hpp"

#include <bit>
#include <cstring>

#include "fndsa/internal/wipe.hpp"

namespace fndsa::internal {
namespace {

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// Eight 32-bit lanes: word w of the eight blocks side by side. Without AVX2 the compiler splits
// each operation into two 128-bit halves.
typedef std::uint32_t Lanes __attribute__((vector_size(32)));

// By reference only: passing 32-byte vectors by value would depend on the target's ABI.
inline void xor_rotl(Lanes& v, const Lanes& w, int n) {
  v ^= w;
  v = (v << n) | (v >> (32 - n));
}

inline void quarter(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
  a += b;
  xor_rotl(d, a, 16);
  c += d;
  xor_rotl(b, c, 12);
  a += b;
  xor_rotl(d, a, 8);
  c += d;
  xor_rotl(b, c, 7);
}

__attribute__((target_clones("avx2", "default"))) void batch(const std::uint32_t* input,
                                                             std::uint8_t* out) {
  Lanes x[16];
  Lanes start[16];
  for (int w = 0; w < 16; ++w) {
    for (int j = 0; j < 8; ++j) start[w][j] = input[w];
  }
  for (int j = 0; j < 8; ++j) start[12][j] = input[12] + static_cast<std::uint32_t>(j);
  for (int w = 0; w < 16; ++w) x[w] = start[w];
  for (int round = 0; round < 10; ++round) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (int w = 0; w < 16; ++w) {
    x[w] += start[w];
  }
  // Word w of block j goes to bytes 64 j + 4 w, little-endian.
  for (int w = 0; w < 16; ++w) {
    for (int j = 0; j < 8; ++j) {
      std::uint32_t v = x[w][j];
      if constexpr (std::endian::native != std::endian::little) v = std::byteswap(v);
      std::memcpy(out + 64 * j + 4 * w, &v, 4);
    }
  }
  wipe(x, 16);
  wipe(start, 16);
}

}  // namespace

ChaCha20::ChaCha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                   std::uint32_t counter) {
  input_[0] = 0x61707865;
  input_[1] = 0x3320646e;
  input_[2] = 0x79622d32;
  input_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) input_[4 + i] = load_le32(key.data() + 4 * i);
  input_[12] = counter;
  for (int i = 0; i < 3; ++i) input_[13 + i] = load_le32(nonce.data() + 4 * i);
}

ChaCha20::~ChaCha20() {
  wipe(input_.data(), input_.size());
}

void ChaCha20::next_batch(std::span<std::uint8_t, kBatch> out) {
  batch(input_.data(), out.data());
  input_[12] += 8;
}

}  // namespace fndsa::internal
