#pragma once
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// A library message as it appears inside a diagnostic: in double quotes, with '"', '\\' and
// control characters escaped.
std::string quoted(std::string_view message);

// Fatal checks: write the text (and ": " and the error's diagnostic description) on standard
// error, then abort. Used where nothing sensible is left to do.
[[noreturn]] void fatal(std::string_view text);
[[noreturn]] void fatal(std::string_view text, std::string_view description);
[[noreturn]] inline void fatal(std::string_view text, const Error& error) {
  fatal(text, error.description());
}

}  // namespace base
