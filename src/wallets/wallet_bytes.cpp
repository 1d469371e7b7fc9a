// Long address: the upper-case ticker, then the public key XORed with the network byte, in hex.
#include "base/hex.hpp"
#include "wallets/structures.hpp"

namespace wallets {

base::Bytes Wallet::long_address_to_bytes(std::string_view long_address) {
  std::string_view ticker;
  // The ticker is kept in upper case as written and must prefix the digits directly.
  if (long_address.starts_with("QXTV")) {
    ticker = long_address.substr(0, 4);
  } else if (long_address.starts_with("QXV")) {
    ticker = long_address.substr(0, 3);
  } else {
    return {};
  }
  const std::string_view digits = long_address.substr(ticker.size());
  // Two hex digits per verifying-key byte. The result is kLongAddressBytes long: the network byte,
  // then each decoded byte XORed with it.
  if (digits.size() != 2 * fndsa::kVerifyingKeySize) return {};
  const std::uint8_t network_byte = map_wallet_to_byte(ticker);
  auto key = base::hex::decode(digits);
  if (!key) return {};
  base::Bytes out;
  out.reserve(kLongAddressBytes);
  out.push_back(network_byte);
  // XOR undoes the masking of the text form. With network byte 0x05, the digits "07" give the key
  // byte 0x02.
  for (std::uint8_t b : *key) out.push_back(b ^ network_byte);
  return out;
}

// Inverse of long_address_to_bytes, written with lower-case hex. A wrong length or an unknown
// network byte gives an empty string.
std::string Wallet::bytes_to_long_address(base::ByteView bytes) {
  if (bytes.size() != kLongAddressBytes) return {};
  const std::uint8_t network_byte = bytes[0];
  std::string ticker = map_byte_to_wallet(network_byte);
  if (ticker.empty()) return {};
  base::Bytes key(bytes.begin() + 1, bytes.end());
  for (auto& b : key) b ^= network_byte;
  return ticker + base::hex::encode(key);
}

}  // namespace wallets
