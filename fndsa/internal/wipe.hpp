#pragma once
// Overwrites secret working memory with zeros before it is freed or goes out of scope; the
// volatile stores keep the compiler from dropping them as dead.
#include <cstddef>
#include <span>

namespace fndsa::internal {

template <class T>
void wipe(T* data, std::size_t count) {
  volatile T* p = data;
  for (std::size_t i = 0; i < count; ++i) p[i] = T{};
}

template <class T, std::size_t N>
void wipe(std::span<T, N> s) {
  wipe(s.data(), s.size());
}

// Wipes a buffer when the scope ends, on every return path. The buffer must not move.
class WipeOnExit {
 public:
  template <class T>
  WipeOnExit(T* data, std::size_t count)
      : bytes_(reinterpret_cast<unsigned char*>(data)), size_(count * sizeof(T)) {}
  ~WipeOnExit() { wipe(bytes_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  unsigned char* bytes_;
  std::size_t size_;
};

}  // namespace fndsa::internal
