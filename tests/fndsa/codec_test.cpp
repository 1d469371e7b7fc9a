/*
 * Round-trips the verifying key, signing key and signature encodings, and checks single bits of
 * each layout against hand-traced values. Each test then spoils one byte of a good encoding
 * (header, length, a coefficient or padding) and expects the decoder to refuse it. The encoders
 * are also checked to refuse out-of-range inputs.
 */
#include "fndsa/internal/codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

namespace codec = fndsa::internal::codec;
using fndsa::kN;

TEST(Codec, VerifyingKeyRoundTripAndBitLayout) {
  std::array<std::uint16_t, kN> h{};
  std::mt19937 rng(3);
  for (auto& x : h) x = static_cast<std::uint16_t>(rng() % 12289);
  h[0] = 0x3000;  // 11 0000 0000 0000
  std::array<std::uint8_t, fndsa::kVerifyingKeySize> enc;
  codec::encode_verifying_key(h, enc);
  // 12288 as 14 bits is 11 followed by twelve zeros, so after the header byte enc[1] holds
  // 11000000 (0xC0) and the top six bits of enc[2] are zero.
  EXPECT_EQ(enc[0], 0x09);
  EXPECT_EQ(enc[1], 0xC0);
  EXPECT_EQ(enc[2] >> 2, 0x00);
  std::array<std::uint16_t, kN> back{};
  ASSERT_TRUE(codec::decode_verifying_key(enc, back));
  EXPECT_EQ(back, h);

  struct Bad {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> v(enc.begin(), enc.end());
  std::vector<Bad> bad = {{"short", {v.begin(), v.end() - 1}},
                          {"long", v},
                          {"header", v},
                          {"coefficient q", v},
                          {"empty", {}}};
  bad[1].bytes.push_back(0);
  bad[2].bytes[0] = 0x0A;
  // First coefficient 12289: one more than an encoded 12288.
  h[0] = 12288;
  codec::encode_verifying_key(h, enc);
  bad[3].bytes[1] = enc[1];
  // Coefficient bits start at the top of enc[1], so bit 2 of enc[2] is the lowest of the 14.
  // Adding 4 turns 12288 into 12289 and leaves untouched the low two bits, which come from h[1].
  bad[3].bytes[2] = static_cast<std::uint8_t>(enc[2] + (1 << 2));  // 12288 + 1
  for (const auto& b : bad) EXPECT_FALSE(codec::decode_verifying_key(b.bytes, back)) << b.what;
}

TEST(Codec, SigningKeyRoundTripRangesAndForbiddenMinimum) {
  std::array<std::int8_t, kN> f{}, g{}, F{};
  std::mt19937 rng(4);
  for (std::size_t i = 0; i < kN; ++i) {
    f[i] = static_cast<std::int8_t>(static_cast<int>(rng() % 63) - 31);
    g[i] = static_cast<std::int8_t>(static_cast<int>(rng() % 63) - 31);
    F[i] = static_cast<std::int8_t>(static_cast<int>(rng() % 255) - 127);
  }
  f[0] = -1;  // 6 bits 111111
  std::array<std::uint8_t, fndsa::kSigningKeySize> enc;
  ASSERT_TRUE(codec::encode_signing_key(f, g, F, enc));
  EXPECT_EQ(enc[0], 0x59);
  // After the header, f is stored in 6-bit fields, so f[0] = -1 (111111) fills the top six bits of
  // enc[1].
  EXPECT_EQ(enc[1] >> 2, 0x3F);
  std::array<std::int8_t, kN> f2{}, g2{}, F2{};
  ASSERT_TRUE(codec::decode_signing_key(enc, f2, g2, F2));
  EXPECT_EQ(f2, f);
  EXPECT_EQ(g2, g);
  EXPECT_EQ(F2, F);

  // Encoding refuses values that do not fit.
  auto f3 = f;
  // A 6-bit two's complement field can hold -32, yet both -32 and 32 are refused here; -128 is
  // refused in the same way for the 8-bit F.
  f3[5] = 32;
  EXPECT_FALSE(codec::encode_signing_key(f3, g, F, enc));
  f3[5] = -32;
  EXPECT_FALSE(codec::encode_signing_key(f3, g, F, enc));
  auto F3 = F;
  F3[0] = -128;
  EXPECT_FALSE(codec::encode_signing_key(f, g, F3, enc));

  ASSERT_TRUE(codec::encode_signing_key(f, g, F, enc));
  std::vector<std::uint8_t> v(enc.begin(), enc.end());
  auto minus32 = v;
  minus32[1] = static_cast<std::uint8_t>((minus32[1] & 0x03) | 0x80);  // f[0] = 100000
  auto minus128 = v;
  // F starts after the header and after 384 bytes each for f and g (512 coefficients times 6 bits,
  // divided by 8).
  minus128[1 + 384 + 384] = 0x80;  // F[0] = 10000000
  auto header = v;
  header[0] = 0x58;
  const std::vector<std::vector<std::uint8_t>> bad = {
      minus32, minus128, header, {v.begin(), v.end() - 1}, {}};
  for (const auto& b : bad) EXPECT_FALSE(codec::decode_signing_key(b, f2, g2, F2));
}

TEST(Codec, SignatureCompressionIsCanonical) {
  std::array<std::uint8_t, codec::kNonceSize> nonce;
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(i);
  // Each coefficient is a sign bit, then its low 7 bits, then its high bits in unary as zeros
  // ended by a 1; 130 has low part 2 and high part 1, hence 01.
  std::array<std::int16_t, kN> s2{};
  s2[0] = -1;   // 1 0000001 1
  s2[1] = 130;  // 0 0000010 01
  s2[2] = 0;    // 0 0000000 1
  std::array<std::uint8_t, fndsa::kSignatureSize> enc;
  ASSERT_TRUE(codec::encode_signature(nonce, s2, enc));
  EXPECT_EQ(enc[0], 0x39);
  EXPECT_EQ(enc[1], 0x00);
  // enc[40] is the last nonce byte, nonce[39] = 39; the compressed coefficients start at enc[41].
  EXPECT_EQ(enc[40], 39);
  // 10000001 1 | 0 0000010 01 | 0 0000000 1 | 0 0000000 1 ...
  EXPECT_EQ(enc[41], 0x81);
  EXPECT_EQ(enc[42], 0x81);
  EXPECT_EQ(enc[43], 0x20);
  EXPECT_EQ(enc[44], 0x10);
  std::array<std::uint8_t, codec::kNonceSize> nonce2;
  std::array<std::int16_t, kN> back{};
  ASSERT_TRUE(codec::decode_signature(enc, nonce2, back));
  EXPECT_EQ(back, s2);
  EXPECT_EQ(nonce2, nonce);

  std::vector<std::uint8_t> v(enc.begin(), enc.end());
  auto padding = v;
  // Bits left over after the last coefficient must be zero, so a 1 in the final byte is refused.
  padding.back() = 0x01;
  auto header = v;
  header[0] = 0x3A;
  auto longer = v;
  longer.push_back(0);
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> bad = {
      {"padding", padding},
      {"header", header},
      {"665 bytes", {v.begin(), v.end() - 1}},
      {"667 bytes", longer},
  };
  for (const auto& [what, b] : bad) EXPECT_FALSE(codec::decode_signature(b, nonce2, back)) << what;

  // "Minus zero": the first coefficient 1 0000000 1 followed by the same tail as a plus zero.
  std::array<std::int16_t, kN> zeros{};
  ASSERT_TRUE(codec::encode_signature(nonce, zeros, enc));
  EXPECT_TRUE(codec::decode_signature(enc, nonce2, back));
  // Setting the top bit of enc[41] flips the sign bit of the first coefficient, which gives the
  // non-canonical minus zero.
  enc[41] |= 0x80;
  EXPECT_FALSE(codec::decode_signature(enc, nonce2, back));

  // Too large for 12 bits, or not fitting in the 625 bytes.
  s2[3] = 2048;
  EXPECT_FALSE(codec::encode_signature(nonce, s2, enc));
  std::array<std::int16_t, kN> big{};
  big.fill(2000);  // 8 + 15 + 1 bits each: 1536 bytes
  EXPECT_FALSE(codec::encode_signature(nonce, big, enc));
}

TEST(Codec, SignatureDecodingRejectsUnaryOverflowAndTruncation) {
  std::array<std::uint8_t, fndsa::kSignatureSize> enc{};
  enc[0] = 0x39;
  // First coefficient: 0 1111111 then 16 zeros: beyond 2047.
  enc[41] = 0x7F;
  std::array<std::uint8_t, codec::kNonceSize> nonce;
  std::array<std::int16_t, kN> s2{};
  // The zero bytes after enc[41] supply sixteen or more unary zeros, so the high part would pass
  // 15 and the value would pass 2047.
  EXPECT_FALSE(codec::decode_signature(enc, nonce, s2));
  // All zero bits after the header: the unary part never ends.
  enc[41] = 0;
  EXPECT_FALSE(codec::decode_signature(enc, nonce, s2));
}

}  // namespace
