/*
 * Checks crypto::skein_256 against published digests and against recorded values for lengths
 * around the block boundaries. digest_of copies the fixed-size result into Bytes so that it
 * compares directly with the hex-decoded expectation. descending builds the byte patterns that
 * both tables use.
 */
#include "crypto/skein256.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"

using base::Bytes;

namespace {

// Bytes start, start-1, ... (wrapping), as in the published known answers.
Bytes descending(std::size_t n, std::uint8_t start = 0xff) {
  Bytes b(n);
  // The subtraction wraps modulo 256 through the cast: descending(3) gives ff fe fd, and with 300
  // bytes the byte at index 255 is 00 and the byte at index 256 is ff again.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start - i);
  return b;
}

Bytes digest_of(const Bytes& message) {
  const auto digest = crypto::skein_256(message);
  return Bytes(digest.begin(), digest.end());
}

TEST(Skein256, PublishedKnownAnswers) {
  const struct {
    Bytes message;
    const char* digest;
  } cases[] = {
      {{}, "c8877087da56e072870daa843f176e9453115929094c3a40c463a196c29bf7ba"},
      {{0xff}, "0b98dcd198ea0e50a7a244c444e25c23da30c10fc9a1f270a6637f1f34e67ed2"},
      {descending(32), "8d0fa4ef777fd759dfd4044e6f6a5ac3c774aec943dcfc07927b723b5dbf408b"},
      {descending(64), "df28e916630d0b44c4a849dc9a02f07a07cb30f732318256b15d865ac4ae162f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_of(c.message), base::hex::decode(c.digest).value()) << c.message.size();
  }
}

// Partial final blocks, several blocks and a public-key-sized input: regression values recorded
// once the published answers above (empty, one byte, one and two full blocks) passed.
TEST(Skein256, LengthsAroundBlockBoundaries) {
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {2, "0a8232264e089b87467d453ddf93d093649837d7db2636fa20d9b61094ac2ba9"},
      {31, "e1a34175f71bebfa5bc8c7f803265df8188c99d84f92de425bd8363d0acd49ef"},
      {33, "ae9f86847955e94e6a136fb1c68a124cd2ab5f3711ba808f96fb045a07d972ba"},
      {63, "b8f2c48de99dc814507930e618e1dee0fe20c413e7f6faafd6d16c77d640ace2"},
      {65, "30317a67079313cbb131798bbe62e6696e54af2d63c7eb0b7a23be0c578178b5"},
      {96, "66d5c6ca0f70845ef601eccf193d1eccc2284d03b4d24610928521448e6c4a1b"},
      {97, "ee7722c88171ebabf2be30c0d315656c1c055324539489508a6a425b49fde44e"},
      {897, "3e9c37a5280a1af18aa3033a754866e6dab4d16239639baf263c615327508bdc"},
      {1000, "4e9ceeb15b308a6207da995e9fd12df9e6c0639674ae65bbd376992501340477"},
  };
  for (const auto& c : cases) {
    // Each input is descending(length), so a failure names only its length; 31, 33, 63, 65, 96 and
    // 97 sit at or one byte beside multiples of 32.
    EXPECT_EQ(digest_of(descending(c.length)), base::hex::decode(c.digest).value()) << c.length;
  }
}

}  // namespace
