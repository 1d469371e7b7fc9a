#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace base {

// Fills out from the operating system's random source (getrandom), waiting until it is ready.
// A failure is the fatal check `failure_text`, followed by the system's reason.
void fill_random(std::span<std::uint8_t> out, std::string_view failure_text);

// The same without the fatal check: false when the source failed (errno tells why).
bool try_fill_random(std::span<std::uint8_t> out);

}  // namespace base
