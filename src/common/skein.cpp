/*
 * Hashes bytes with Skein-256 and returns the digest as hexadecimal text.
 */
#include "common/skein.hpp"

#include "base/hex.hpp"
#include "crypto/skein256.hpp"

namespace common::skein {

std::string skein_256_hash_data(base::ByteView data) {
  return base::hex::encode(crypto::skein_256(data));
}

}  // namespace common::skein
