// Digests of the seeded paths' outputs, on the processor's code paths and on the portable ones. Key
// generation and seeded signing are deterministic; a change to the arithmetic underneath (FFT,
// sampler, dispatch) that moves a single output bit shows up here, and a decoder or verifier that
// goes wrong on either path refuses the signatures.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fndsa/fndsa.hpp"
#include "fndsa/internal/cpu.hpp"
#include "independent_key_fixture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

using fixture::from_hex;

std::string sha256_hex(const Bytes& data) {
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr), 1);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The parameter forces the portable code paths.
class KnownAnswers : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { fndsa::internal::force_portable(GetParam()); }
  void TearDown() override { fndsa::internal::force_portable(false); }
};

template <class A>
void append(Bytes& out, const A& a) {
  out.insert(out.end(), a.begin(), a.end());
}

std::array<std::uint8_t, fndsa::kSeedSize> seed_of(std::uint8_t tag) {
  std::array<std::uint8_t, fndsa::kSeedSize> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(tag + 3 * i);
  return seed;
}

TEST_P(KnownAnswers, SeededKeyGeneration) {
  // Signing key, then verifying key, of each seed in turn; and the verifying keys alone.
  Bytes all;
  Bytes verifying_keys;
  for (std::uint8_t tag = 0; tag < 4; ++tag) {
    const auto pair = fndsa::generate_key_pair(seed_of(tag));
    append(all, pair.signing_key);
    append(all, pair.verifying_key);
    append(verifying_keys, pair.verifying_key);
  }
  // Recorded from this code: how a seed drives the sampling of f and g is this library's own
  // choice (@noble/post-quantum makes other keys from the same seeds), so no other implementation
  // gives these keys. tests/oracle/oracle.mjs has noble derive each verifying key and sign with
  // each signing key (which needs the right F), and checks the digest below.
  EXPECT_EQ(sha256_hex(all), "313e0e5bbb37c89812ab78a6414a570929a35fcf0aa1fa11ab17cecbdba45e56");
  // Produced independently: the verifying keys that @noble/post-quantum 0.8.0
  // (falcon512padded.getPublicKey) derives from these four signing keys, as tests/oracle/oracle.mjs
  // prints them.
  EXPECT_EQ(sha256_hex(verifying_keys),
            "e47dfcbcd51e5c81d2e72fd1f0f53b3eec6c949dd68b84fdff7019731faef468");
}

TEST_P(KnownAnswers, SeededSignatures) {
  const auto key = fndsa::SigningKey::decode(from_hex(fixture::kSigningKeyHex));
  ASSERT_TRUE(key.has_value());
  const Bytes msg(fixture::kMessage, fixture::kMessage + 7);

  const std::uint8_t first_seed[] = {1, 2, 3};
  const auto first = key->sign_with_seed(msg, first_seed);
  EXPECT_EQ(sha256_hex(Bytes(first.begin(), first.end())),
            "0a5ae2949e9c13089ce300d58c76be8efcd3fe767e33328f72b9d055abee40d2");

  // Many seeds (hence many sampler draws, rejections and restarts), and a generated key.
  const auto pair = fndsa::generate_key_pair(seed_of(9));
  const auto generated = fndsa::SigningKey::decode(pair.signing_key);
  ASSERT_TRUE(generated.has_value());
  Bytes all;
  for (std::uint8_t s = 0; s < 64; ++s) {
    const std::uint8_t seed[] = {s, 0x5A};
    const auto by_key = key->sign_with_seed(msg, seed);
    const auto by_generated = generated->sign_with_seed(msg, seed);
    // Verification decodes each signature and redoes the ring arithmetic on the same paths.
    EXPECT_TRUE(fndsa::verify(key->verifying_key(), msg, by_key));
    EXPECT_TRUE(fndsa::verify(pair.verifying_key, msg, by_generated));
    append(all, by_key);
    append(all, by_generated);
  }
  // Recorded from this code, as is the digest above: the nonce and the sampler's keystream are
  // drawn from the seed in this library's own way. @noble/post-quantum draws a 40-byte nonce and a
  // 48-byte sampler seed, and expands that seed with a generator of its own choosing, so its
  // signatures are not reproduced here. tests/oracle/oracle.mjs makes these same signatures, has
  // noble verify each one, and checks both digests.
  EXPECT_EQ(sha256_hex(all), "1e6a0c9e2b9089646f1f87fb43b35ba5d10f1b81cd86dee12ff5c6ab8a3b88c8");
}

INSTANTIATE_TEST_SUITE_P(Paths, KnownAnswers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Native"; });

}  // namespace
