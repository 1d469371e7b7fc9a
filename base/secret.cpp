#include "base/secret.hpp"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace base::secret {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

void forbid_core_dumps() noexcept {
  // Neither call can fail for a process lowering its own limits; there is nothing to add if one
  // did.
  const rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool equal(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  // Every byte is visited and the differences are gathered without a branch on any of them; the
  // volatile read keeps the compiler from ending the loop early.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace base::secret
