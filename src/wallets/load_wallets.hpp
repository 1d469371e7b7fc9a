#pragma once
// Obtaining and unlocking the wallet file (the operations are members of Wallet in
// structures.hpp), and the reader of the stored record.
#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/secret.hpp"
#include "wallets/signature.hpp"
#include "wallets/structures.hpp"

namespace wallets {

// Reads a wallet file's text as a SavedWallet: an object with the five members in any order
// (other members skipped, a known one twice refused) or an array of exactly the five values, and
// nothing but white space after it. The error is the reader's description of the fault.
std::expected<SavedWallet, base::Error> read_saved_wallet(std::string_view text);

// All of an unlock that needs no wallet key: the stored record (its image left out) and the
// encrypted text that the image carries.
struct SealedWallet {
  SavedWallet saved;
  std::string encrypted;
};

// From a wallet file's text, which the image is decoded over. The errors are the unlock's own:
// "Deserialization of wallet failed: <reader's description>", "Decryption of image failed.".
std::expected<SealedWallet, base::Error> seal_wallet_text(std::string contents);

// The wallet file at `path` read and sealed ("Wallet path did not exist" when it cannot be
// read).
std::expected<SealedWallet, base::Error> open_wallet_file(const std::string& path);

// What signing for a wallet needs, in bytes: the long address's byte form (empty when the stored
// text does not convert) and the signing key decoded once.
struct WalletSigner {
  base::Bytes long_address;
  signature::SigningKey signing_key;

  // From the two texts of an unlocked wallet.
  static WalletSigner from_texts(std::string_view long_address,
                                 const base::SecretText& private_key);
};

// Wallet::try_obtain_wallet, then the signer of the wallet it gives.
asio::awaitable<std::expected<WalletSigner, base::Error>> obtain_wallet_signer(
    base::SecretText wallet_key, std::optional<std::filesystem::path> path = std::nullopt);

}  // namespace wallets
