#pragma once
// Reading a whole file of outside input (the settings file, the wallet file) with a size cap, so
// that a device, a FIFO or a huge or growing file can neither block the run nor exhaust memory.
#include <cstddef>
#include <expected>
#include <string>

#include "base/error.hpp"

namespace platform::files {

// Settings and wallet files are a few kilobytes; a wallet holds a ~200 KB image.
inline constexpr std::size_t kFileCap = std::size_t{16} << 20;

// The whole content of the regular file at `path`. The open never blocks and never makes the file
// the controlling terminal; anything but a regular file is refused, and so is a file larger than
// `cap` bytes, before reading (by its size) and while reading (a file that grows).
std::expected<std::string, base::Error> read_regular_file(const char* path,
                                                          std::size_t cap = kFileCap);

}  // namespace platform::files
