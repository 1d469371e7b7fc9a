#pragma once
// The Gaussian sampler over the integers of Falcon-512 signing: SamplerZ with its RCDT base
// sampler and the BerExp rejection step, fed by a byte source. The byte source is either a
// ChaCha20 keystream (signing) or a fixed byte string (known-answer tests).
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fndsa/internal/chacha20.hpp"

namespace fndsa::internal {

inline constexpr double kSigma = 165.7366171829776;
inline constexpr double kSigmaMin = 1.2778336969128337;
inline constexpr double kSigmaMax = 1.8205;

class SamplerRandom {
 public:
  // The ChaCha20 keystream of the key (zero nonce, counter from zero).
  explicit SamplerRandom(std::span<const std::uint8_t, 32> key);
  // Exactly the given bytes; reading past them is a programming error (fatal).
  explicit SamplerRandom(const std::vector<std::uint8_t>& fixed);
  ~SamplerRandom();
  SamplerRandom(const SamplerRandom&) = delete;
  SamplerRandom& operator=(const SamplerRandom&) = delete;

  std::uint8_t next_u8() {
    if (pos_ == len_) refill(1);
    return buf_[pos_++];
  }
  // The next k bytes (k at most 48) without reading them: valid until the next read. From a
  // fixed source, bytes past its end show as zeros (a look-ahead that is never read).
  const std::uint8_t* peek(std::size_t k) {
    if (len_ - pos_ < k && stream_) refill(k);
    return buf_.data() + pos_;
  }
  void skip(std::size_t k) {
    if (len_ - pos_ < k) refill(k);
    pos_ += k;
  }
  // Bytes read so far from a fixed source.
  std::size_t consumed() const { return pos_; }

 private:
  void refill(std::size_t need);
  std::unique_ptr<ChaCha20> stream_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// An integer from (very close to) the discrete Gaussian of centre mu and deviation sigma' =
// 1 / inv_sigma, sigma' in [kSigmaMin, kSigmaMax]. Its running time and memory accesses do not
// depend on mu or sigma' beyond the published rejection loop.
int sampler_z(SamplerRandom& rng, double mu, double inv_sigma);

// Two independent samples of the same deviation, with centres mu0 and mu1. Each follows the
// loop of sampler_z; while both are pending, a round draws the candidate of the first (its 10
// bytes), then of the second, then the first's comparison bytes, then the second's, and the one
// left over finishes alone.
void sampler_z_pair(SamplerRandom& rng, double mu0, double mu1, double inv_sigma, double& z0,
                    double& z1);

// The BerExp threshold z ~ 2^64 ccs exp(-x) (x >= 0, ccs in [sigma_min / sigma_max, 1]) that the
// samplers compare uniform 64-bit values with, on the chosen code path.
std::uint64_t ber_threshold(double x, double ccs);

}  // namespace fndsa::internal
