/*
 * Fills a buffer from getrandom, retrying after signal interruptions and continuing after partial
 * reads.
 */
#include "base/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/fatal.hpp"

namespace base {

bool try_fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A zero return leaves errno unset, so EIO gives fill_random a reason to print.
      if (got == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void fill_random(std::span<std::uint8_t> out, std::string_view failure_text) {
  if (!try_fill_random(out)) fatal(failure_text, quoted(std::strerror(errno)));
}

}  // namespace base
