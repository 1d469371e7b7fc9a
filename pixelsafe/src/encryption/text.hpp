#pragma once
#include <string>
#include <string_view>

namespace pixelsafe::encryption::text {

// AES-128-CBC (PKCS#7) under the prepared wallet key, a fresh random IV per call, and an
// HMAC-SHA-256 tag of the ciphertext; returns Base64 of IV || tag || ciphertext. OpenSSL
// failures are fatal checks.
std::string encrypt_text(std::string_view plaintext, std::string_view key);

}  // namespace pixelsafe::encryption::text
