/*
 * Converts between bytes and standard padded Base64. encode packs every three bytes into a 24-bit
 * number and emits four alphabet characters, padding a final one or two bytes with '='. decode
 * sizes a buffer for the longest possible output, lets decode_into fill it, then trims it to the
 * count written. decode_into decodes every group but the last without looking for padding, then
 * handles the last group's padding and unused bits separately.
 */
#include "base/base64.hpp"

#include <array>

namespace base::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse table: each alphabet character maps to its index and every other byte, '=' included,
// maps to -1, so a single sign test rejects a character.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i)
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kValues = make_values();

std::unexpected<Error> invalid(std::string what) {
  return std::unexpected(Error(std::move(what)));
}
}  // namespace

std::string encode(ByteView bytes) {
  std::string out;
  // Four characters for each started group of three bytes, so 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // One or two bytes are left over. For "Ma", n is 0x4D6100, giving indices 19, 22 and 4 and the
  // output "TWE="; a single leftover byte gets two '='.
  if (rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::expected<std::size_t, Error> decode_into(std::string_view text, std::uint8_t* out) {
  // Only whole groups are accepted; an empty text passes and decodes to nothing.
  if (text.size() % 4 != 0) return invalid("Invalid Base64 length");
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  std::size_t written = 0;
  // Every group but the last has no padding: its four values are checked together.
  for (std::size_t g = 0; g + 1 < groups; ++g) {
    const unsigned char* c = in + 4 * g;
    const std::int8_t a = kValues[c[0]], b = kValues[c[1]], d = kValues[c[2]], e = kValues[c[3]];
    // A -1 anywhere makes the OR negative; only then are the four scanned again to report the
    // first bad position.
    if ((a | b | d | e) < 0) {
      for (std::size_t k = 0; k < 4; ++k) {
        if (kValues[c[k]] < 0) {
          return invalid("Invalid Base64 character at position " + std::to_string(4 * g + k));
        }
      }
    }
    const std::uint32_t n = static_cast<std::uint32_t>(a) << 18 |
                            static_cast<std::uint32_t>(b) << 12 |
                            static_cast<std::uint32_t>(d) << 6 | static_cast<std::uint32_t>(e);
    out[written] = static_cast<std::uint8_t>(n >> 16);
    out[written + 1] = static_cast<std::uint8_t>(n >> 8);
    out[written + 2] = static_cast<std::uint8_t>(n);
    written += 3;
  }
  if (groups == 0) return written;
  const std::size_t i = 4 * (groups - 1);
  int pad = 0;
  // '=' counts only in the last one or two places: "ab=c" gets pad 0 and then fails as an invalid
  // character at position 2.
  if (in[i + 3] == '=') pad = in[i + 2] == '=' ? 2 : 1;
  std::uint32_t n = 0;
  for (int k = 0; k < 4 - pad; ++k) {
    const std::int8_t v = kValues[in[i + static_cast<std::size_t>(k)]];
    if (v < 0) return invalid("Invalid Base64 character at position " + std::to_string(i + k));
    n |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
  }
  // The bits the padding drops must be zero. "QQ==" gives n 0x410000 and the byte 0x41, while
  // "QR==" leaves 0x1000 in the low 16 bits and is refused.
  if ((pad == 2 && (n & 0xffff) != 0) || (pad == 1 && (n & 0xff) != 0)) {
    return invalid("Invalid Base64 trailing bits");
  }
  out[written++] = static_cast<std::uint8_t>(n >> 16);
  if (pad < 2) out[written++] = static_cast<std::uint8_t>(n >> 8);
  if (pad < 1) out[written++] = static_cast<std::uint8_t>(n);
  return written;
}

std::expected<Bytes, Error> decode(std::string_view text) {
  // Three bytes per group is the most a text can yield; padding only lowers the count, which
  // resize then applies.
  Bytes out(text.size() / 4 * 3);
  auto written = decode_into(text, out.data());
  if (!written) return std::unexpected(std::move(written.error()));
  out.resize(*written);
  return out;
}

}  // namespace base::base64
