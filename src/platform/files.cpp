#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace platform::files {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::unexpected<base::Error> os_failure(int code) {
  return std::unexpected(base::Error::from_errno(code));
}

// "larger than <cap> bytes"
std::string over_cap_reason(std::size_t cap) {
  return "larger than " + std::to_string(cap) + " bytes";
}

}  // namespace

std::expected<std::string, base::Error> read_regular_file(const char* path, std::size_t cap) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; it is cleared once the
  // file is known to be regular, where it has no effect anyway.
  Fd file{::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return os_failure(errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return os_failure(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(base::Error{"not a regular file"});
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > cap) {
    return std::unexpected(base::Error{over_cap_reason(cap)});
  }
  if (int flags = ::fcntl(file.fd, F_GETFL); flags >= 0) {
    ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);
  }

  try {
    // One byte beyond the stated size, so that the end of a file that has not grown is seen by
    // the first short read and a file that grows is caught at the cap.
    std::string contents(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
      if (used == contents.size()) {
        if (used > cap) return std::unexpected(base::Error{over_cap_reason(cap)});
        contents.resize(std::min(cap + 1, std::max<std::size_t>(used * 2, 4096)));
      }
      const ssize_t got = ::read(file.fd, contents.data() + used, contents.size() - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    if (used > cap) return std::unexpected(base::Error{over_cap_reason(cap)});
    contents.resize(used);
    return contents;
  } catch (const std::bad_alloc&) {
    return std::unexpected(base::Error::from_errno(ENOMEM));
  }
}

}  // namespace platform::files
