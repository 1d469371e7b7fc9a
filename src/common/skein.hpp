#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"

namespace common::skein {

// Skein-256-256 (Skein 1.3: Threefish-256, no key, no personalisation) of the whole input.
std::array<std::uint8_t, 32> skein_256_digest(base::ByteView data);

// The same digest as 64 lower-case hexadecimal digits.
std::string skein_256_hash_data(base::ByteView data);

}  // namespace common::skein
