#include "wallets/create_wallet.hpp"

#include <string>
#include <utility>

#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/encryption/text.hpp"

namespace wallets {

namespace {
constexpr std::size_t kPublicKeyFormSize = 898;
}  // namespace

asio::awaitable<std::expected<Wallet, base::ErrorText>> Wallet::generate_saved_struct(
    std::string wallet_key, std::filesystem::path path) {
  SavedWallet record;
  {
    Wallet key_only;
    key_only.wallet_key = wallet_key;
    record = key_only.create_saved_wallet();
  }
  co_await record.save_the_wallet(path);
  // The caller gets the wallet only as the file gives it back; when another wallet reached the
  // path first, that one is kept and read.
  auto result = co_await private_key_from_wallet(std::move(wallet_key), std::move(path));
  co_return result;
}

SavedWallet Wallet::create_saved_wallet() const {
  return saved_wallet_for_keys(create_keys::generate_key_pair(), wallet_key);
}

SavedWallet saved_wallet_for_keys(create_keys::KeyPairHex keys, std::string_view wallet_key) {
  auto form = base::hex::decode(keys.public_key);
  if (!form) base::fatal("Failed to decode public key hex", form.error());
  if (form->size() != kPublicKeyFormSize) {
    base::fatal("Invalid FN-DSA public key byte count. Expected " +
                  std::to_string(kPublicKeyFormSize) + " bytes, got " +
                  std::to_string(form->size()) + " bytes.");
  }

  // The ticker comes from the network byte in front of the key.
  std::string long_address = Wallet::bytes_to_long_address(*form);

  auto short_bytes = Wallet::long_address_bytes_to_short_address_bytes(
      Wallet::long_address_to_bytes(long_address));
  if (!short_bytes) base::fatal("Failed to derive short address from generated wallet");
  auto short_address = Wallet::bytes_to_short_address(*short_bytes);
  if (!short_address) base::fatal("Failed to encode generated short address");

  auto encrypted = pixelsafe::encryption::text::encrypt_text(keys.secret_key, wallet_key);
  auto image = pixelsafe::encryption::images::text_to_image(encrypted);
  if (!image) base::fatal("Failed to create image");

  return SavedWallet{.long_address = std::move(long_address),
                     .short_address = std::move(*short_address),
                     .vanity_address = std::nullopt,
                     .public_key = std::move(keys.public_key),
                     .private_key = std::move(*image)};
}

}  // namespace wallets
