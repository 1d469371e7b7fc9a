#pragma once
#include <asio.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/binary_conversions.hpp"

namespace common::network_startup {

// The public peers named by the settings' bootstrap entries, as socket-address texts in entry
// order. Loads the settings afresh; a settings file that cannot be loaded gives an empty list.
// Never fails and writes nothing.
asio::awaitable<std::vector<std::string>> get_connections();

// One bootstrap entry as a public peer's socket-address text, or nothing (invalid default port,
// malformed entry, private address, failed lookup). Host names are resolved on the blocking pool.
asio::awaitable<std::optional<std::string>> resolve_bootstrap_peer(std::string entry,
                                                                   std::string default_port);

// False when the address (bare, with a port, or in brackets with or without a port) is not an IP
// address, is unspecified (0.0.0.0, ::) or lies in a private network; an IPv4-mapped address is
// judged by the IPv4 address it carries. IPv4 is checked only against the IPv4 networks and IPv6
// only against the IPv6 networks.
bool is_public_network_address(std::string_view address);

// The own endpoint of the settings: PUBLIC_IP (or IP), TESTNET_RPC_PORT, and "<ip>:<port>".
struct PublicEndpoint {
  std::string public_ip;
  std::string testnet_rpc_port;
  std::string combined;
};

// Loads the settings afresh; a settings file that cannot be loaded is a fatal check.
asio::awaitable<PublicEndpoint> get_public_endpoint();

// A socket-address text: "a.b.c.d:port" or "[ipv6]:port" with an optional numeric zone index
// ("[fe80::1%2]:port"); the port in decimal digits, at most 65535.
struct SocketAddress {
  binary_conversions::IpAddress address;
  std::uint16_t port = 0;
  std::uint32_t zone = 0;

  bool operator==(const SocketAddress&) const = default;
};
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// The socket-address text of the peer list: IPv4 dotted, IPv6 in its standard form in brackets,
// a non-zero zone index after "%".
std::string format_socket_address(const SocketAddress& socket_address);

// The TCP endpoint of a socket-address text, for connecting to a listed peer.
std::optional<asio::ip::tcp::endpoint> parse_endpoint(std::string_view text);

namespace detail {
// The first resolved socket address whose IP address passes the filter, as a peer text.
std::optional<std::string> first_public_peer(const std::vector<SocketAddress>& resolved);

// The host-name lookup that resolve_bootstrap_peer runs on the blocking pool (the system resolver
// unless replaced, so that tests need no name service). Gives back the one it replaces; nullptr
// restores the system resolver.
using HostLookup = std::vector<SocketAddress> (*)(const std::string& host, std::uint16_t port);
HostLookup replace_host_lookup(HostLookup lookup);
}  // namespace detail

}  // namespace common::network_startup
