/*
 * Tests the public fndsa signing API end to end, on a fixed signing key from
 * independent_key_fixture and on generated key pairs. Each test builds its own Fixture, which
 * holds the decoded signing key, verifying key, signature and message. The rejection tests change
 * one part at a time and expect verify or SigningKey::decode to refuse the result. compressed_end
 * finds where the zero padding at the end of a signature begins, so that a signature can be cut to
 * its compressed length.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fndsa/fndsa.hpp"
#include "fndsa/internal/codec.hpp"
#include "independent_key_fixture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

using fixture::from_hex;

Bytes message_of(std::size_t len) {
  Bytes m(len);
  // Each byte is i * 7 + 1 cut to 8 bits, so messages of different lengths share the same prefix.
  for (std::size_t i = 0; i < len; ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return m;
}

template <class A>
Bytes to_vec(const A& a) {
  return Bytes(a.begin(), a.end());
}

struct Fixture {
  Bytes sk = from_hex(fixture::kSigningKeyHex);
  Bytes vk = from_hex(fixture::kVerifyingKeyHex);
  Bytes sig = from_hex(fixture::kSignatureHex);
  Bytes msg{fixture::kMessage, fixture::kMessage + 7};
};

// Offset of the first padding byte: the end of the compressed s2.
std::size_t compressed_end(const Bytes& sig) {
  std::size_t end = sig.size();
  while (end > 41 && sig[end - 1] == 0) --end;
  return end;
}

TEST(Signature, IndependentKeyDecodesAndItsSignatureVerifies) {
  Fixture fx;
  auto key = fndsa::SigningKey::decode(fx.sk);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_vec(key->verifying_key()), fx.vk);
  EXPECT_TRUE(fndsa::verify(fx.vk, fx.msg, fx.sig));
  EXPECT_FALSE(fndsa::verify(fx.vk, fx.msg, from_hex(fixture::kEarlierFalconSignatureHex)));
}

TEST(Signature, SignsAndVerifiesAcrossKeysAndMessageLengths) {
  Fixture fx;
  std::vector<std::pair<Bytes, Bytes>> keys = {{fx.sk, fx.vk}};
  // Two generated pairs, from seeds that differ only in their first byte, are added to the fixture
  // key.
  for (std::uint8_t s = 0; s < 2; ++s) {
    std::array<std::uint8_t, fndsa::kSeedSize> seed{};
    seed[0] = s;
    const auto pair = fndsa::generate_key_pair(seed);
    keys.emplace_back(to_vec(pair.signing_key), to_vec(pair.verifying_key));
  }
  for (const auto& [sk, vk] : keys) {
    auto key = fndsa::SigningKey::decode(sk);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(to_vec(key->verifying_key()), vk);
    for (std::size_t len : {0u, 1u, 32u, 1000u, 5000u}) {
      const auto msg = message_of(len);
      const auto sig = key->sign(msg);
      // Every signature, from each of the three keys and at every message length, must start with
      // the header byte 0x39.
      EXPECT_EQ(sig[0], 0x39);
      EXPECT_TRUE(fndsa::verify(vk, msg, sig)) << len;
    }
  }
}

TEST(Signature, SeededSigningIsDeterministicAndFreshSigningIsNot) {
  Fixture fx;
  auto key = fndsa::SigningKey::decode(fx.sk);
  ASSERT_TRUE(key.has_value());
  const std::uint8_t seed_a[] = {1, 2, 3};
  const std::uint8_t seed_b[] = {1, 2, 4};
  const auto a1 = key->sign_with_seed(fx.msg, seed_a);
  EXPECT_EQ(a1, key->sign_with_seed(fx.msg, seed_a));
  EXPECT_NE(a1, key->sign_with_seed(fx.msg, seed_b));
  // Unseeded signing must draw fresh randomness each time, so two signatures of the same message
  // differ.
  EXPECT_NE(key->sign(fx.msg), key->sign(fx.msg));
  EXPECT_TRUE(fndsa::verify(fx.vk, fx.msg, a1));
}

TEST(Signature, RejectsChangedSignatureMessageOrKeyAndNonCanonicalForms) {
  Fixture fx;
  auto key = fndsa::SigningKey::decode(fx.sk);
  ASSERT_TRUE(key.has_value());
  const std::uint8_t seed[] = {9};
  const Bytes sig = to_vec(key->sign_with_seed(fx.msg, seed));
  ASSERT_TRUE(fndsa::verify(fx.vk, fx.msg, sig));
  const std::size_t end = compressed_end(sig);
  // There must be padding after the compressed s2; without it, the padding and cut cases would
  // test nothing.
  ASSERT_LT(end, sig.size());

  auto changed = [](Bytes b, std::size_t at, std::uint8_t x) {
    b[at] ^= x;
    return b;
  };
  Bytes other_vk = fx.vk;
  other_vk[100] ^= 0x10;
  Bytes short_sig(sig.begin(), sig.end() - 1);
  Bytes long_sig = sig;
  long_sig.push_back(0);
  Bytes cut(sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(end));
  Bytes other_msg = fx.msg;
  other_msg.push_back('!');
  // A verifying key whose first coefficient is q (the 14 bits of 12289 = 11 0000 0000 0001).
  Bytes big_coefficient = fx.vk;
  big_coefficient[1] = 0xC0;
  big_coefficient[2] = static_cast<std::uint8_t>((big_coefficient[2] & 0x03) | 0x04);

  const struct {
    const char* what;
    Bytes vk, msg, sig;
  } cases[] = {
      {"nonce changed", fx.vk, fx.msg, changed(sig, 5, 0x01)},
      {"s2 changed", fx.vk, fx.msg, changed(sig, 60, 0x40)},
      {"header changed", fx.vk, fx.msg, changed(sig, 0, 0x01)},
      {"padding not zero", fx.vk, fx.msg, changed(sig, sig.size() - 1, 0x01)},
      {"665 bytes", fx.vk, fx.msg, short_sig},
      {"667 bytes", fx.vk, fx.msg, long_sig},
      {"cut to its compressed length", fx.vk, fx.msg, cut},
      {"message changed", fx.vk, other_msg, sig},
      {"empty message", fx.vk, {}, sig},
      {"another key", other_vk, fx.msg, sig},
      {"key header", changed(fx.vk, 0, 0x01), fx.msg, sig},
      {"key coefficient q", big_coefficient, fx.msg, sig},
      {"key cut", Bytes(fx.vk.begin(), fx.vk.end() - 1), fx.msg, sig},
      {"empty signature", fx.vk, fx.msg, {}},
  };
  // Each case changes exactly one thing from a valid key, message and signature, and verify must
  // refuse every one of them.
  for (const auto& c : cases) EXPECT_FALSE(fndsa::verify(c.vk, c.msg, c.sig)) << c.what;
}

TEST(Signature, NormBoundIsEnforced) {
  // s2 = 0 with the nonce of a valid signature: then s1 = c, whose norm is far above the bound.
  Fixture fx;
  std::array<std::uint8_t, fndsa::internal::codec::kNonceSize> nonce;
  std::copy(fx.sig.begin() + 1, fx.sig.begin() + 41, nonce.begin());
  std::array<std::int16_t, fndsa::kN> zero{};
  std::array<std::uint8_t, fndsa::kSignatureSize> sig;
  // encode_signature must accept an all-zero s2, so that the refusal below comes from verification
  // and not from encoding.
  ASSERT_TRUE(fndsa::internal::codec::encode_signature(nonce, zero, sig));
  EXPECT_FALSE(fndsa::verify(fx.vk, fx.msg, sig));
}

TEST(Signature, SigningKeyDecodingIsStrict) {
  Fixture fx;
  // Returns a copy of the fixture key with one byte XORed. The offsets used in the cases read as
  // one header byte followed by 384-byte blocks for f and then g, so 1 + 384 + 384 + 10 falls in
  // F.
  auto with = [&](std::size_t at, std::uint8_t x) {
    Bytes b = fx.sk;
    b[at] ^= x;
    return b;
  };
  const struct {
    const char* what;
    Bytes sk;
  } cases[] = {
      {"header", with(0, 0x01)},
      {"short", Bytes(fx.sk.begin(), fx.sk.end() - 1)},
      {"long",
       [&] {
         Bytes b = fx.sk;
         b.push_back(0);
         return b;
       }()},
      // One bit of F changed: f G - g F = q no longer holds for any small G.
      {"F off the NTRU equation", with(1 + 384 + 384 + 10, 0x01)},
      {"g changed", with(1 + 384 + 5, 0x04)},
      {"empty", {}},
  };
  // decode must return no key for each case: a wrong header, a wrong length, a changed bit in F or
  // g, or empty input.
  for (const auto& c : cases) EXPECT_FALSE(fndsa::SigningKey::decode(c.sk).has_value()) << c.what;
}

}  // namespace
