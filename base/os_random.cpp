#include "base/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/fatal.hpp"

namespace base {

void fill_random(std::span<std::uint8_t> out, std::string_view failure_text) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fatal(failure_text, quoted(std::strerror(got < 0 ? errno : EIO)));
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace base
