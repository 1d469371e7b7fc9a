#pragma once
// The error of the node connection: a kind and a message text. Operating-system errors keep
// their own error code, so a caller sees exactly what the system reported.
#include <asio/error.hpp>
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

  // The diagnostic description, for fatal checks and error lines: the kind and the message; for
  // an operating-system error its number, kind and system message.
  std::string description() const {
    if (kind == ErrorKind::Os) {
      return "Os { code: " + std::to_string(os_error.value()) +
             ", kind: " + std::string(os_kind_name(os_error)) + ", message: \"" + message + "\" }";
    }
    return "Custom { kind: " + std::string(kind_name(kind)) + ", error: \"" + message + "\" }";
  }

  // The kind of an operating-system error, by its portable condition.
  static std::string_view os_kind_name(std::error_code code) {
    std::error_condition condition = code.default_error_condition();
    // Asio reports system errors in a category of its own that maps to no portable condition.
    if (code.category() == asio::error::get_system_category()) {
      condition = std::system_category().default_error_condition(code.value());
    }
    if (condition.category() != std::generic_category()) return "Uncategorized";
    switch (static_cast<std::errc>(condition.value())) {
      case std::errc::broken_pipe:
        return "BrokenPipe";
      case std::errc::connection_reset:
        return "ConnectionReset";
      case std::errc::connection_refused:
        return "ConnectionRefused";
      case std::errc::connection_aborted:
        return "ConnectionAborted";
      case std::errc::not_connected:
        return "NotConnected";
      case std::errc::address_in_use:
        return "AddrInUse";
      case std::errc::address_not_available:
        return "AddrNotAvailable";
      case std::errc::host_unreachable:
        return "HostUnreachable";
      case std::errc::network_unreachable:
        return "NetworkUnreachable";
      case std::errc::network_down:
        return "NetworkDown";
      case std::errc::timed_out:
        return "TimedOut";
      case std::errc::interrupted:
        return "Interrupted";
      case std::errc::operation_would_block:
        return "WouldBlock";
      case std::errc::permission_denied:
      case std::errc::operation_not_permitted:
        return "PermissionDenied";
      case std::errc::no_such_file_or_directory:
        return "NotFound";
      case std::errc::invalid_argument:
        return "InvalidInput";
      default:
        return "Uncategorized";
    }
  }

  bool operator==(const ConnectionError&) const = default;
};

}  // namespace standalone_tools::connections
