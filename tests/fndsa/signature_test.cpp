#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fndsa/fndsa.hpp"
#include "independent_key_fixture.hpp"

namespace {

std::vector<std::uint8_t> from_hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> message_of(std::size_t len) {
  std::vector<std::uint8_t> m(len);
  for (std::size_t i = 0; i < len; ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return m;
}

struct Fixture {
  std::vector<std::uint8_t> sk = from_hex(fixture::kSigningKeyHex);
  std::vector<std::uint8_t> vk = from_hex(fixture::kVerifyingKeyHex);
  std::vector<std::uint8_t> sig = from_hex(fixture::kSignatureHex);
  std::vector<std::uint8_t> msg{fixture::kMessage, fixture::kMessage + 7};
};

TEST(Signature, IndependentKeyDecodesAndItsSignatureVerifies) {
  Fixture fx;
  auto key = fndsa::SigningKey::decode(fx.sk);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(key->verifying_key().begin(), key->verifying_key().end()),
            fx.vk);
  EXPECT_TRUE(fndsa::verify(fx.vk, fx.msg, fx.sig));
}

TEST(Signature, SignsAndVerifiesAcrossMessageLengths) {
  Fixture fx;
  auto key = fndsa::SigningKey::decode(fx.sk);
  ASSERT_TRUE(key.has_value());
  for (std::size_t len : {0u, 1u, 32u, 5000u}) {
    const auto msg = message_of(len);
    const auto sig = key->sign(msg);
    EXPECT_EQ(sig[0], 0x39);
    EXPECT_TRUE(fndsa::verify(fx.vk, msg, sig)) << len;
  }
}

}  // namespace
