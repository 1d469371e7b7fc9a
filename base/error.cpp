#include "base/error.hpp"

#include <initializer_list>

#include "base/fatal.hpp"

namespace base {

namespace {

std::string_view kind_name(base::ErrorKind kind) {
  switch (kind) {
    case base::ErrorKind::Text:
      return "Text";
    case base::ErrorKind::InvalidInput:
      return "InvalidInput";
    case base::ErrorKind::InvalidData:
      return "InvalidData";
    case base::ErrorKind::TimedOut:
      return "TimedOut";
    case base::ErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case base::ErrorKind::Other:
      return "Other";
    case base::ErrorKind::Os:
      return "Os";
  }
  return "Unknown";
}

// The kind of an operating-system error, by its portable condition.
std::string_view os_kind_name(std::error_code code) {
  std::error_condition condition = code.default_error_condition();
  // Asio reports system errors in a category of its own that maps to no portable condition; its
  // values are the system's error numbers.
  if (std::string_view(code.category().name()) == "asio.system") {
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

// One string of the pieces in order. g++ 12 misreads "literal" + string as an overlapping copy
// (-Wrestrict) once it inlines the insertion at the front.
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out += piece;
  return out;
}

}  // namespace

std::string Error::display() const {
  if (kind == base::ErrorKind::Os)
    return message + " (os error " + std::to_string(os_error.value()) + ")";
  return message;
}

std::string Error::description() const {
  switch (kind) {
    case base::ErrorKind::Text:
      return quoted(message);
    case base::ErrorKind::Os:
      return concat({"Os { code: ", std::to_string(os_error.value()),
                     ", kind: ", os_kind_name(os_error), ", message: \"", message, "\" }"});
    default:
      return concat({"Custom { kind: ", kind_name(kind), ", error: \"", message, "\" }"});
  }
}

}  // namespace base
