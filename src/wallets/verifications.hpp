#pragma once
// Checks of FN-DSA signatures against the verifying key that a long address carries.
#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

namespace wallets::verifications {

// True when the hex signature is a valid signature of the message text (read as in
// signature::message_bytes) under the key of the long address; false on every decoding failure.
bool verify_signature_now(std::string_view message, std::string_view signature,
                          std::string_view long_address);

// The same as an awaitable for callers on the runtime; it never suspends.
asio::awaitable<bool> verify_signature(std::string message, std::string signature,
                                       std::string long_address);

}  // namespace wallets::verifications
