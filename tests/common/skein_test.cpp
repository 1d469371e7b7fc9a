#include "common/skein.hpp"

#include <gtest/gtest.h>

namespace {

// The digest as text: the published known answers for the empty input and the one byte 0xff, in
// lower-case hex.
TEST(SkeinHashData, LowerCaseHexOfTheDigest) {
  EXPECT_EQ(common::skein::skein_256_hash_data({}),
            "c8877087da56e072870daa843f176e9453115929094c3a40c463a196c29bf7ba");
  const base::Bytes one_byte{0xff};
  EXPECT_EQ(common::skein::skein_256_hash_data(one_byte),
            "0b98dcd198ea0e50a7a244c444e25c23da30c10fc9a1f270a6637f1f34e67ed2");
}

}  // namespace
