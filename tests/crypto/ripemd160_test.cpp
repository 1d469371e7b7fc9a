/*
 * Checks the ripemd160 function against fixed message and digest pairs by comparing each returned
 * digest with the hex-decoded expected bytes. The function returns an optional, so a missing value
 * stops the test before the value is dereferenced.
 */
#include "crypto/ripemd160.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"

namespace {

// The published test vectors of RIPEMD-160.
TEST(Ripemd160, PublishedKnownAnswers) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  for (const auto& c : cases) {
    const auto digest = crypto::ripemd160(base::as_bytes(c.message));
    ASSERT_TRUE(digest.has_value());
    // Failure messages carry only the first 20 characters, so the million-byte case does not flood
    // the log.
    EXPECT_EQ(base::Bytes(digest->begin(), digest->end()), base::hex::decode(c.digest).value())
        << c.message.substr(0, 20);
  }
}

}  // namespace
