#pragma once
// The error of the node connection: a kind and a message text. Operating-system errors keep
// their own error code, so a caller sees exactly what the system reported.
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace standalone_tools::connections {

enum class ErrorKind { InvalidInput, InvalidData, TimedOut, UnexpectedEof, Other, Os };

constexpr std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidInput:
      return "InvalidInput";
    case ErrorKind::InvalidData:
      return "InvalidData";
    case ErrorKind::TimedOut:
      return "TimedOut";
    case ErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case ErrorKind::Other:
      return "Other";
    case ErrorKind::Os:
      return "Os";
  }
  return "Unknown";
}

struct ConnectionError {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
  std::error_code os_error;  // set for kind Os only

  static ConnectionError make(ErrorKind kind, std::string message) {
    return ConnectionError{kind, std::move(message), {}};
  }

  // An operating-system error passed on unchanged; its message is the system's own text.
  static ConnectionError from_os(std::error_code code) {
    return ConnectionError{ErrorKind::Os, code.message(), code};
  }

  // The human display: the message alone.
  const std::string& display() const noexcept { return message; }

  // The diagnostic description, for fatal checks and test failures.
  std::string description() const {
    std::string text = "ConnectionError { kind: ";
    text += kind_name(kind);
    if (kind == ErrorKind::Os) {
      text +=
          ", code: " + std::to_string(os_error.value()) + " (" + os_error.category().name() + ")";
    }
    text += ", message: \"" + message + "\" }";
    return text;
  }

  bool operator==(const ConnectionError&) const = default;
};

}  // namespace standalone_tools::connections
