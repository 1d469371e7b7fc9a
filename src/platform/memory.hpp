#pragma once
// Memory mapped in ahead of use: on a virtual machine each page first touched costs a fault of
// its own, and many faults cost far more than one call that maps all their pages.
#include <cstddef>

namespace platform::memory {

// Maps in the whole pages that lie inside [data, data + size) in one call; nothing where the
// system lacks the call (the pages then come one fault at a time, as without it).
void map_in(void* data, std::size_t size);

}  // namespace platform::memory
