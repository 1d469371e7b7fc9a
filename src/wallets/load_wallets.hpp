#pragma once
// Obtaining and unlocking the wallet file (the operations are members of Wallet in
// structures.hpp), and the reader of the stored record.
#include <expected>
#include <string_view>

#include "base/error.hpp"
#include "wallets/structures.hpp"

namespace wallets {

// Reads a wallet file's text as a SavedWallet: an object with the five members in any order
// (other members skipped, a known one twice refused) or an array of exactly the five values, and
// nothing but white space after it. The error is the reader's description of the fault.
std::expected<SavedWallet, base::ErrorText> read_saved_wallet(std::string_view text);

}  // namespace wallets
