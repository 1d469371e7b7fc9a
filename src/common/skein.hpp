#pragma once
#include <string>

#include "base/bytes.hpp"

namespace common::skein {

// The Skein-256-256 digest of the whole input as 64 lower-case hexadecimal digits.
std::string skein_256_hash_data(base::ByteView data);

}  // namespace common::skein
