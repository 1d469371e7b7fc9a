#pragma once
// ChaCha20 keystream (the block function of RFC 8439 with a 96-bit nonce and a 32-bit block
// counter), made eight blocks at a time: the signer's fast source of sampler randomness.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fndsa::internal {

class ChaCha20 {
 public:
  static constexpr std::size_t kBlock = 64;
  static constexpr std::size_t kBatch = 8 * kBlock;

  ChaCha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
           std::uint32_t counter);
  ~ChaCha20();
  ChaCha20(const ChaCha20&) = delete;
  ChaCha20& operator=(const ChaCha20&) = delete;

  // The next eight keystream blocks.
  void next_batch(std::span<std::uint8_t, kBatch> out);

 private:
  std::array<std::uint32_t, 16> input_{};
};

}  // namespace fndsa::internal
