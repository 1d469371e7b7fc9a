// The network byte and the tickers that name it.
#include "wallets/structures.hpp"

namespace wallets {

std::string Wallet::map_byte_to_wallet(std::uint8_t network_byte) {
  switch (network_byte) {
    case 1:
      return "QXV";
    case 2:
      return "QXTV";
    default:
      return {};
  }
}

std::uint8_t Wallet::map_wallet_to_byte(std::string_view ticker) {
  // Exactly these four spellings; mixed case or surrounding white space names no network.
  if (ticker == "qxv") return 1;
  if (ticker == "qxtv") return 2;
  if (ticker == "QXV") return 1;
  if (ticker == "QXTV") return 2;
  return 0;
}

}  // namespace wallets
