#include "wallets/create_wallet.hpp"

#include <string>
#include <utility>

#include "base/fatal.hpp"
#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/encryption/text.hpp"
#include "wallets/create_keys.hpp"

namespace wallets {

asio::awaitable<std::expected<Wallet, base::Error>> Wallet::generate_saved_struct(
    base::SecretText wallet_key, std::filesystem::path path) {
  SavedWallet record;
  {
    // The key is lent to the record that create_saved_wallet reads and taken back: not copied.
    Wallet key_only;
    key_only.wallet_key = std::move(wallet_key);
    record = key_only.create_saved_wallet();
    wallet_key = std::move(key_only.wallet_key);
  }
  auto saved = co_await record.save_the_wallet(path);
  // The caller gets the wallet only as the file gives it back; when another wallet reached the
  // path first, that one is kept and read. A save that failed although a file reads back (its
  // flush to disk failed) is no new wallet either.
  auto result = co_await private_key_from_wallet(std::move(wallet_key), std::move(path));
  if (result && !saved) co_return std::unexpected(std::move(saved.error()));
  co_return result;
}

SavedWallet Wallet::create_saved_wallet() const {
  const auto keys = create_keys::generate_key_pair_bytes();
  return saved_wallet_for_keys(keys.public_form, keys.secret_key, wallet_key.view());
}

SavedWallet saved_wallet_for_keys(base::ByteView public_form, base::ByteView secret_key,
                                  std::string_view wallet_key) {
  if (public_form.size() != kLongAddressBytes) {
    base::fatal("Invalid FN-DSA public key byte count. Expected " +
                std::to_string(kLongAddressBytes) + " bytes, got " +
                std::to_string(public_form.size()) + " bytes.");
  }

  // The public key form is the long address's byte form; the ticker comes from its network byte.
  auto short_bytes = Wallet::long_address_bytes_to_short_address_bytes(public_form);
  if (!short_bytes) base::fatal("Failed to derive short address from generated wallet");
  auto short_address = Wallet::bytes_to_short_address(*short_bytes);
  if (!short_address) base::fatal("Failed to encode generated short address");

  const base::SecretText secret_hex = base::hex::encode_secret(secret_key);
  auto encrypted = pixelsafe::encryption::text::encrypt_text(secret_hex.view(), wallet_key);
  auto image = pixelsafe::encryption::images::text_to_image(encrypted);
  if (!image) base::fatal("Failed to create image");

  return SavedWallet{.long_address = Wallet::bytes_to_long_address(public_form),
                     .short_address = std::move(*short_address),
                     .vanity_address = std::nullopt,
                     .public_key = base::hex::encode(public_form),
                     .private_key = std::move(*image)};
}

}  // namespace wallets
