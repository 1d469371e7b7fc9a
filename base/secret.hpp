#pragma once
// Key material in memory: one wipe for the whole project, a comparison whose time does not depend
// on where two values differ, and owned byte and text types that wipe all of their storage (the
// spare capacity and the inline buffer included) when it is released. The types cannot be
// copied: they are moved or passed by reference, so no stray copy outlives its use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"

namespace base::secret {

// Overwrites the bytes with zeros; the store is never dropped as dead.
void wipe(void* data, std::size_t size) noexcept;

template <class T, std::size_t Extent>
void wipe(std::span<T, Extent> items) noexcept {
  wipe(static_cast<void*>(items.data()), items.size_bytes());
}

// True when both hold the same bytes. The time depends on the lengths only.
bool equal(ByteView a, ByteView b) noexcept;
inline bool equal(std::string_view a, std::string_view b) noexcept {
  return equal(as_bytes(a), as_bytes(b));
}

// For the whole run from here on: the process writes no core file (a zero core size limit, soft
// and hard) and is not dumpable, so that a fatal check that aborts cannot leave the typed key or
// the secret key on disk. The abort itself and its signal stay as they are.
void forbid_core_dumps() noexcept;

// Wipes a buffer when the scope ends, on every return path. The buffer must not move.
class WipeOnExit {
 public:
  template <class T>
  WipeOnExit(T* data, std::size_t count) noexcept : data_(data), size_(count * sizeof(T)) {}
  ~WipeOnExit() { wipe(data_, size_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  std::size_t size_;
};

// Wipes each block before the upstream allocator gets it back, so that a container that grows,
// shrinks to fit or ends leaves nothing behind in freed memory.
template <class T, class Upstream = std::allocator<T>>
class WipingAllocator : public Upstream {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other =
        WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };

  WipingAllocator() = default;
  template <class U, class V>
  WipingAllocator(const WipingAllocator<U, V>& other) noexcept : Upstream(other) {}

  T* allocate(std::size_t n) { return std::allocator_traits<Upstream>::allocate(*this, n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(static_cast<void*>(p), n * sizeof(T));
    std::allocator_traits<Upstream>::deallocate(*this, p, n);
  }

  friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

template <class Upstream = std::allocator<std::uint8_t>>
class BasicSecretBytes {
 public:
  using Storage = std::vector<std::uint8_t, WipingAllocator<std::uint8_t, Upstream>>;

  BasicSecretBytes() = default;
  explicit BasicSecretBytes(std::size_t size) : bytes_(size) {}
  explicit BasicSecretBytes(ByteView from) : bytes_(from.begin(), from.end()) {}
  BasicSecretBytes(BasicSecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.clear();
  }
  BasicSecretBytes& operator=(BasicSecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
      other.clear();
    }
    return *this;
  }
  BasicSecretBytes(const BasicSecretBytes&) = delete;
  BasicSecretBytes& operator=(const BasicSecretBytes&) = delete;
  ~BasicSecretBytes() { clear(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
  auto begin() noexcept { return bytes_.begin(); }
  auto end() noexcept { return bytes_.end(); }
  auto begin() const noexcept { return bytes_.begin(); }
  auto end() const noexcept { return bytes_.end(); }

  ByteView view() const noexcept { return {bytes_.data(), bytes_.size()}; }
  operator ByteView() const noexcept { return view(); }
  std::span<std::uint8_t> span() noexcept { return {bytes_.data(), bytes_.size()}; }

  void reserve(std::size_t capacity) { bytes_.reserve(capacity); }
  void append(ByteView more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void push_back(std::uint8_t byte) { bytes_.push_back(byte); }
  // A shrink wipes the bytes that fall off before they become spare capacity.
  void resize(std::size_t size) {
    if (size < bytes_.size()) wipe(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
  }
  // Empty, with every byte that was held wiped; the storage stays for reuse.
  void clear() noexcept {
    wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

  friend bool operator==(const BasicSecretBytes& a, const BasicSecretBytes& b) noexcept {
    return equal(a.view(), b.view());
  }

 private:
  Storage bytes_;
};

template <class Upstream = std::allocator<char>>
class BasicSecretText {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char, Upstream>>;

  BasicSecretText() = default;
  explicit BasicSecretText(std::string_view from) : text_(from) {}
  BasicSecretText(BasicSecretText&& other) noexcept : text_(std::move(other.text_)) {
    other.wipe_storage();
  }
  BasicSecretText& operator=(BasicSecretText&& other) noexcept {
    if (this != &other) {
      wipe_storage();
      text_ = std::move(other.text_);
      other.wipe_storage();
    }
    return *this;
  }
  BasicSecretText(const BasicSecretText&) = delete;
  BasicSecretText& operator=(const BasicSecretText&) = delete;
  ~BasicSecretText() { wipe_storage(); }

  // The one way to copy: spelt out where a second owner really needs the value.
  BasicSecretText duplicate() const { return BasicSecretText(view()); }
  // Takes a plain text's value over and wipes all of the plain text's storage, for a value that
  // arrives from code that knows nothing of secrets.
  static BasicSecretText take(std::string& plain) {
    BasicSecretText text(plain);
    plain.resize(plain.capacity());
    wipe(plain.data(), plain.size());
    plain.clear();
    return text;
  }

  const char* data() const noexcept { return text_.data(); }
  char* data() noexcept { return text_.data(); }
  std::size_t size() const noexcept { return text_.size(); }
  bool empty() const noexcept { return text_.empty(); }
  char back() const noexcept { return text_.back(); }
  std::string_view view() const noexcept { return text_; }
  ByteView bytes() const noexcept { return as_bytes(text_); }

  void reserve(std::size_t capacity) { text_.reserve(capacity); }
  void append(std::string_view more) { text_.append(more); }
  void push_back(char c) { text_.push_back(c); }
  // Keeps only the count characters from first on (clamped), wiping what is dropped.
  void keep(std::size_t first, std::size_t count) noexcept {
    const std::size_t old_size = text_.size();
    first = first < old_size ? first : old_size;
    count = count < old_size - first ? count : old_size - first;
    if (first > 0) std::char_traits<char>::move(text_.data(), text_.data() + first, count);
    wipe(text_.data() + count, old_size - count);
    text_.resize(count);
  }
  // Empty, with every character that was held wiped; the storage stays for reuse.
  void clear() noexcept { keep(0, 0); }

  friend bool operator==(const BasicSecretText& a, const BasicSecretText& b) noexcept {
    return equal(a.view(), b.view());
  }
  friend bool operator==(const BasicSecretText& a, std::string_view b) noexcept {
    return equal(a.view(), b);
  }

 private:
  // Every byte of the buffer, the inline one of a short text too, which no allocator sees.
  void wipe_storage() noexcept {
    wipe(text_.data(), text_.capacity() + 1);
    text_.clear();
  }

  Storage text_;
};

using SecretBytes = BasicSecretBytes<>;
using SecretText = BasicSecretText<>;

}  // namespace base::secret

namespace base {
using secret::SecretBytes;
using secret::SecretText;
}  // namespace base
