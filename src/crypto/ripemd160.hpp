#pragma once
// RIPEMD-160 through OpenSSL's digest interface.
#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace crypto {

using Ripemd160Digest = std::array<std::uint8_t, 20>;

// Nothing when the OpenSSL build offers no RIPEMD-160.
std::optional<Ripemd160Digest> ripemd160(base::ByteView data);

}  // namespace crypto
