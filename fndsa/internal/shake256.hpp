#pragma once
// SHAKE-256 as a true extendable-output stream: absorb any number of pieces, then squeeze any
// number of bytes in any number of calls; the bytes are those of one continuous output stream.
// Keccak-f[1600] is computed here because the OpenSSL 3.0 EVP interface can finalise an XOF only
// once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fndsa::internal {

class Shake256 {
 public:
  static constexpr std::size_t kRate = 136;

  Shake256() = default;
  ~Shake256();  // wipes the state
  Shake256(const Shake256&) = default;
  Shake256& operator=(const Shake256&) = default;

  // Absorbing after the first squeeze is a programming error (fatal).
  void absorb(std::span<const std::uint8_t> data);
  // The first call pads and switches to squeezing.
  void squeeze(std::span<std::uint8_t> out);
  // The next 8 output bytes read as a little-endian integer.
  std::uint64_t next_u64();
  std::uint8_t next_u8();
  // Back to the empty input.
  void reset();

 private:
  void finish();
  std::array<std::uint64_t, 25> state_{};
  std::size_t pos_ = 0;  // byte position within the current rate block
  bool squeezing_ = false;
};

// One-shot SHAKE-256 of data into out (any length).
void shake256(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);

// The Keccak-f[1600] permutation (24 rounds) on a little-endian lane state.
void keccak_f1600(std::array<std::uint64_t, 25>& state);

}  // namespace fndsa::internal
