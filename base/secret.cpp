#include "base/secret.hpp"

#include <string.h>

namespace base::secret {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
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
