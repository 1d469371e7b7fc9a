#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace common::base64 {

// Standard alphabet with "=" padding.
std::string encode(ByteView bytes);

// Strict: padding present and correct, no stray bits in the last character, no other
// characters (white space included).
std::expected<Bytes, ErrorText> decode(std::string_view text);

}  // namespace common::base64
