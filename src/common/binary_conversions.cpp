/*
 * Converts IP addresses between text and the 16-octet IpAddress form. parse_ip tries IPv4 first
 * and then IPv6 through inet_pton, writing straight into the octets array. format_ip prints either
 * family, using file-local helpers for dotted quads and for hex groups, and picks which run of
 * zero groups to compress. ip_to_binary reuses parse_ip and lays the result into a 16-byte buffer.
 */
#include "common/binary_conversions.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>

namespace common::binary_conversions {

namespace {

// True for ten zero bytes followed by two 0xFF bytes, the IPv4-mapped layout whose last four bytes
// hold an IPv4 address.
bool is_v4_mapped(const std::array<std::uint8_t, 16>& o) {
  return std::all_of(o.begin(), o.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
         o[10] == 0xFF && o[11] == 0xFF;
}

void append_dotted(std::string& out, const std::uint8_t* four) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(four[i]);
  }
}

void append_hex_group(std::string& out, unsigned group) {
  static constexpr char digits[] = "0123456789abcdef";
  bool started = false;
  // Leading zero nibbles are skipped, and shift 0 always prints, so 0x0db8 gives "db8" and 0x0000
  // gives "0".
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned nibble = (group >> shift) & 0xF;
    if (nibble != 0 || started || shift == 0) {
      out += digits[nibble];
      started = true;
    }
  }
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  // inet_pton reads a C string: an embedded NUL would cut the text short.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string c_text(text);
  IpAddress address;
  if (inet_pton(AF_INET, c_text.c_str(), address.octets.data()) == 1) {
    address.family = IpAddress::Family::v4;
    return address;
  }
  if (inet_pton(AF_INET6, c_text.c_str(), address.octets.data()) == 1) {
    address.family = IpAddress::Family::v6;
    return address;
  }
  return std::nullopt;
}

std::string format_ip(const IpAddress& address) {
  std::string out;
  const auto& o = address.octets;
  if (address.is_v4()) {
    append_dotted(out, o.data());
    return out;
  }
  if (is_v4_mapped(o)) {
    out = "::ffff:";
    append_dotted(out, o.data() + 12);
    return out;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{o[2 * i]} << 8) | o[2 * i + 1];
  // The first longest run of at least two zero groups is compressed.
  int best_start = -1, best_length = 0;
  // Example: groups 2001,0,0,1,0,0,0,1 have zero runs at 1 (length 2) and 4 (length 3), so
  // best_start is 4 and the output is "2001:0:0:1::1". The strict ">" keeps the first of two equal
  // runs.
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  // A lone zero group is printed as "0" rather than compressed.
  if (best_length < 2) best_start = -1;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      // Jumps to the run's last group, so the loop's ++i resumes after the run.
      i += best_length - 1;
      continue;
    }
    // No separator at the start or right after "::", since the output then ends in ":" or is
    // empty.
    if (!out.empty() && out.back() != ':') out += ':';
    append_hex_group(out, groups[i]);
  }
  return out;
}

base::Bytes ip_to_binary(std::string_view text) {
  auto address = parse_ip(text);
  if (!address) return {};
  base::Bytes out(16, 0);
  if (address->is_v4()) {
    // The IPv4 octets go in the last four bytes behind twelve zeros, with no 0xFF marker bytes.
    std::copy_n(address->octets.begin(), 4, out.begin() + 12);
  } else {
    std::copy(address->octets.begin(), address->octets.end(), out.begin());
  }
  return out;
}

}  // namespace common::binary_conversions
