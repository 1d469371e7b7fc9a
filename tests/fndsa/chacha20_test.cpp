/*
 * Checks the ChaCha20 keystream generator in two ways: against a known first 16 bytes of one
 * batch, and against OpenSSL's keystream for several starting counters. The second test runs once
 * on the processor's own path and once on the portable path. It switches between them through the
 * process-wide force_portable setting, and sets it back to false at the end so later tests start
 * on the native path.
 */
#include "fndsa/internal/chacha20.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <vector>

#include "fndsa/internal/cpu.hpp"

namespace {

using fndsa::internal::ChaCha20;

// OpenSSL's ChaCha20 takes the 32-bit little-endian counter followed by the 96-bit nonce.
std::vector<std::uint8_t> openssl_keystream(const std::array<std::uint8_t, 32>& key,
                                            const std::array<std::uint8_t, 12>& nonce,
                                            std::uint32_t counter, std::size_t len) {
  // Bytes 0 to 3 of the IV hold the counter in little-endian order and bytes 4 to 15 hold the
  // nonce, so counter 7 gives 07 00 00 00.
  std::uint8_t iv[16];
  for (int i = 0; i < 4; ++i) iv[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::copy(nonce.begin(), nonce.end(), iv + 4);
  std::vector<std::uint8_t> zeros(len, 0), out(len);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv);
  int n = 0;
  // Encrypting zeros XORs the keystream with nothing, so out holds the raw keystream.
  EVP_EncryptUpdate(ctx, out.data(), &n, zeros.data(), static_cast<int>(len));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(ChaCha20, KnownAnswerOfTheBlockFunction) {
  // Key 00..1f, nonce 00 00 00 09 00 00 00 4a 00 00 00 00, counter 1.
  std::array<std::uint8_t, 32> key;
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  const std::array<std::uint8_t, 12> nonce = {0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0};
  ChaCha20 c(key, nonce, 1);
  std::array<std::uint8_t, ChaCha20::kBatch> out;
  c.next_batch(out);
  const std::uint8_t first[16] = {0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15,
                                  0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4};
  EXPECT_TRUE(std::equal(first, first + 16, out.begin()));
}

// On the processor's code path and on the portable one.
TEST(ChaCha20, BatchesFollowTheOpenSslKeystream) {
  // 0xFFFFFFF0 starts sixteen blocks short of the 32-bit limit, and the resize below relies on
  // that.
  const std::uint32_t counters[] = {0, 7, 0xFFFFFFF0u};
  for (bool portable : {false, true}) {
    fndsa::internal::force_portable(portable);
    for (std::uint32_t counter : counters) {
      std::array<std::uint8_t, 32> key;
      for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(200 - 3 * i);
      const std::array<std::uint8_t, 12> nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
      ChaCha20 c(key, nonce, counter);
      std::vector<std::uint8_t> got;
      for (int b = 0; b < 3; ++b) {
        std::array<std::uint8_t, ChaCha20::kBatch> out;
        c.next_batch(out);
        got.insert(got.end(), out.begin(), out.end());
      }
      // OpenSSL carries the counter into the nonce past 2^32 blocks; stay below that.
      if (counter > 0xFFFFFFFFu - 24) got.resize(16 * 64);
      // With that counter, 16 blocks of 64 bytes (1024 bytes) remain before 2^32, and only those
      // bytes are compared.
      EXPECT_EQ(got, openssl_keystream(key, nonce, counter, got.size()))
          << counter << (portable ? " portable" : "");
    }
  }
  fndsa::internal::force_portable(false);
}

}  // namespace
