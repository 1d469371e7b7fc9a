/*
 * Tests the SHAKE256 code in fndsa::internal against OpenSSL's EVP SHAKE256 and against a fixed
 * answer for empty input. openssl_shake is the one-shot reference, and pattern supplies
 * deterministic input bytes. Shake256 is driven through absorb, squeeze, next_u64, next_u8 and
 * reset, and in these tests absorption ends before the first read.
 */
#include "fndsa/internal/shake256.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fndsa::internal::Shake256;

std::vector<std::uint8_t> openssl_shake(const std::vector<std::uint8_t>& in, std::size_t len) {
  std::vector<std::uint8_t> out(len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr);
  EVP_DigestUpdate(ctx, in.data(), in.size());
  EVP_DigestFinalXOF(ctx, out.data(), out.size());
  EVP_MD_CTX_free(ctx);
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t len) {
  std::vector<std::uint8_t> v(len);
  // Each byte is i * 131 + 7 cut to 8 bits (7, 138, 13, ...), so consecutive bytes always differ
  // by 131 modulo 256.
  for (std::size_t i = 0; i < len; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return v;
}

TEST(Shake256, EmptyInputKnownAnswer) {
  std::uint8_t out[32];
  fndsa::internal::shake256({}, out);
  const std::uint8_t expected[32] = {0x46, 0xb9, 0xdd, 0x2b, 0x0b, 0xa8, 0x8d, 0x13,
                                     0x23, 0x3b, 0x3f, 0xeb, 0x74, 0x3e, 0xeb, 0x24,
                                     0x3f, 0xcd, 0x52, 0xea, 0x62, 0xb8, 0x1b, 0x82,
                                     0xb5, 0x0c, 0x27, 0x64, 0x6e, 0xd5, 0x76, 0x2f};
  EXPECT_EQ(0, std::memcmp(out, expected, 32));
}

// Input and output lengths around the 136-byte rate, absorbed and squeezed in uneven pieces.
TEST(Shake256, MatchesOpenSslForPiecewiseAbsorbAndSqueeze) {
  const std::size_t in_lens[] = {0, 1, 7, 8, 135, 136, 137, 272, 1000};
  const std::size_t out_lens[] = {1, 64, 136, 137, 1100};
  const std::size_t pieces[] = {1, 3, 8, 50, 136, 1000};
  for (std::size_t in_len : in_lens) {
    const auto in = pattern(in_len);
    for (std::size_t out_len : out_lens) {
      const auto expected = openssl_shake(in, out_len);
      for (std::size_t piece : pieces) {
        Shake256 h;
        for (std::size_t i = 0; i < in_len; i += piece) {
          // The last piece is whatever remains: with in_len 137 and piece 50, the calls absorb 50,
          // 50 and 37 bytes.
          h.absorb(std::span(in).subspan(i, std::min(piece, in_len - i)));
        }
        std::vector<std::uint8_t> out(out_len);
        for (std::size_t i = 0; i < out_len; i += piece) {
          // Squeezing in pieces must give the same stream as one long read, including across block
          // boundaries.
          h.squeeze(std::span(out).subspan(i, std::min(piece, out_len - i)));
        }
        EXPECT_EQ(out, expected) << in_len << " " << out_len << " " << piece;
      }
    }
  }
}

TEST(Shake256, IntegerReadsAreLittleEndianStreamBytes) {
  const auto in = pattern(10);
  const auto expected = openssl_shake(in, 9);
  Shake256 h;
  h.absorb(in);
  std::uint64_t v = h.next_u64();
  // next_u64 takes the next 8 stream bytes with the first byte as the lowest, and next_u8 then
  // continues with the ninth byte.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(static_cast<std::uint8_t>(v >> (8 * k)), expected[k]);
  EXPECT_EQ(h.next_u8(), expected[8]);
  // reset returns to the empty state, so absorbing the same input again must repeat the first
  // value.
  h.reset();
  h.absorb(in);
  EXPECT_EQ(h.next_u64(), v);
}

}  // namespace
