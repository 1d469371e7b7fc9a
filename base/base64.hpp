#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace base::base64 {

// Standard alphabet with "=" padding.
std::string encode(ByteView bytes);

// Strict: padding present and correct, no stray bits in the last character, no other
// characters (white space included).
std::expected<Bytes, Error> decode(std::string_view text);

}  // namespace base::base64
