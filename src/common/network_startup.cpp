/*
 * Turns configured bootstrap entries into public peer addresses, and parses and formats
 * socket-address texts. resolve_bootstrap_peer trims an entry and splits it into host and port
 * with split_entry. It keeps a literal IP that passes is_public_network_address; otherwise it
 * resolves the host with the swappable host_lookup on the blocking pool and keeps the first public
 * result. The public check unwraps an IPv4-mapped address, rejects the unspecified address and
 * matches the private_networks table through in_network. host_lookup is the only state shared
 * between calls; replace_host_lookup swaps it, and each resolution loads it once.
 */
#include "common/network_startup.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "config/settings.hpp"
#include "platform/runtime.hpp"

namespace common::network_startup {

namespace {

using binary_conversions::format_ip;
using binary_conversions::IpAddress;
using binary_conversions::parse_ip;

// An address block: the base address and how many of its leading bits must match.
struct Network {
  IpAddress base;
  int prefix_length;
};

// Only ever called with the address literals of the table below.
IpAddress network_base(std::string_view text) {
  return *parse_ip(text);
}

// Fixed private networks, in the order they are checked.
const std::array<Network, 7>& private_networks() {
  // Built once on the first call. A match against any entry makes an address private.
  static const std::array<Network, 7> table{{
      {network_base("127.0.0.0"), 8},
      {network_base("10.0.0.0"), 8},
      {network_base("172.16.0.0"), 12},
      {network_base("192.168.0.0"), 16},
      {network_base("100.64.0.0"), 10},
      {network_base("fd00::"), 8},
      {network_base("fe80::"), 10},
  }};
  return table;
}

bool in_network(const IpAddress& address, const Network& network) {
  // Families must agree, so IPv4 is matched only against the IPv4 blocks and IPv6 only against the
  // IPv6 blocks.
  if (address.family != network.base.family) return false;
  int bits = network.prefix_length;
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((address.octets[i] & mask) != (network.base.octets[i] & mask)) return false;
  }
  return true;
}

// The IPv4 address inside ::ffff:a.b.c.d.
std::optional<IpAddress> mapped_v4(const IpAddress& address) {
  if (address.is_v4()) return std::nullopt;
  const auto& o = address.octets;
  for (std::size_t i = 0; i < 10; ++i) {
    if (o[i] != 0) return std::nullopt;
  }
  if (o[10] != 0xFF || o[11] != 0xFF) return std::nullopt;
  IpAddress v4;
  // The new address keeps the default v4 family, and octets 12 to 15 become its first four octets.
  std::copy(o.begin() + 12, o.end(), v4.octets.begin());
  return v4;
}

bool is_unspecified(const IpAddress& address) {
  const std::size_t length = address.is_v4() ? 4 : 16;
  for (std::size_t i = 0; i < length; ++i) {
    if (address.octets[i] != 0) return false;
  }
  return true;
}

struct HostAndPort {
  std::string host;
  std::uint16_t port;
};

// The entry forms, tried in order; nothing when the entry is malformed.
std::optional<HostAndPort> split_entry(std::string_view entry, std::uint16_t default_port) {
  // A bare IP literal comes first, so an IPv6 text such as "::1" is never taken apart at its
  // colons further down.
  if (auto address = parse_ip(entry)) return HostAndPort{format_ip(*address), default_port};
  if (auto socket_address = parse_socket_address(entry)) {
    return HostAndPort{format_ip(socket_address->address), socket_address->port};
  }
  if (entry.starts_with('[')) {
    auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view host = entry.substr(1, close - 1);
    std::string_view rest = entry.substr(close + 1);
    std::uint16_t port = default_port;
    if (rest.starts_with(':')) {
      // A port that does not parse, or text after "]" that does not start with ":", leaves the
      // default port in place.
      if (auto given = base::text::parse_port(rest.substr(1))) port = *given;
    }
    return HostAndPort{std::string(host), port};
  }
  auto colon = entry.rfind(':');
  // With no colon, or with more than one colon, the whole entry is the host and takes the default
  // port.
  if (colon == std::string_view::npos ||
      entry.substr(0, colon).find(':') != std::string_view::npos) {
    return HostAndPort{std::string(entry), default_port};
  }
  auto port = base::text::parse_port(entry.substr(colon + 1));
  // Exactly one colon means "host:port": "node1:9000" gives host "node1" and port 9000, while
  // "node1:x" is malformed.
  if (!port) return std::nullopt;
  return HostAndPort{std::string(entry.substr(0, colon)), *port};
}

// The resolver's socket addresses for a host name, in its order; empty when the lookup fails.
std::vector<SocketAddress> lookup_host(const std::string& host, std::uint16_t port) {
  std::vector<SocketAddress> found;
  // c_str would cut the name off at an embedded NUL, so such a name resolves to nothing.
  if (host.find('\0') != std::string::npos) return found;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for stream sockets only keeps each address from being listed once per socket type. The
  // port comes from the caller, not the resolver.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
  // Frees the resolver's list on every path out of the loop.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, &freeaddrinfo);
  for (const addrinfo* item = list; item != nullptr; item = item->ai_next) {
    SocketAddress socket_address;
    socket_address.port = port;
    // The length is checked before copying a whole sockaddr_in out of the entry, and likewise for
    // sockaddr_in6 below.
    if (item->ai_family == AF_INET && item->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in v4;
      std::memcpy(&v4, item->ai_addr, sizeof v4);
      socket_address.address.family = IpAddress::Family::v4;
      std::memcpy(socket_address.address.octets.data(), &v4.sin_addr, 4);
    } else if (item->ai_family == AF_INET6 && item->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 v6;
      std::memcpy(&v6, item->ai_addr, sizeof v6);
      socket_address.address.family = IpAddress::Family::v6;
      std::memcpy(socket_address.address.octets.data(), &v6.sin6_addr, 16);
      // The IPv6 scope id is kept as the zone index.
      socket_address.zone = v6.sin6_scope_id;
    } else {
      continue;
    }
    found.push_back(socket_address);
  }
  return found;
}

}  // namespace

bool is_public_network_address(std::string_view address) {
  std::string_view part = address;
  if (!parse_ip(address)) {
    auto close = address.find(']');
    auto colon = address.rfind(':');
    if (address.starts_with('[') && close != std::string_view::npos) {
      part = address.substr(1, close - 1);
    } else if (colon != std::string_view::npos) {
      part = address.substr(0, colon);
    }
  }
  auto ip = parse_ip(part);
  if (!ip) return false;
  // A mapped address reaches the IPv4 host it embeds, so it is judged as that host.
  if (auto embedded = mapped_v4(*ip)) ip = embedded;
  // The unspecified address connects to the local machine.
  if (is_unspecified(*ip)) return false;
  for (const auto& network : private_networks()) {
    if (in_network(*ip, network)) return false;
  }
  return true;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress result;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // A ":" must follow the "]" right away.
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
    std::string_view inside = text.substr(1, close - 1);
    auto percent = inside.find('%');
    if (percent != std::string_view::npos) {
      // A zone index that is not a decimal uint32 makes the whole text invalid.
      auto zone = base::text::parse_decimal<std::uint32_t>(inside.substr(percent + 1));
      if (!zone) return std::nullopt;
      result.zone = *zone;
      inside = inside.substr(0, percent);
    }
    auto address = parse_ip(inside);
    // Brackets only hold IPv6, and the unbracketed branch below only accepts IPv4, so "::1:80" is
    // not a socket address.
    if (!address || address->is_v4()) return std::nullopt;
    result.address = *address;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto address = parse_ip(text.substr(0, colon));
    if (!address || !address->is_v4()) return std::nullopt;
    result.address = *address;
  }
  // The port is all that follows the first ":" after the address: "[::1]:80:90" is no
  // socket address.
  const auto port_at = text.starts_with('[') ? text.find(']') + 2 : text.rfind(':') + 1;
  auto port = base::text::parse_decimal<std::uint16_t>(text.substr(port_at));
  if (!port) return std::nullopt;
  result.port = *port;
  return result;
}

std::string format_socket_address(const SocketAddress& socket_address) {
  std::string out;
  if (socket_address.address.is_v4()) {
    out = format_ip(socket_address.address);
  } else {
    // Appended piece by piece: g++ 12 misreads "[" + text as an overlapping copy (-Wrestrict).
    out = '[';
    out += format_ip(socket_address.address);
    // Zone 0 is left out, so "[fe80::1%0]:80" prints back as "[fe80::1]:80".
    if (socket_address.zone != 0) {
      out += '%';
      out += std::to_string(socket_address.zone);
    }
    out += ']';
  }
  out += ':';
  out += std::to_string(socket_address.port);
  return out;
}

std::optional<asio::ip::tcp::endpoint> parse_endpoint(std::string_view text) {
  auto socket_address = parse_socket_address(text);
  if (!socket_address) return std::nullopt;
  const auto& o = socket_address->address.octets;
  if (socket_address->address.is_v4()) {
    asio::ip::address_v4 v4({o[0], o[1], o[2], o[3]});
    return asio::ip::tcp::endpoint(v4, socket_address->port);
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy(o.begin(), o.end(), bytes.begin());
  // The zone index becomes the address's scope id.
  asio::ip::address_v6 v6(bytes, socket_address->zone);
  return asio::ip::tcp::endpoint(v6, socket_address->port);
}

namespace {
// Loaded and replaced atomically, so a test swapping it never races a resolution that is loading
// it.
std::atomic<detail::HostLookup> host_lookup{&lookup_host};
}  // namespace

namespace detail {

HostLookup replace_host_lookup(HostLookup lookup) {
  // Hands back the function that was in place, for the caller to restore later.
  return host_lookup.exchange(lookup != nullptr ? lookup : &lookup_host);
}

std::optional<std::string> first_public_peer(const std::vector<SocketAddress>& resolved) {
  for (const auto& candidate : resolved) {
    // The IP address alone is checked, but the peer text keeps its port and any zone index.
    if (is_public_network_address(format_ip(candidate.address))) {
      return format_socket_address(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace detail

asio::awaitable<std::optional<std::string>> resolve_bootstrap_peer(std::string entry,
                                                                   std::string default_port) {
  // The view points into entry, which the coroutine holds by value, so it stays valid across
  // suspensions.
  std::string_view trimmed = base::text::trim(entry);
  if (trimmed.empty()) co_return std::nullopt;
  // A bad default port rejects every entry, including entries that name their own port.
  auto port = base::text::parse_port(default_port);
  if (!port) co_return std::nullopt;
  auto split = split_entry(trimmed, *port);
  if (!split) co_return std::nullopt;

  // Literal IPs skip the resolver, and their peer text has no zone index.
  if (auto address = parse_ip(split->host)) {
    if (!is_public_network_address(format_ip(*address))) co_return std::nullopt;
    co_return format_socket_address({*address, split->port, 0});
  }

  std::vector<SocketAddress> found;
  // Named, not a temporary: g++ 12 destroys aggregate temporaries of a co_await expression twice.
  auto lookup = [host = split->host, port = split->port, resolve = host_lookup.load()] {
    return resolve(host, port);
  };
  try {
    found = co_await platform::runtime::spawn_blocking(std::move(lookup));
  } catch (const std::exception&) {
    // A failed lookup task drops the entry like a failed lookup.
    co_return std::nullopt;
  }
  co_return detail::first_public_peer(found);
}

asio::awaitable<std::vector<std::string>> get_connections() {
  std::vector<std::string> peers;
  auto settings = config::Settings::load();
  // A settings failure gives an empty list here, whereas get_public_endpoint stops at a fatal
  // check.
  if (!settings) co_return peers;
  for (const auto& entry : settings->piggyback) {
    // Entries resolve one after another, each awaited before the next, which keeps the results in
    // entry order.
    if (auto peer = co_await resolve_bootstrap_peer(entry, settings->testnet_rpc_port)) {
      peers.push_back(std::move(*peer));
    }
  }
  co_return peers;
}

asio::awaitable<PublicEndpoint> get_public_endpoint() {
  auto settings = config::Settings::load();
  if (!settings) base::fatal("Failed to load settings", settings.error());
  PublicEndpoint endpoint{settings->public_ip, settings->testnet_rpc_port, {}};
  // The two settings texts are joined as they are, with no parsing of either part.
  endpoint.combined = endpoint.public_ip + ":" + endpoint.testnet_rpc_port;
  co_return endpoint;
}

}  // namespace common::network_startup
