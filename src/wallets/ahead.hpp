#pragma once
// The part of a lookup's unlock that needs no wallet key, begun on the blocking pool as soon as
// the program knows that a lookup follows, so that it runs while the user types the key: the
// wallet file read and its image decoded, OpenSSL readied, and for a wallet still to be made its
// key pair. What is done ahead is used only while it still holds: the file must be the one that
// was read (device, inode, size and both change times), and a key pair serves one new wallet.
// Nothing done ahead writes, prints or ends the process; its failures are left to the real call.
#include <expected>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "wallets/create_keys.hpp"
#include "wallets/load_wallets.hpp"

namespace wallets::ahead {

// Starts the work on the current runtime's blocking pool, unless it is still running; what an
// earlier start left untaken is dropped.
void begin();

// The wallet file at `path` as read and sealed ahead, once the work has ended, when the file at
// `path` is still the one that was read; taken once.
std::optional<std::expected<SealedWallet, base::Error>> take_sealed(const std::string& path);

// The key pair made ahead for a wallet that did not exist; taken once.
std::optional<create_keys::KeyPairBytes> take_key_pair();

}  // namespace wallets::ahead
