#pragma once
// FN-DSA with Falcon-512 parameters (logn 9, q = 12289): key generation, randomised signing in
// pure mode with an empty context, and verification. Standard encodings.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace fndsa {

inline constexpr std::size_t kLogN = 9;
inline constexpr std::size_t kN = 512;
inline constexpr std::size_t kSeedSize = 48;
inline constexpr std::size_t kSigningKeySize = 1281;   // header 0x59
inline constexpr std::size_t kVerifyingKeySize = 897;  // header 0x09
inline constexpr std::size_t kSignatureSize = 666;     // header 0x39

using SigningKeyBytes = std::array<std::uint8_t, kSigningKeySize>;
using VerifyingKeyBytes = std::array<std::uint8_t, kVerifyingKeySize>;
using SignatureBytes = std::array<std::uint8_t, kSignatureSize>;

struct KeyPair {
  SigningKeyBytes signing_key;
  VerifyingKeyBytes verifying_key;
};

// Deterministic key generation from a 48-byte seed (expanded with SHAKE-256).
KeyPair generate_key_pair(std::span<const std::uint8_t, kSeedSize> seed);

// Key generation from a fresh seed of the operating system (a failing source is a fatal check).
KeyPair generate_key_pair();

// A decoded signing key (f, g, F; G and the sampling tree are derived on decoding).
class SigningKey {
 public:
  // Nothing unless the bytes are exactly a canonical Falcon-512 signing key: f invertible mod q,
  // a G with 8-bit coefficients and f G - g F = q, and a basis whose sampling deviations lie in
  // the sampler's range.
  static std::optional<SigningKey> decode(std::span<const std::uint8_t> bytes);

  // Randomised FN-DSA signature of the message (pure mode, empty context), with nonce and sampler
  // seed from the operating system's random source (getrandom; its failure is fatal).
  SignatureBytes sign(std::span<const std::uint8_t> message) const;

  // The same with the randomness expanded from a caller-given seed (deterministic, for tests).
  SignatureBytes sign_with_seed(std::span<const std::uint8_t> message,
                                std::span<const std::uint8_t> seed) const;

  const VerifyingKeyBytes& verifying_key() const;

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

 private:
  struct State;
  explicit SigningKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// True only for a canonical verifying key, a canonical 666-byte signature and a valid FN-DSA
// signature of the message (pure mode, empty context).
bool verify(std::span<const std::uint8_t> verifying_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

}  // namespace fndsa
