#include "base/fatal.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/text.hpp"

namespace base {

std::string quoted(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 2);
  out.push_back('"');
  // Bytes from 0x80 on belong to multi-byte UTF-8 sequences and pass unchanged.
  for (unsigned char c : message) {
    if (c >= 0x80 || !text::append_escape(out, c, '"')) out.push_back(static_cast<char>(c));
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
