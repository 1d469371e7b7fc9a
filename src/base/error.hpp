#pragma once
#include <string>
#include <utility>

namespace base {

// An error that is nothing but its message text (settings, wallet and codec errors).
struct ErrorText {
  std::string message;

  ErrorText() = default;
  explicit ErrorText(std::string text) : message(std::move(text)) {}
  const std::string& what() const noexcept { return message; }
  bool operator==(const ErrorText&) const = default;
};

}  // namespace base
