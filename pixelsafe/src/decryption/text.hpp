#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"

namespace pixelsafe::decryption::text {

// Reverses encrypt_text. Nothing when the text is not strict Base64, is too short, or does not
// decrypt; a tag that does not match the key also writes "Decryption Failed\n" on standard
// output. Invalid UTF-8 in the plaintext comes back replaced by U+FFFD.
std::optional<base::SecretText> decrypt_text(std::string_view encrypted, std::string_view key);

}  // namespace pixelsafe::decryption::text
