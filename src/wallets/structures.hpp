#pragma once
// The wallet records: SavedWallet as stored in the wallet file, Wallet as held in memory. The
// address-form conversions are associated operations of Wallet and need no instance.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/secret.hpp"
#include "fndsa/fndsa.hpp"

namespace wallets {

// A long address in byte form: the network byte, then the verifying key.
inline constexpr std::size_t kLongAddressBytes = 1 + fndsa::kVerifyingKeySize;

struct SavedWallet {
  std::string long_address;
  std::string short_address;
  std::optional<std::string> vanity_address;
  std::string public_key;   // hex of the network byte and the 897-byte public key
  std::string private_key;  // the wallet image (Base64 PNG)

  bool operator==(const SavedWallet&) const = default;

  // save_wallet: the error says which step failed and why; a wallet that reached the path first
  // is kept and counts as saved.
  asio::awaitable<std::expected<void, base::Error>> save_the_wallet(
      std::filesystem::path path) const;
};

// Holds key material: it can be moved, not copied, and its secrets are wiped when it ends.
struct Wallet {
  std::string long_address;
  std::string short_address;
  std::optional<std::string> vanity_address;
  std::string public_key;
  base::SecretText private_key;  // hex of the 1281-byte secret key, once unlocked
  base::SecretText wallet_key;

  bool operator==(const Wallet&) const = default;

  // network_byte
  static std::string map_byte_to_wallet(std::uint8_t network_byte);
  static std::uint8_t map_wallet_to_byte(std::string_view ticker);

  // wallet_bytes
  static base::Bytes long_address_to_bytes(std::string_view long_address);
  static std::string bytes_to_long_address(base::ByteView bytes);

  // short_address
  static std::optional<base::Bytes> long_address_bytes_to_short_address_bytes(
      base::ByteView long_bytes);
  static std::optional<std::string> bytes_to_short_address(base::ByteView short_bytes);
  static std::optional<base::Bytes> short_address_to_bytes(std::string_view short_address);
  static std::optional<base::Bytes> sanitize_vanity_address_bytes(base::ByteView name);
  static std::optional<base::Bytes> vanity_address_to_bytes(std::string_view vanity_address);
  static std::optional<std::string> normalize_to_short_address(std::string_view address);

  // load_wallets
  static asio::awaitable<std::expected<Wallet, base::Error>> try_obtain_wallet(
      base::SecretText wallet_key, std::optional<std::filesystem::path> path = std::nullopt);
  static asio::awaitable<std::expected<Wallet, base::Error>> load_wallet(
      base::SecretText wallet_key, std::filesystem::path path);
  static asio::awaitable<std::expected<Wallet, base::Error>> private_key_from_wallet(
      base::SecretText wallet_key, std::filesystem::path path);

  // create_wallet
  static asio::awaitable<std::expected<Wallet, base::Error>> generate_saved_struct(
      base::SecretText wallet_key, std::filesystem::path path);
  SavedWallet create_saved_wallet() const;
};

}  // namespace wallets
