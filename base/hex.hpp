#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace base::hex {

// Lower-case hexadecimal.
std::string encode(ByteView bytes);

// Digits of either case, nothing else. Errors: "Odd number of digits" (checked first), then
// "Invalid character 'c' at position N" for the first byte that is not a digit.
std::expected<Bytes, Error> decode(std::string_view text);

}  // namespace base::hex
