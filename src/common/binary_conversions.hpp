#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace common::binary_conversions {

// An IP address of either family; a v4 address uses the first four octets.
struct IpAddress {
  enum class Family : std::uint8_t { v4, v6 };
  Family family = Family::v4;
  std::array<std::uint8_t, 16> octets{};

  bool is_v4() const { return family == Family::v4; }
  bool operator==(const IpAddress&) const = default;
};

// The whole text as an IP address: IPv4 in dotted decimal (four octets, no leading zeros) or
// IPv6 in its textual forms (an IPv4 tail allowed); no brackets, zone index, port or white space.
std::optional<IpAddress> parse_ip(std::string_view text);

// The standard text form: dotted decimal for IPv4; for IPv6 the compressed form of RFC 5952
// (lower case, longest run of two or more zero groups as "::"), with a dotted tail only for an
// IPv4-mapped address (::ffff:a.b.c.d).
std::string format_ip(const IpAddress& address);

// The 16-byte form of an IP address text: IPv6 as its 16 octets, IPv4 as 12 zero bytes and its
// 4 octets (not the IPv4-mapped form); empty when the text is not an IP address.
base::Bytes ip_to_binary(std::string_view text);

}  // namespace common::binary_conversions
