#include "fndsa/internal/chacha20.hpp"

namespace fndsa::internal {
namespace {

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline std::uint32_t rotl32(std::uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

// Lanes: word w of block j is x[w][j]; each step runs over the eight blocks at once, which the
// compiler turns into vector instructions (AVX2 where the processor has it).
__attribute__((target_clones("avx2", "default"))) void batch(const std::uint32_t* input,
                                                             std::uint8_t* out) {
  std::uint32_t x[16][8];
  for (int w = 0; w < 16; ++w) {
    for (int j = 0; j < 8; ++j) x[w][j] = input[w];
  }
  for (int j = 0; j < 8; ++j) x[12][j] = input[12] + static_cast<std::uint32_t>(j);
  std::uint32_t start12[8];
  for (int j = 0; j < 8; ++j) start12[j] = x[12][j];

  auto quarter = [&x](int a, int b, int c, int d) {
    for (int j = 0; j < 8; ++j) {
      x[a][j] += x[b][j];
      x[d][j] = rotl32(x[d][j] ^ x[a][j], 16);
      x[c][j] += x[d][j];
      x[b][j] = rotl32(x[b][j] ^ x[c][j], 12);
      x[a][j] += x[b][j];
      x[d][j] = rotl32(x[d][j] ^ x[a][j], 8);
      x[c][j] += x[d][j];
      x[b][j] = rotl32(x[b][j] ^ x[c][j], 7);
    }
  };
  for (int round = 0; round < 10; ++round) {
    quarter(0, 4, 8, 12);
    quarter(1, 5, 9, 13);
    quarter(2, 6, 10, 14);
    quarter(3, 7, 11, 15);
    quarter(0, 5, 10, 15);
    quarter(1, 6, 11, 12);
    quarter(2, 7, 8, 13);
    quarter(3, 4, 9, 14);
  }
  for (int w = 0; w < 16; ++w) {
    for (int j = 0; j < 8; ++j) {
      const std::uint32_t v = x[w][j] + (w == 12 ? start12[j] : input[w]);
      std::uint8_t* p = out + 64 * j + 4 * w;
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v >> 16);
      p[3] = static_cast<std::uint8_t>(v >> 24);
    }
  }
  volatile std::uint32_t* wipe = &x[0][0];
  for (int i = 0; i < 16 * 8; ++i) wipe[i] = 0;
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
  volatile std::uint32_t* p = input_.data();
  for (std::size_t i = 0; i < input_.size(); ++i) p[i] = 0;
}

void ChaCha20::next_batch(std::span<std::uint8_t, kBatch> out) {
  batch(input_.data(), out.data());
  input_[12] += 8;
}

}  // namespace fndsa::internal
