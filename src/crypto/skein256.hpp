#pragma once
// Skein-256-256 (Skein 1.3: Threefish-256 in UBI chaining, no key, no personalisation).
#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace crypto {

using Skein256Digest = std::array<std::uint8_t, 32>;

Skein256Digest skein_256(base::ByteView data);

}  // namespace crypto
