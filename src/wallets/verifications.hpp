#pragma once
// Checks of FN-DSA signatures against the verifying key that a long address carries.
#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace wallets::verifications {

// True when the hex signature is a valid signature of the message text (read as in
// signature::message_bytes) under the key of the long address; false on every decoding failure.
bool verify_signature_now(std::string_view message, std::string_view signature,
                          std::string_view long_address);

// The same on bytes: the message bytes, the 666-byte signature and the 898-byte long address
// byte form (network byte, then the verifying key); false for any other length, a network byte
// that names no network, or a key or signature that does not decode.
bool verify_signature_bytes(base::ByteView message, base::ByteView signature,
                            base::ByteView long_address);

// The same as an awaitable for callers on the runtime; it never suspends.
asio::awaitable<bool> verify_signature(std::string message, std::string signature,
                                       std::string long_address);

}  // namespace wallets::verifications
