#include "fndsa/internal/shake256.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fndsa::internal {
namespace {

constexpr std::array<std::uint64_t, 24> kRoundConstants = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets r[x + 5y] of the rho step.
constexpr std::array<unsigned, 25> kRho = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                           25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

constexpr std::uint64_t rotl(std::uint64_t v, unsigned n) {
  return n == 0 ? v : (v << n) | (v >> (64 - n));
}

// Lane i of the state holds bytes 8i..8i+7 of the sponge, little-endian.
void xor_byte(std::array<std::uint64_t, 25>& st, std::size_t pos, std::uint8_t b) {
  st[pos >> 3] ^= static_cast<std::uint64_t>(b) << (8 * (pos & 7));
}

std::uint8_t get_byte(const std::array<std::uint64_t, 25>& st, std::size_t pos) {
  return static_cast<std::uint8_t>(st[pos >> 3] >> (8 * (pos & 7)));
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& a) {
  for (std::uint64_t rc : kRoundConstants) {
    // theta
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[x + y] ^= d;
    }
    // rho and pi: B[y, 2x + 3y] = rot(A[x, y], r[x, y])
    std::uint64_t b[25];
    for (int x = 0; x < 5; ++x) {
      for (int y = 0; y < 5; ++y) {
        b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl(a[x + 5 * y], kRho[x + 5 * y]);
      }
    }
    // chi
    for (int y = 0; y < 25; y += 5) {
      for (int x = 0; x < 5; ++x) {
        a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
      }
    }
    // iota
    a[0] ^= rc;
  }
}

Shake256::~Shake256() {
  volatile std::uint64_t* p = state_.data();
  for (std::size_t i = 0; i < state_.size(); ++i) p[i] = 0;
}

void Shake256::reset() {
  state_.fill(0);
  pos_ = 0;
  squeezing_ = false;
}

void Shake256::absorb(std::span<const std::uint8_t> data) {
  if (squeezing_) {
    std::fputs("SHAKE-256: absorb after squeeze\n", stderr);
    std::abort();
  }
  std::size_t i = 0;
  // Whole aligned lanes go in eight bytes at a time.
  while (i < data.size()) {
    if ((pos_ & 7) == 0 && data.size() - i >= 8 && pos_ + 8 <= kRate) {
      std::uint64_t lane = 0;
      for (int k = 7; k >= 0; --k) lane = (lane << 8) | data[i + k];
      state_[pos_ >> 3] ^= lane;
      pos_ += 8;
      i += 8;
    } else {
      xor_byte(state_, pos_++, data[i++]);
    }
    if (pos_ == kRate) {
      keccak_f1600(state_);
      pos_ = 0;
    }
  }
}

void Shake256::finish() {
  xor_byte(state_, pos_, 0x1F);
  xor_byte(state_, kRate - 1, 0x80);
  keccak_f1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void Shake256::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) finish();
  for (std::size_t i = 0; i < out.size();) {
    if (pos_ == kRate) {
      keccak_f1600(state_);
      pos_ = 0;
    }
    std::size_t take = std::min(out.size() - i, kRate - pos_);
    for (std::size_t k = 0; k < take; ++k) out[i + k] = get_byte(state_, pos_ + k);
    pos_ += take;
    i += take;
  }
}

std::uint64_t Shake256::next_u64() {
  std::uint8_t b[8];
  squeeze(b);
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | b[k];
  return v;
}

std::uint8_t Shake256::next_u8() {
  std::uint8_t b;
  squeeze(std::span<std::uint8_t>(&b, 1));
  return b;
}

void shake256(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  Shake256 h;
  h.absorb(data);
  h.squeeze(out);
}

}  // namespace fndsa::internal
