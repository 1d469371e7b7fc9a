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

// The same rules, decoding into out, which holds at least text.size() / 4 * 3 bytes and may be
// the text's own first byte: each group of four characters is read before its three bytes are
// written, so a text can be decoded over itself. Gives the number of bytes written.
std::expected<std::size_t, Error> decode_into(std::string_view text, std::uint8_t* out);

}  // namespace base::base64
