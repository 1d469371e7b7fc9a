// A wallet file made once by the programs, committed with its key and its secret key: every build
// must unlock it to the same secret, so a change to the stored format cannot pass unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"
#include "pixelsafe/src/decryption/images.hpp"
#include "pixelsafe/src/decryption/text.hpp"
#include "platform/runtime.hpp"
#include "store_files.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/structures.hpp"

namespace wallets {
namespace {

namespace fs = std::filesystem;
using platform::runtime::Runtime;

using store_files::kFixtures;
// The passphrase committed with the fixture; it unlocks the copied wallet file.
constexpr const char* kWalletKey = store_files::kFixtureKey;

// The stored file, copied so that nothing the store does can touch the committed one.
class StoredWallet : public ::testing::Test {
 protected:
  // Copies the committed file into the fresh temp folder, then reads the expected secret and
  // parses the copy. Tests then compare loads against both.
  void SetUp() override {
    fs::copy_file(kFixtures / "wallet.json", path_);
    secret_ = store_files::fixture_secret();
    saved_ = read_saved_wallet(store_files::read_file(path_)).value();
  }

  // Declared before path_ because members initialize in declaration order, and path_ is built from
  // dir_.path().
  store_files::TempDir dir_;
  fs::path path_ = dir_.path() / "wallet.json";
  std::string secret_;
  SavedWallet saved_;
};

// The secret is 2562 hex digits, that is 1281 bytes. Loading with the right passphrase must give
// that secret, the file's public key and addresses, and no vanity address, and it must keep the
// passphrase as wallet_key.
TEST_F(StoredWallet, UnlocksToItsSecretKey) {
  ASSERT_EQ(secret_.size(), 2562u);
  Runtime rt(2);
  auto loaded = rt.block_on(Wallet::load_wallet(base::SecretText(kWalletKey), path_));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->private_key, secret_);
  EXPECT_EQ(loaded->long_address, saved_.long_address);
  EXPECT_EQ(loaded->short_address, "23f6bdc72782de49d5922765e12687c0e34cdc08.qxtv");
  EXPECT_EQ(loaded->vanity_address, std::nullopt);
  EXPECT_EQ(loaded->public_key, saved_.public_key);
  EXPECT_EQ(loaded->wallet_key, kWalletKey);

  // try_obtain_wallet must give a record equal to load_wallet's. Neither call may change the file,
  // which the last line checks byte for byte.
  auto obtained = rt.block_on(Wallet::try_obtain_wallet(base::SecretText(kWalletKey), path_));
  ASSERT_TRUE(obtained.has_value()) << obtained.error().message;
  EXPECT_EQ(*obtained, *loaded);
  EXPECT_EQ(store_files::read_file(path_), store_files::read_file(kFixtures / "wallet.json"));
}

// The public key and the addresses in the file are those the secret key implies.
TEST_F(StoredWallet, KeysAndAddressesBelongTogether) {
  // Rebuilds the public form from the secret alone: byte 0x02, then the verifying key. The file's
  // public key and the byte form of its long address must both equal it, and its short address
  // must be the long one normalized.
  auto key = fndsa::SigningKey::decode(base::hex::decode(secret_).value());
  ASSERT_TRUE(key.has_value());
  // One header byte followed by the verifying key's bytes.
  base::Bytes public_form(1 + fndsa::kVerifyingKeySize);
  public_form[0] = 0x02;
  std::ranges::copy(key->verifying_key(), public_form.begin() + 1);
  EXPECT_EQ(base::hex::decode(saved_.public_key).value(), public_form);
  EXPECT_EQ(Wallet::long_address_to_bytes(saved_.long_address), public_form);
  EXPECT_EQ(Wallet::normalize_to_short_address(saved_.long_address), saved_.short_address);

  // Any bytes will do here; the point is that the decoded key signs and verifies.
  const base::Bytes message{0x4b, 0x6f, 0x72};
  EXPECT_TRUE(fndsa::verify(key->verifying_key(), message, key->sign(message)));
}

// A wrong passphrase makes the cipher print "Decryption Failed" on standard output, and
// load_wallet returns its own fixed message. Capture starts before each call so that print can be
// checked.
TEST_F(StoredWallet, WrongKeyFailsAsTheCipherSays) {
  Runtime rt(2);
  // Each of these differs from the real passphrase within its first 16 bytes: letter case at byte
  // 1, the 16th byte, and a one-byte key.
  for (const char* wrong : {"Correct horse battery staple", "correct horse bx", "x"}) {
    ::testing::internal::CaptureStdout();
    auto result = rt.block_on(Wallet::load_wallet(base::SecretText(wrong), path_));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Decryption Failed\n") << wrong;
    ASSERT_FALSE(result.has_value()) << wrong;
    EXPECT_EQ(result.error().message, "Decryption of private key failed.") << wrong;
  }
  // Only the first 16 bytes of the key make the cipher key.
  auto same_prefix =
      rt.block_on(Wallet::load_wallet(base::SecretText("correct horse bad guess"), path_));
  // "correct horse ba" is the first 16 bytes of both passphrases, so this one unlocks the wallet
  // even though the rest differs.
  ASSERT_TRUE(same_prefix.has_value()) << same_prefix.error().message;
  EXPECT_EQ(same_prefix->private_key, secret_);
  EXPECT_EQ(store_files::read_file(path_), store_files::read_file(kFixtures / "wallet.json"));
}

// The signer the handshake uses carries the same key and the long address's byte form.
TEST_F(StoredWallet, SignerSignsForTheStoredAddress) {
  // The signer's long address is the full public form with its header byte. Verifying therefore
  // uses subspan(1), the bare key, over a 32-byte digest of 0xa5.
  Runtime rt(2);
  auto signer = rt.block_on(obtain_wallet_signer(base::SecretText(kWalletKey), path_));
  ASSERT_TRUE(signer.has_value()) << signer.error().message;
  const base::Bytes public_form = base::hex::decode(saved_.public_key).value();
  EXPECT_EQ(signer->long_address, public_form);
  const base::Bytes digest(32, 0xa5);
  const auto signature = signer->signing_key.sign(digest);
  EXPECT_TRUE(fndsa::verify(base::ByteView(public_form).subspan(1), digest, signature));
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text. Replacing "/" with "\\/" in "a/b" gives "a\\/b",
  // and the next search starts at 3, past the new slash, so the loop ends even when to contains
  // from.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// All of the unlock that needs no key, whether the image stands in the file's bytes as they are
// or comes from an escaped string (then decoded over the reader's copy).
TEST_F(StoredWallet, SealsToTheRecordAndTheImagesText) {
  const std::string stored = store_files::read_file(path_);
  const std::string& image = saved_.private_key;
  ASSERT_TRUE(image.starts_with("iVBOR") && image.ends_with("=")) << image.substr(0, 8);
  // The stored file has no backslash. Every escape in the cases below is therefore added by a
  // replacement, and the check against stored confirms each replacement changed the text.
  ASSERT_EQ(std::count(stored.begin(), stored.end(), '\\'), 0);
  // Ties the fixture together: the image decodes to the encrypted text, and the passphrase
  // decrypts that to the committed secret.
  const auto encrypted = pixelsafe::decryption::images::image_to_text(image);
  ASSERT_TRUE(encrypted.has_value());
  ASSERT_EQ(pixelsafe::decryption::text::decrypt_text(*encrypted, kWalletKey), secret_);
  // Sealing is expected to give the record with its image text emptied, plus the encrypted text
  // taken from the image.
  SavedWallet expected = saved_;
  expected.private_key.clear();

  // The vanity member as it must be spelled inside the array form: quoted text, or null when
  // absent.
  const std::string vanity = saved_.vanity_address ? '"' + *saved_.vanity_address + '"' : "null";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as stored", stored},
      {"every / escaped", replaced(stored, "/", "\\/")},
      {"first image character escaped", replaced(stored, "\"iVBOR", "\"\\u0069VBOR")},
      {"padding escaped", replaced(stored, "=\"", "\\u003D\"")},
      {"another member escaped", replaced(stored, "\"QXTV", "\"\\u0051XTV")},
      {"array of five", "[\"" + saved_.long_address + "\",\"" + saved_.short_address + "\"," +
                            vanity + ",\"" + saved_.public_key + "\",\"" + image + "\"]"},
  };
  for (const auto& c : cases) {
    if (c.name != std::string_view("as stored")) {
      ASSERT_NE(c.text, stored) << c.name;
    }
    // Each spelling must read as the same record. Sealing the text directly and opening the
    // rewritten file must then both agree with the plain unlock, however the image was escaped.
    ASSERT_EQ(read_saved_wallet(c.text), saved_) << c.name;
    auto sealed = seal_wallet_text(c.text);
    ASSERT_TRUE(sealed.has_value()) << c.name << ": " << sealed.error().message;
    EXPECT_EQ(sealed->saved, expected) << c.name;
    EXPECT_EQ(sealed->encrypted, *encrypted) << c.name;

    store_files::write_file(path_, c.text);
    auto opened = open_wallet_file(path_.string());
    ASSERT_TRUE(opened.has_value()) << c.name << ": " << opened.error().message;
    EXPECT_EQ(opened->saved, expected) << c.name;
    EXPECT_EQ(opened->encrypted, *encrypted) << c.name;
  }
}

// Text the reader refuses fails with a fixed prefix followed by the reader's own message. Text the
// reader accepts but whose image cannot be turned into encrypted text fails with one fixed
// message.
TEST_F(StoredWallet, SealingFailsWithTheUnlocksErrors) {
  const std::string stored = store_files::read_file(path_);
  const auto record = [](std::string image) {
    return R"({"long_address":"a","short_address":"b","public_key":"c","private_key":")" + image +
           "\"}";
  };
  // Eight characters from the middle of the image. Overwriting them with 'A' keeps the file valid
  // JSON and the image valid Base64 characters, so only the image's content is damaged.
  const std::string middle = saved_.private_key.substr(saved_.private_key.size() / 2, 8);
  const std::string deserialization = "Deserialization of wallet failed: ";
  const std::string image_failed = "Decryption of image failed.";
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", deserialization},
      {"not JSON", "not json", deserialization},
      {"cut short", stored.substr(0, stored.size() / 2), deserialization},
      {"image missing", replaced(stored, "\"private_key\"", "\"other\""), deserialization},
      {"not an image", record("QUJD"), image_failed},
      {"empty image", record(""), image_failed},
      {"escaped, not an image", record("\\u0051UJD"), image_failed},
      {"not Base64", record("?"), image_failed},
      {"image altered", replaced(stored, middle, std::string(8, 'A')), image_failed},
      {"image escaped and altered",
       replaced(replaced(stored, middle, std::string(8, 'A')), "/", "\\/"), image_failed},
  };
  for (const auto& c : cases) {
    auto sealed = seal_wallet_text(c.text);
    ASSERT_FALSE(sealed.has_value()) << c.name;
    if (c.error == deserialization) {
      // The reader's own description follows.
      EXPECT_EQ(sealed.error().message, deserialization + read_saved_wallet(c.text).error().message)
          << c.name;
    } else {
      // For image failures the reader itself must accept the text, so the failure is shown to come
      // from the image stage.
      EXPECT_TRUE(read_saved_wallet(c.text).has_value()) << c.name;
      EXPECT_EQ(sealed.error().message, c.error) << c.name;
    }
  }
  // A path to a file that was never made in the temp folder gives this exact message.
  auto missing = open_wallet_file((dir_.path() / "absent.json").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Wallet path did not exist");
}

}  // namespace
}  // namespace wallets
