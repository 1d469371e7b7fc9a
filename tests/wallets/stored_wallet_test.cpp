// A wallet file made once by the programs, committed with its key and its secret key: every build
// must unlock it to the same secret, so a change to the stored format cannot pass unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"
#include "platform/runtime.hpp"
#include "store_files.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/structures.hpp"

namespace wallets {
namespace {

namespace fs = std::filesystem;
using platform::runtime::Runtime;

const fs::path kFixtures = fs::path(KORVANE_SOURCE_DIR) / "tests" / "wallets" / "fixtures";
constexpr const char* kWalletKey = "correct horse battery staple";

// The stored file, copied so that nothing the store does can touch the committed one.
class StoredWallet : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(kFixtures / "wallet.json", path_);
    std::string secret = store_files::read_file(kFixtures / "secret_key.hex");
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    secret_ = secret;
    saved_ = read_saved_wallet(store_files::read_file(path_)).value();
  }

  store_files::TempDir dir_;
  fs::path path_ = dir_.path() / "wallet.json";
  std::string secret_;
  SavedWallet saved_;
};

TEST_F(StoredWallet, UnlocksToItsSecretKey) {
  ASSERT_EQ(secret_.size(), 2562u);
  Runtime rt(2);
  auto loaded = rt.block_on(Wallet::load_wallet(kWalletKey, path_));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->private_key, secret_);
  EXPECT_EQ(loaded->long_address, saved_.long_address);
  EXPECT_EQ(loaded->short_address, "23f6bdc72782de49d5922765e12687c0e34cdc08.qxtv");
  EXPECT_EQ(loaded->vanity_address, std::nullopt);
  EXPECT_EQ(loaded->public_key, saved_.public_key);
  EXPECT_EQ(loaded->wallet_key, kWalletKey);

  auto obtained = rt.block_on(Wallet::try_obtain_wallet(kWalletKey, path_));
  ASSERT_TRUE(obtained.has_value()) << obtained.error().message;
  EXPECT_EQ(*obtained, *loaded);
  EXPECT_EQ(store_files::read_file(path_), store_files::read_file(kFixtures / "wallet.json"));
}

// The public key and the addresses in the file are those the secret key implies.
TEST_F(StoredWallet, KeysAndAddressesBelongTogether) {
  auto key = fndsa::SigningKey::decode(base::hex::decode(secret_).value());
  ASSERT_TRUE(key.has_value());
  base::Bytes public_form(1 + fndsa::kVerifyingKeySize);
  public_form[0] = 0x02;
  std::ranges::copy(key->verifying_key(), public_form.begin() + 1);
  EXPECT_EQ(base::hex::decode(saved_.public_key).value(), public_form);
  EXPECT_EQ(Wallet::long_address_to_bytes(saved_.long_address), public_form);
  EXPECT_EQ(Wallet::normalize_to_short_address(saved_.long_address), saved_.short_address);

  const base::Bytes message{0x4b, 0x6f, 0x72};
  EXPECT_TRUE(fndsa::verify(key->verifying_key(), message, key->sign(message)));
}

TEST_F(StoredWallet, WrongKeyFailsAsTheCipherSays) {
  Runtime rt(2);
  for (const char* wrong : {"Correct horse battery staple", "correct horse bx", "x"}) {
    ::testing::internal::CaptureStdout();
    auto result = rt.block_on(Wallet::load_wallet(wrong, path_));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Decryption Failed\n") << wrong;
    ASSERT_FALSE(result.has_value()) << wrong;
    EXPECT_EQ(result.error().message, "Decryption of private key failed.") << wrong;
  }
  // Only the first 16 bytes of the key make the cipher key.
  auto same_prefix = rt.block_on(Wallet::load_wallet("correct horse bad guess", path_));
  ASSERT_TRUE(same_prefix.has_value()) << same_prefix.error().message;
  EXPECT_EQ(same_prefix->private_key, secret_);
  EXPECT_EQ(store_files::read_file(path_), store_files::read_file(kFixtures / "wallet.json"));
}

// The signer the handshake uses carries the same key and the long address's byte form.
TEST_F(StoredWallet, SignerSignsForTheStoredAddress) {
  Runtime rt(2);
  auto signer = rt.block_on(obtain_wallet_signer(kWalletKey, path_));
  ASSERT_TRUE(signer.has_value()) << signer.error().message;
  const base::Bytes public_form = base::hex::decode(saved_.public_key).value();
  EXPECT_EQ(signer->long_address, public_form);
  const base::Bytes digest(32, 0xa5);
  const auto signature = signer->signing_key.sign(digest);
  EXPECT_TRUE(fndsa::verify(base::ByteView(public_form).subspan(1), digest, signature));
}

}  // namespace
}  // namespace wallets
