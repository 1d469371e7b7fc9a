#pragma once
// The Gaussian sampler over the integers of Falcon-512 signing: SamplerZ with its RCDT base
// sampler and the BerExp rejection step, fed by a byte source. The byte source is either a
// SHAKE-256 stream (signing) or a fixed byte string (known-answer tests).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fndsa/internal/shake256.hpp"

namespace fndsa::internal {

inline constexpr double kSigma = 165.7366171829776;
inline constexpr double kSigmaMin = 1.2778336969128337;
inline constexpr double kSigmaMax = 1.8205;

class SamplerRandom {
 public:
  // Bytes squeezed from a stream that has absorbed its seed.
  explicit SamplerRandom(Shake256 stream);
  // Exactly the given bytes; reading past them is a programming error (fatal).
  explicit SamplerRandom(std::span<const std::uint8_t> fixed);
  ~SamplerRandom();
  SamplerRandom(const SamplerRandom&) = delete;
  SamplerRandom& operator=(const SamplerRandom&) = delete;

  std::uint8_t next_u8() {
    if (pos_ == buf_.size()) refill();
    return buf_[pos_++];
  }
  // Bytes read so far from a fixed source.
  std::size_t consumed() const { return pos_; }

 private:
  void refill();
  Shake256 stream_;
  bool fixed_ = false;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
};

// An integer from (very close to) the discrete Gaussian of centre mu and deviation sigma_prime,
// sigma_prime in [kSigmaMin, kSigmaMax]. Its running time and memory accesses do not depend on
// mu or sigma_prime beyond the published rejection loop.
int sampler_z(SamplerRandom& rng, double mu, double sigma_prime);

}  // namespace fndsa::internal
