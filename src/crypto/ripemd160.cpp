/*
 * Computes RIPEMD-160 with one OpenSSL EVP_Digest call.
 */
#include "crypto/ripemd160.hpp"

#include <openssl/evp.h>

namespace crypto {

std::optional<Ripemd160Digest> ripemd160(base::ByteView data) {
  Ripemd160Digest out;
  unsigned int length = 0;
  // A failed call or a written length other than 20 bytes yields nothing.
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_ripemd160(), nullptr) != 1 ||
      length != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace crypto
