#pragma once
// Making a new wallet (Wallet::generate_saved_struct and Wallet::create_saved_wallet in
// structures.hpp).
#include <string_view>

#include "wallets/create_keys.hpp"
#include "wallets/structures.hpp"

namespace wallets {

// The stored record of a new key pair: addresses derived from the public key, the secret key
// encrypted under the wallet key and drawn into the wallet image. Failures are fatal checks.
SavedWallet saved_wallet_for_keys(create_keys::KeyPairHex keys, std::string_view wallet_key);

}  // namespace wallets
