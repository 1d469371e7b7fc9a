#pragma once
// Writing the wallet file (SavedWallet::save_the_wallet in structures.hpp) and its text form.
#include <string>

#include "wallets/structures.hpp"

namespace wallets {

// The wallet file text: pretty JSON, two-space indented members in declared order, null for no
// vanity address, no line end after the closing brace. A record that cannot be written as JSON
// (a text that is not UTF-8) is the fatal check "Failed to serialize wallet".
std::string saved_wallet_json(const SavedWallet& wallet);

}  // namespace wallets
