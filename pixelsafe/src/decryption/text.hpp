#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pixelsafe::decryption::text {

// Reverses encrypt_text. Nothing when the text is not strict Base64, is too short, or does not
// decrypt; a tag that does not match the key also writes "Decryption Failed\n" on standard
// output. Invalid UTF-8 in the plaintext comes back replaced by U+FFFD.
std::optional<std::string> decrypt_text(std::string_view encrypted, std::string_view key);

// Readies OpenSSL for both directions of the text layer (its one-time start-up and the lookup of
// the cipher and MAC it uses), so that the first real call does not pay for it. From any thread.
void prepare();

}  // namespace pixelsafe::decryption::text
