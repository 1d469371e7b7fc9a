#include "base/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace base {

std::string quoted(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 2);
  out.push_back('"');
  for (unsigned char c : message) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {
[[noreturn]] void write_and_abort(std::string line) {
  line.push_back('\n');
  // One write, unbuffered: the process aborts right after.
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::abort();
}
}  // namespace

void fatal(std::string_view text) {
  write_and_abort(std::string(text));
}

void fatal(std::string_view text, std::string_view description) {
  std::string line(text);
  line += ": ";
  line += description;
  write_and_abort(std::move(line));
}

}  // namespace base
