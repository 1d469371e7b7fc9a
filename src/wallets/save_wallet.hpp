#pragma once
// Writing the wallet file (SavedWallet::save_the_wallet in structures.hpp) and its text form.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "wallets/structures.hpp"

namespace wallets {

// The wallet file text: pretty JSON, two-space indented members in declared order, null for no
// vanity address, no line end after the closing brace. A record that cannot be written as JSON
// (a text that is not UTF-8) is the fatal check "Failed to serialize wallet".
std::string saved_wallet_json(const SavedWallet& wallet);

namespace detail {

// The ways of putting the complete file in place, in the order they are tried where the one
// before is not supported: an unnamed file linked in, a named temporary file linked in, the same
// renamed in, the wallet file made exclusively. Every way keeps a wallet that is already there
// and syncs the folder once the name is in. Starting from a later way checks each fallback.
enum class SaveMethod { kUnnamed, kLinked, kRenamed, kExclusive };

std::expected<void, base::Error> save_file(const std::filesystem::path& target,
                                           std::string_view text,
                                           SaveMethod first = SaveMethod::kUnnamed);

}  // namespace detail

}  // namespace wallets
