#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/secret.hpp"

namespace base::hex {

// Lower-case hexadecimal.
std::string encode(ByteView bytes);

// The same for secret material, each digit made by arithmetic rather than a table lookup.
secret::SecretText encode_secret(ByteView bytes);

// Digits of either case, nothing else. Errors: "Odd number of digits" (checked first), then
// "Invalid character 'c' at position N" for the first byte that is not a digit.
std::expected<Bytes, Error> decode(std::string_view text);

// The same digits for secret material: every character is decoded by arithmetic alone, with no
// branch, table lookup or early exit that depends on it, so neither the time nor the cache says
// which digits the text holds. Only the length is public. Nothing when the length is odd or any
// character is not a digit; whatever was decoded by then is wiped.
std::optional<secret::SecretBytes> decode_secret(std::string_view text);

}  // namespace base::hex
