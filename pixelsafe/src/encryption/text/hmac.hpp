#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace pixelsafe::encryption::text::hmac {

using Tag = std::array<std::uint8_t, 32>;

// HMAC-SHA-256 of data under key; an OpenSSL failure is a fatal check.
Tag calculate_hmac(base::ByteView data, base::ByteView key);

// The same without the fatal check: nothing on an OpenSSL failure, whose error queue is left for
// openssl_support::take_error_description.
std::optional<Tag> try_calculate_hmac(base::ByteView data, base::ByteView key);

}  // namespace pixelsafe::encryption::text::hmac
