// Key pairs of new wallets.
#include "wallets/create_keys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"

namespace wallets::create_keys {
namespace {

// Only 0-9 and a-f pass; any upper-case digit fails.
bool lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(CreateKeys, GivesStandardFalconKeysWithTheNetworkByte) {
  KeyPairHex keys = generate_key_pair();
  // 1796 digits are 898 bytes, the network byte and the 897-byte public key; 2562 digits are 1281
  // secret-key bytes.
  ASSERT_EQ(keys.public_key.size(), 1796u);
  ASSERT_EQ(keys.secret_key.size(), 2562u);
  EXPECT_TRUE(keys.public_key.starts_with("0209"));
  EXPECT_TRUE(keys.secret_key.view().starts_with("59"));
  EXPECT_TRUE(lower_hex(keys.public_key));
  EXPECT_TRUE(lower_hex(std::string(keys.secret_key.view())));

  // The secret key decodes and belongs to the public key of the same call.
  auto public_form = base::hex::decode(keys.public_key).value();
  auto secret = fndsa::SigningKey::decode(base::hex::decode(keys.secret_key.view()).value());
  ASSERT_TRUE(secret.has_value());
  // The decoded secret key's verifying key is the public form without its network byte, and a
  // signature over 1, 2, 3 verifies with it.
  EXPECT_EQ(base::Bytes(secret->verifying_key().begin(), secret->verifying_key().end()),
            base::Bytes(public_form.begin() + 1, public_form.end()));
  const base::Bytes message{1, 2, 3};
  EXPECT_TRUE(
      fndsa::verify(base::ByteView(public_form).subspan(1), message, secret->sign(message)));
}

// Two calls in a row must differ in both the public and the secret key.
TEST(CreateKeys, EveryCallMakesANewPair) {
  KeyPairHex first = generate_key_pair();
  KeyPairHex second = generate_key_pair();
  EXPECT_NE(first.public_key, second.public_key);
  EXPECT_NE(first.secret_key, second.secret_key);
}

}  // namespace
}  // namespace wallets::create_keys
