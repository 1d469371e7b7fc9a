#pragma once
// Making a new wallet (Wallet::generate_saved_struct and Wallet::create_saved_wallet in
// structures.hpp).
#include <string_view>

#include "base/bytes.hpp"
#include "wallets/structures.hpp"

namespace wallets {

// The stored record of a key pair: the public key form (the network byte, then the verifying
// key) and the encoded signing key. The addresses are derived from the key bytes, the secret key
// is encrypted under the wallet key and drawn into the wallet image; the texts are made only for
// the file. A public form that is not 898 bytes or names no network, and an image that cannot be
// made, are fatal checks.
SavedWallet saved_wallet_for_keys(base::ByteView public_form, base::ByteView secret_key,
                                  std::string_view wallet_key);

}  // namespace wallets
