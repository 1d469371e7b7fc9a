/*
 * Byte-level helpers shared by the codecs: viewing text as bytes and back without copying,
 * appending to a byte vector, and reading or writing unsigned integers byte by byte in either
 * order, which works at any alignment and in constant expressions.
 */
#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A view of the same memory rather than a copy, valid only while the text is.
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The low `width` bytes of value, least significant first.
inline void append_le(Bytes& out, std::uint64_t value, std::size_t width) {
  // append_le(out, 0x0102, 3) pushes 02 01 00.
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// All bytes of value, least significant first.
template <std::unsigned_integral T>
void append_le(Bytes& out, T value) {
  append_le(out, value, sizeof(T));
}

// Fixed-width integers in memory, least or most significant byte first, at any alignment.
template <std::unsigned_integral T>
constexpr T load_le(const std::uint8_t* p) {
  T value = 0;
  // Walks from the last byte down, so the first byte ends in the low position: {0x34, 0x12} read
  // as uint16 gives 0x1234.
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | p[i]);
  return value;
}

template <std::unsigned_integral T>
constexpr T load_be(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | p[i]);
  return value;
}

template <std::unsigned_integral T>
constexpr void store_le(std::uint8_t* p, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <std::unsigned_integral T>
constexpr void store_be(std::uint8_t* p, T value) {
  // Byte i of the value, counted from the low end, lands i places from the end of the buffer.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    p[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace base
