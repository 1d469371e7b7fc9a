/*
 * Computes SHAKE-256 over a state of 25 64-bit lanes permuted by Keccak-f[1600]. Shake256 keeps a
 * byte position pos_ inside the rate. absorb XORs input in at pos_ and permutes each time a block
 * fills, finish pads and permutes once, and squeeze copies bytes out from pos_, permuting whenever
 * a block is used up. All input must be absorbed before the first squeeze: absorbing afterwards is
 * fatal, and reset returns the object to an empty absorbing state.
 */
#include "fndsa/internal/shake256.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/fatal.hpp"
#include "base/secret.hpp"
#include "fndsa/internal/cpu.hpp"

namespace fndsa::internal {
namespace {

// Iota constants, one per round, XORed into lane 0 after chi; the loop below runs once per entry,
// so their count fixes the number of rounds at 24.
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

// Masking both shift counts keeps them below 64, so n = 0 is defined: v << 0 | v >> 0 gives v.
constexpr std::uint64_t rotl(std::uint64_t v, unsigned n) {
  return (v << (n & 63)) | (v >> ((64 - n) & 63));
}

// Lane i of the state holds bytes 8i..8i+7 of the sponge, little-endian.
void xor_byte(std::array<std::uint64_t, 25>& st, std::size_t pos, std::uint8_t b) {
  // Example: pos 13 is lane 1, shifted by 8 * 5 = 40 bits, so it is the sixth byte of that lane.
  st[pos >> 3] ^= static_cast<std::uint64_t>(b) << (8 * (pos & 7));
}

std::uint8_t get_byte(const std::array<std::uint64_t, 25>& st, std::size_t pos) {
  return static_cast<std::uint8_t>(st[pos >> 3] >> (8 * (pos & 7)));
}

}  // namespace

// The 25 lanes live in locals through the 24 rounds; the step names follow the standard. The AVX2
// build has and-not and flag-free rotations in one instruction each.
void keccak_f1600(std::array<std::uint64_t, 25>& st) {
  run_chosen([&] {
    std::uint64_t a0 = st[0], a1 = st[1], a2 = st[2], a3 = st[3], a4 = st[4], a5 = st[5],
                  a6 = st[6], a7 = st[7], a8 = st[8], a9 = st[9], a10 = st[10], a11 = st[11],
                  a12 = st[12], a13 = st[13], a14 = st[14], a15 = st[15], a16 = st[16],
                  a17 = st[17], a18 = st[18], a19 = st[19], a20 = st[20], a21 = st[21],
                  a22 = st[22], a23 = st[23], a24 = st[24];
    for (std::uint64_t rc : kRoundConstants) {
      const std::uint64_t c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
      const std::uint64_t c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
      const std::uint64_t c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
      const std::uint64_t c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
      const std::uint64_t c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
      // d[x] = c[x-1] XOR c[x+1] rotated by one, with indices taken mod 5; it is XORed into every
      // lane of column x below.
      const std::uint64_t d0 = c4 ^ rotl(c1, 1);
      const std::uint64_t d1 = c0 ^ rotl(c2, 1);
      const std::uint64_t d2 = c1 ^ rotl(c3, 1);
      const std::uint64_t d3 = c2 ^ rotl(c4, 1);
      const std::uint64_t d4 = c3 ^ rotl(c0, 1);
      // Rho and pi together: lane (x, y) is rotated by kRho[x + 5y] and lands at b[y + 5((2x + 3y)
      // mod 5)]. For example a6, which is (1, 1), goes to b1.
      const std::uint64_t b0 = rotl(a0 ^ d0, kRho[0]);
      const std::uint64_t b1 = rotl(a6 ^ d1, kRho[6]);
      const std::uint64_t b2 = rotl(a12 ^ d2, kRho[12]);
      const std::uint64_t b3 = rotl(a18 ^ d3, kRho[18]);
      const std::uint64_t b4 = rotl(a24 ^ d4, kRho[24]);
      const std::uint64_t b5 = rotl(a3 ^ d3, kRho[3]);
      const std::uint64_t b6 = rotl(a9 ^ d4, kRho[9]);
      const std::uint64_t b7 = rotl(a10 ^ d0, kRho[10]);
      const std::uint64_t b8 = rotl(a16 ^ d1, kRho[16]);
      const std::uint64_t b9 = rotl(a22 ^ d2, kRho[22]);
      const std::uint64_t b10 = rotl(a1 ^ d1, kRho[1]);
      const std::uint64_t b11 = rotl(a7 ^ d2, kRho[7]);
      const std::uint64_t b12 = rotl(a13 ^ d3, kRho[13]);
      const std::uint64_t b13 = rotl(a19 ^ d4, kRho[19]);
      const std::uint64_t b14 = rotl(a20 ^ d0, kRho[20]);
      const std::uint64_t b15 = rotl(a4 ^ d4, kRho[4]);
      const std::uint64_t b16 = rotl(a5 ^ d0, kRho[5]);
      const std::uint64_t b17 = rotl(a11 ^ d1, kRho[11]);
      const std::uint64_t b18 = rotl(a17 ^ d2, kRho[17]);
      const std::uint64_t b19 = rotl(a23 ^ d3, kRho[23]);
      const std::uint64_t b20 = rotl(a2 ^ d2, kRho[2]);
      const std::uint64_t b21 = rotl(a8 ^ d3, kRho[8]);
      const std::uint64_t b22 = rotl(a14 ^ d4, kRho[14]);
      const std::uint64_t b23 = rotl(a15 ^ d0, kRho[15]);
      const std::uint64_t b24 = rotl(a21 ^ d1, kRho[21]);
      // Chi works within each group of five b values, wrapping from b4 back to b0.
      a0 = b0 ^ (~b1 & b2);
      a1 = b1 ^ (~b2 & b3);
      a2 = b2 ^ (~b3 & b4);
      a3 = b3 ^ (~b4 & b0);
      a4 = b4 ^ (~b0 & b1);
      a5 = b5 ^ (~b6 & b7);
      a6 = b6 ^ (~b7 & b8);
      a7 = b7 ^ (~b8 & b9);
      a8 = b8 ^ (~b9 & b5);
      a9 = b9 ^ (~b5 & b6);
      a10 = b10 ^ (~b11 & b12);
      a11 = b11 ^ (~b12 & b13);
      a12 = b12 ^ (~b13 & b14);
      a13 = b13 ^ (~b14 & b10);
      a14 = b14 ^ (~b10 & b11);
      a15 = b15 ^ (~b16 & b17);
      a16 = b16 ^ (~b17 & b18);
      a17 = b17 ^ (~b18 & b19);
      a18 = b18 ^ (~b19 & b15);
      a19 = b19 ^ (~b15 & b16);
      a20 = b20 ^ (~b21 & b22);
      a21 = b21 ^ (~b22 & b23);
      a22 = b22 ^ (~b23 & b24);
      a23 = b23 ^ (~b24 & b20);
      a24 = b24 ^ (~b20 & b21);
      a0 ^= rc;
    }
    st[0] = a0;
    st[1] = a1;
    st[2] = a2;
    st[3] = a3;
    st[4] = a4;
    st[5] = a5;
    st[6] = a6;
    st[7] = a7;
    st[8] = a8;
    st[9] = a9;
    st[10] = a10;
    st[11] = a11;
    st[12] = a12;
    st[13] = a13;
    st[14] = a14;
    st[15] = a15;
    st[16] = a16;
    st[17] = a17;
    st[18] = a18;
    st[19] = a19;
    st[20] = a20;
    st[21] = a21;
    st[22] = a22;
    st[23] = a23;
    st[24] = a24;
  });
}

Shake256::~Shake256() {
  // Wipes the lanes, which hold input and output bytes, before the memory is released.
  base::secret::wipe(std::span(state_));
}

void Shake256::reset() {
  state_.fill(0);
  pos_ = 0;
  squeezing_ = false;
}

void Shake256::absorb(std::span<const std::uint8_t> data) {
  // After finish has padded the state, further input would follow the padding, so absorbing is
  // refused.
  if (squeezing_) base::fatal("SHAKE-256: absorb after squeeze");
  std::size_t i = 0;
  // Whole aligned lanes go in eight bytes at a time.
  while (i < data.size()) {
    // The fast path needs pos_ on a lane boundary, eight input bytes left and the whole lane
    // inside the rate; otherwise single bytes advance pos_ until it is aligned.
    if ((pos_ & 7) == 0 && data.size() - i >= 8 && pos_ + 8 <= kRate) {
      std::uint64_t lane = 0;
      // Byte i + k goes to bits 8k..8k+7, matching xor_byte's little-endian layout on any host.
      for (int k = 7; k >= 0; --k) lane = (lane << 8) | data[i + k];
      state_[pos_ >> 3] ^= lane;
      pos_ += 8;
      i += 8;
    } else {
      xor_byte(state_, pos_++, data[i++]);
    }
    // Permuting as soon as a block fills keeps pos_ below kRate between calls, so finish always
    // pads inside the current block.
    if (pos_ == kRate) {
      keccak_f1600(state_);
      pos_ = 0;
    }
  }
}

void Shake256::finish() {
  // SHAKE padding puts the domain bits 0x1F at pos_ and the final 0x80 at the last rate byte. When
  // pos_ is kRate - 1, both land on one byte and give 0x9F.
  xor_byte(state_, pos_, 0x1F);
  xor_byte(state_, kRate - 1, 0x80);
  keccak_f1600(state_);
  pos_ = 0;
  squeezing_ = true;
}

void Shake256::squeeze(std::span<std::uint8_t> out) {
  // The first squeeze pads on its own, so callers may go straight from absorb to squeeze.
  if (!squeezing_) finish();
  for (std::size_t i = 0; i < out.size();) {
    // A used-up block is permuted only when more output is wanted, so successive calls continue
    // one stream: squeezing 8 bytes and then 8 more gives the same bytes as squeezing 16 at once.
    if (pos_ == kRate) {
      keccak_f1600(state_);
      pos_ = 0;
    }
    std::size_t take = std::min(out.size() - i, kRate - pos_);
    // On a little-endian host the lanes' memory is already in the sponge's byte order, so the
    // bytes are copied directly.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data() + i, reinterpret_cast<const std::uint8_t*>(state_.data()) + pos_,
                  take);
    } else {
      for (std::size_t k = 0; k < take; ++k) out[i + k] = get_byte(state_, pos_ + k);
    }
    pos_ += take;
    i += take;
  }
}

std::uint64_t Shake256::next_u64() {
  std::uint8_t b[8];
  squeeze(b);
  std::uint64_t v = 0;
  // Little-endian: b[0] becomes the least significant byte.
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
