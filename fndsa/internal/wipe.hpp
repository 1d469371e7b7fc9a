#pragma once
// Overwrites secret working memory with zeros before it is freed or goes out of scope.
// explicit_bzero is a memset that the compiler may not drop as a dead store.
#include <string.h>

#include <cstddef>

namespace fndsa::internal {

template <class T>
void wipe(T* data, std::size_t count) {
  explicit_bzero(static_cast<void*>(data), count * sizeof(T));
}

// Wipes a buffer when the scope ends, on every return path. The buffer must not move.
class WipeOnExit {
 public:
  template <class T>
  WipeOnExit(T* data, std::size_t count) : data_(data), size_(count * sizeof(T)) {}
  ~WipeOnExit() { explicit_bzero(data_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  std::size_t size_;
};

}  // namespace fndsa::internal
