#pragma once
// The library's one error: a kind and a message text. Settings, wallet, transaction and codec
// errors are plain texts; connection errors carry an I/O kind; operating-system errors keep their
// own error code, so a caller sees exactly what the system reported.
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace base {

enum class ErrorKind { Text, InvalidInput, InvalidData, TimedOut, UnexpectedEof, Other, Os };

struct Error {
  base::ErrorKind kind = base::ErrorKind::Text;
  std::string message;
  std::error_code os_error;  // set for kind Os only

  Error() = default;
  // A plain text error.
  explicit Error(std::string text) : message(std::move(text)) {}
  Error(base::ErrorKind error_kind, std::string text, std::error_code code = {})
      : kind(error_kind), message(std::move(text)), os_error(code) {}

  static Error make(base::ErrorKind kind, std::string message) {
    return {kind, std::move(message)};
  }

  // An operating-system error passed on unchanged; its message is the system's own text.
  static Error from_os(std::error_code code) { return {base::ErrorKind::Os, code.message(), code}; }
  static Error from_errno(int code) { return from_os({code, std::system_category()}); }

  const std::string& what() const noexcept { return message; }

  // The human display: the message; for an operating-system error followed by its number.
  std::string display() const;

  // The diagnostic description, for fatal checks and error lines: a plain text in double quotes;
  // otherwise the kind and the message; for an operating-system error its number, kind and
  // system message.
  std::string description() const;

  bool operator==(const Error&) const = default;
};

}  // namespace base
