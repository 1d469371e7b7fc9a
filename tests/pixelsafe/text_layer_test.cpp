/*
 * Checks the text encryption layer end to end. encrypt_text turns a string and a key into base64
 * of a blob made of a 16-byte IV, a 32-byte HMAC tag and the padded ciphertext, and decrypt_text
 * reverses it, returning an empty optional on any failure. Keys pass through prepare_key, which
 * zero-pads or cuts them to 16 bytes, and the tag is keyed with that prepared key. Malformed input
 * fails with nothing printed, while a blob that parses but does not authenticate prints one
 * message on standard output. The tests capture that output to tell the two kinds of failure
 * apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/text.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "pixelsafe/src/encryption/text.hpp"
#include "pixelsafe/src/encryption/text/hmac.hpp"
#include "pixelsafe/src/openssl_support.hpp"

namespace {

using pixelsafe::decryption::text::decrypt_text;
using pixelsafe::encryption::text::encrypt_text;
using pixelsafe::encryption::text::hmac::calculate_hmac;
using pixelsafe::encryption::text::hmac::try_calculate_hmac;

// The decoded value is taken without a check, so only valid hex literals belong here; a bad one
// ends the test with an exception instead of yielding bytes.
base::Bytes unhex(std::string_view text) {
  return base::hex::decode(text).value();
}
// Keeps the decoded bytes unchanged in a std::string, so a test key can hold arbitrary binary
// bytes, such as the key of the first DecryptText vector.
std::string unhex_text(std::string_view text) {
  auto bytes = unhex(text);
  return std::string(base::as_text(bytes));
}

// Recovers the raw IV, tag and ciphertext from an encrypt_text result, so sizes and single bytes
// can be checked.
base::Bytes blob_of(std::string_view encrypted) {
  return base::base64::decode(encrypted).value();
}

// Runs decrypt_text and returns its result with what it wrote on standard output.
struct Decrypted {
  // Empty when decryption failed.
  std::optional<base::SecretText> text;
  // Holds "Decryption Failed\n" for failures that get past parsing, and nothing otherwise, as the
  // tests below expect.
  std::string output;
};
// Capture starts before the call, and GetCapturedStdout both ends the capture and returns the
// text, so each call here opens and closes exactly one capture.
Decrypted decrypt_capturing(std::string_view encrypted, std::string_view key) {
  testing::internal::CaptureStdout();
  auto text = decrypt_text(encrypted, key);
  return {std::move(text), testing::internal::GetCapturedStdout()};
}

// Builds 2562 hex characters from 1281 bytes, each byte being i * 37 + 11 wrapped to 8 bits: i = 0
// gives 0x0b, and i = 7 gives 270, which wraps to 14 (0x0e).
std::string secret_key_hex() {
  std::string hex;
  for (int i = 0; i < 1281; ++i)
    hex += base::hex::encode(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i * 37 + 11)});
  return hex;
}

// Each vector goes through both entry points; try_calculate_hmac must succeed and return the same
// bytes as calculate_hmac.
TEST(CalculateHmac, MatchesPublishedVectors) {
  struct Case {
    std::string key_hex, data, tag_hex;
  };
  // RFC 4231 test cases 1, 2 and 6 (a key longer than the block); a cipher-sized key of zeros
  // over no data, which zero padding makes the tag of the empty key.
  const Case cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"4a656665", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(262, 'a'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(32, '0'), "",
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    // Keys are given in hex, so the 262-character key becomes 131 bytes of 0xaa and the 32-zero
    // key becomes 16 zero bytes.
    auto key = unhex(c.key_hex);
    auto tag = calculate_hmac(base::as_bytes(c.data), key);
    EXPECT_EQ(base::hex::encode(tag), c.tag_hex) << c.data;
    auto tried = try_calculate_hmac(base::as_bytes(c.data), key);
    ASSERT_TRUE(tried.has_value()) << c.data;
    EXPECT_EQ(*tried, tag) << c.data;
  }
}

// Eight threads each round-trip their own text and key; each writes only its own slot of opened,
// so no lock is needed.
TEST(PrepareText, FromManyThreadsAtOnceLeavesBothDirectionsWorking) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting = kThreads;
  std::vector<std::optional<base::SecretText>> opened(kThreads);
  {
    // The jthreads join when this block ends, so opened is read only after every thread has
    // finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // All start together, so the first calls meet OpenSSL's one-time start-up at once.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        const std::string text = "thread " + std::to_string(t);
        opened[t] = decrypt_text(encrypt_text(text, "key " + std::to_string(t)),
                                 "key " + std::to_string(t));
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(opened[t], "thread " + std::to_string(t));
  // After the concurrent start-up, a fresh round trip still works and a wrong key still fails, so
  // both directions stay usable.
  EXPECT_EQ(decrypt_text(encrypt_text("after", "k"), "k"), "after");
  EXPECT_EQ(decrypt_capturing(encrypt_text("after", "k"), "other").text, std::nullopt);
}

// The cut is by bytes, not characters: "abc" gains 13 zero bytes, 16 bytes pass unchanged, and 20
// bytes lose their last 4.
TEST(PrepareKey, PadsWithZerosOrCutsOnBytes) {
  struct Case {
    std::string key;
    std::string expected_hex;
  };
  const Case cases[] = {
      {"abc", "61626300000000000000000000000000"},
      {"0123456789abcdef", "30313233343536373839616263646566"},
      {"0123456789abcdefWXYZ", "30313233343536373839616263646566"},
      // The 16th and 17th bytes are the two bytes of "é": the cut falls between them.
      {"0123456789abcde\xC3\xA9", "303132333435363738396162636465c3"},
  };
  for (const auto& c : cases) {
    auto key = pixelsafe::openssl_support::prepare_key(c.key);
    EXPECT_EQ(base::hex::encode(key), c.expected_hex) << c.key;
  }
}

TEST(DecryptText, ReadsBlobsMadeIndependently) {
  // IV || tag || ciphertext made with the openssl command-line tool; the first four ciphertext
  // blocks of the first case are the AES-128-CBC vector of NIST SP 800-38A, F.2.1.
  struct Case {
    std::string key, iv_hex, tag_hex, ciphertext_hex, plaintext;
  };
  const Case cases[] = {
      {unhex_text("2b7e151628aed2a6abf7158809cf4f3c"), "000102030405060708090a0b0c0d0e0f",
       "744e20b45130671fc5df7c2d337a0136d0ce0288fe80776db10635835c2cf722",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"
       "8cb82807230e1321d3fae00d18cc2012",
       base::text::decode_lossy(
           unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"))},
      {"YELLOW SUBMARINE", "f0e1d2c3b4a5968778695a4b3c2d1e0f",
       "5268353841ea3d58d370c35ed241dec04c5997031b135502155efb8a09072006",
       "7d8fbbc16c82ac95d63390b654afcbcfef535aed60f9921ae1b25f48b8490029"
       "2f7deb7d0304f1c3fce963dc03f74930",
       "The quick brown fox jumps over the lazy dog"},
  };
  for (const auto& c : cases) {
    // Parts are joined as IV, tag, ciphertext and base64-encoded, so decrypt_text receives the
    // layout encrypt_text produces.
    auto blob = unhex(c.iv_hex + c.tag_hex + c.ciphertext_hex);
    auto got = decrypt_capturing(base::base64::encode(blob), c.key);
    EXPECT_EQ(got.text, c.plaintext);
    // Success writes nothing to standard output.
    EXPECT_EQ(got.output, "");
  }
}

TEST(EncryptText, RoundTripsWithTheSizesOfPaddedBlocks) {
  struct Case {
    std::string plaintext, key;
  };
  const Case cases[] = {
      {"", "k"},
      {"x", "abc"},
      {"0123456789abcde", "0123456789abcdef"},
      {"0123456789abcdef", "a key longer than sixteen bytes"},
      {"gr\xC3\xBC\xC3\x9F dich, \xE2\x82\xAC", "0123456789abcde\xC3\xA9"},
      {secret_key_hex(), "wallet key"},
  };
  for (const auto& c : cases) {
    const std::string encrypted = encrypt_text(c.plaintext, c.key);
    const auto blob = blob_of(encrypted);
    // The blob holds 16 IV bytes, 32 tag bytes and the plaintext padded to whole blocks, and
    // padding always adds at least one byte. So 0 bytes give 48 + 16 = 64, 15 bytes also give 64,
    // and 16 bytes give 48 + 32 = 80.
    EXPECT_EQ(blob.size(), 48 + 16 * (c.plaintext.size() / 16 + 1)) << c.plaintext;
    auto got = decrypt_capturing(encrypted, c.key);
    EXPECT_EQ(got.text, c.plaintext);
    EXPECT_EQ(got.output, "");
  }
}

TEST(EncryptText, SecretKeyAndEmptyTextSizes) {
  const std::string wallet = encrypt_text(secret_key_hex(), "key");
  EXPECT_EQ(secret_key_hex().size(), 2562u);
  // The 2562 bytes pad to 2576, so the blob is 48 + 2576 = 2624 bytes. Since 2624 = 3 × 874 + 2,
  // base64 needs 875 groups of 4, or 3500 characters, with a single '=' at the end, which the next
  // two checks confirm.
  EXPECT_EQ(wallet.size(), 3500u);
  EXPECT_EQ(wallet.back(), '=');
  EXPECT_NE(wallet[3498], '=');
  EXPECT_EQ(blob_of(wallet).size(), 2624u);

  const std::string empty = encrypt_text("", "key");
  // The empty text still gets a full padding block: 64 bytes encode as 22 groups, or 88
  // characters.
  EXPECT_EQ(empty.size(), 88u);
  EXPECT_EQ(blob_of(empty).size(), 64u);
}

TEST(EncryptText, DrawsAFreshIvEveryCall) {
  const std::string a = encrypt_text("same plaintext", "same key");
  const std::string b = encrypt_text("same plaintext", "same key");
  EXPECT_NE(a, b);
  const auto iv_a = blob_of(a);
  const auto iv_b = blob_of(b);
  // The first 16 blob bytes are the IV; two calls with the same text and key must differ there,
  // yet both decrypt.
  EXPECT_FALSE(std::equal(iv_a.begin(), iv_a.begin() + 16, iv_b.begin()));
  EXPECT_EQ(decrypt_text(a, "same key"), "same plaintext");
  EXPECT_EQ(decrypt_text(b, "same key"), "same plaintext");
}

TEST(DecryptText, KeysAgreeingInTheirFirstSixteenBytesOpenTheSameText) {
  const std::string encrypted = encrypt_text("plaintext", "0123456789abcdefWXYZ");
  const std::string same_prefix[] = {"0123456789abcdef", "0123456789abcdef and more",
                                     "0123456789abcdefWXYZ"};
  for (const auto& key : same_prefix) EXPECT_EQ(decrypt_text(encrypted, key), "plaintext") << key;

  const std::string split = encrypt_text("plaintext", "0123456789abcde\xC3\xA9");
  EXPECT_EQ(decrypt_text(split, "0123456789abcde\xC3\xA9"), "plaintext");
  // The last two bytes are C3 A9 in one key and C3 BF in the other. Only the shared C3 falls
  // within the 16-byte key, so the differing 17th byte is dropped and both keys open the text.
  EXPECT_EQ(decrypt_text(split, "0123456789abcde\xC3\xBF"), "plaintext");
}

TEST(DecryptText, FailsSilentlyOrWithTheOneMessage) {
  const std::string key = "wallet key";
  const std::string good = encrypt_text("a plaintext of two blocks or more", key);
  auto blob = blob_of(good);
  // Flips the lowest bit of one blob byte and re-encodes it, so the base64 stays well formed and
  // only authentication can reject the result.
  auto altered = [&](std::size_t index) {
    auto copy = blob;
    copy[index] ^= 0x01;
    return base::base64::encode(copy);
  };
  // The tag is keyed with the prepared 16-byte key, so the forged blobs below can carry a tag that
  // matches their ciphertext.
  const auto empty_ciphertext_key = pixelsafe::openssl_support::prepare_key(key);
  // A 16-byte IV plus the tag of no ciphertext makes 48 bytes: correctly tagged, but with no block
  // to decrypt.
  auto header_only = base::Bytes(16, 0x42);
  auto empty_tag = calculate_hmac({}, empty_ciphertext_key);
  header_only.insert(header_only.end(), empty_tag.begin(), empty_tag.end());
  auto partial_block = header_only;
  const base::Bytes five_bytes{1, 2, 3, 4, 5};
  auto partial_tag = calculate_hmac(five_bytes, empty_ciphertext_key);
  // Reuses the IV, swaps in the tag of five bytes and appends those bytes, giving 53 bytes whose
  // tag matches although the ciphertext is not a whole block.
  std::copy(partial_tag.begin(), partial_tag.end(), partial_block.begin() + 16);
  partial_block.insert(partial_block.end(), five_bytes.begin(), five_bytes.end());

  struct Case {
    std::string name, encrypted, key, output;
  };
  // Cases expecting no output must fail silently on their base64, length or block shape, even
  // where the tag matches. Those expecting the message fail on a tag that does not match. The
  // byte-16 key is built with an explicit length of 16 because of its embedded zeros; it is
  // "wallet key", five zero bytes and 0x01, so only its last byte differs from the zero-padded
  // key.
  const Case cases[] = {
      {"padding removed", good.substr(0, good.size() - 1), key, ""},
      {"white space", " " + good, key, ""},
      {"outside the alphabet", good.substr(0, 4) + "-" + good.substr(5), key, ""},
      {"empty text", "", key, ""},
      {"47 bytes", base::base64::encode(base::Bytes(47, 7)), key, ""},
      {"48 bytes, tag of the empty ciphertext", base::base64::encode(header_only), key, ""},
      {"not a whole block, matching tag", base::base64::encode(partial_block), key, ""},
      {"wrong key", good, "another key", "Decryption Failed\n"},
      {"key differing in byte 16", good, std::string("wallet key\0\0\0\0\0\1", 16),
       "Decryption Failed\n"},
      {"altered tag", altered(16), key, "Decryption Failed\n"},
      {"altered last tag byte", altered(47), key, "Decryption Failed\n"},
      {"altered ciphertext", altered(blob.size() - 1), key, "Decryption Failed\n"},
  };
  for (const auto& c : cases) {
    auto got = decrypt_capturing(c.encrypted, c.key);
    EXPECT_EQ(got.text, std::nullopt) << c.name;
    EXPECT_EQ(got.output, c.output) << c.name;
  }
  // Nothing survives a failed call.
  EXPECT_EQ(decrypt_capturing(good, key).text, "a plaintext of two blocks or more");
}

TEST(DecryptText, AlteredIvChangesOnlyTheFirstBlock) {
  const std::string plaintext = "0123456789abcdef0123456789abcdef!";
  const std::string encrypted = encrypt_text(plaintext, "key");
  auto blob = blob_of(encrypted);
  // The test expects the altered IV to pass authentication. CBC XORs the IV into the first
  // plaintext block, so each flipped IV bit flips the same plaintext bit: '0' ^ 0x01 is '1', and
  // 'f' ^ 0x20 is 'F'.
  blob[0] ^= 0x01;
  blob[15] ^= 0x20;
  auto got = decrypt_capturing(base::base64::encode(blob), "key");
  std::string expected = plaintext;
  expected[0] ^= 0x01;
  expected[15] ^= 0x20;
  EXPECT_EQ(got.text, expected);
  EXPECT_EQ(got.output, "");
}

TEST(DecryptText, InvalidUtf8ComesBackReplaced) {
  const std::string plaintext = "ok\xFF\xC3(end";
  auto got = decrypt_text(encrypt_text(plaintext, "key"), "key");
  // 0xFF and the 0xC3 that has no continuation byte after it are each invalid UTF-8, and each
  // becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(got, "ok\xEF\xBF\xBD\xEF\xBF\xBD(end");
}

}  // namespace
