#include "common/network_startup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime.hpp"

namespace {

namespace ns = common::network_startup;
using platform::runtime::Runtime;

std::optional<std::string> resolve(Runtime& rt, std::string entry, std::string default_port) {
  return rt.block_on(ns::resolve_bootstrap_peer(std::move(entry), std::move(default_port)));
}

TEST(PublicAddressFilter, PrivateNetworksAndFamilies) {
  struct Case {
    std::string address;
    bool is_public;
  };
  const Case cases[] = {
      // Each private network, at its edges.
      {"127.0.0.1", false},
      {"127.255.255.255", false},
      {"10.1.2.3", false},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"192.168.0.1", false},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"fd12::1", false},
      {"fdff:ffff::", false},
      {"fe80::1", false},
      {"febf::1", false},
      // Just outside them, and the ranges that count as public.
      {"172.15.255.255", true},
      {"172.32.0.1", true},
      {"100.63.255.255", true},
      {"100.128.0.1", true},
      {"11.0.0.0", true},
      {"169.254.1.1", true},
      {"224.0.0.1", true},
      {"::1", true},
      {"fc00::1", true},
      {"fec0::1", true},
      {"ff02::1", true},
      // The unspecified addresses reach the local machine.
      {"0.0.0.0", false},
      {"0.0.0.0:80", false},
      {"::", false},
      {"[::]:80", false},
      {"::ffff:0.0.0.0", false},
      {"::0.0.0.1", true},
      // An IPv4-mapped address is judged by its IPv4 address.
      {"::ffff:10.0.0.1", false},
      {"::ffff:127.0.0.1", false},
      {"[::ffff:127.0.0.1]:80", false},
      {"::ffff:7f00:1", false},
      {"::ffff:100.64.0.1", false},
      {"::ffff:192.0.2.1", true},
      {"[::ffff:192.0.2.1]:80", true},
      {"::fffe:10.0.0.1", true},
      // ffff in bytes 10 and 11 after a non-zero byte is no IPv4-mapped address: it is judged as
      // IPv6, by the IPv6 networks alone.
      {"::1:ffff:10.0.0.1", true},
      {"::100:ffff:127.0.0.1", true},
      {"1::ffff:10.0.0.1", true},
      {"[::1:ffff:127.0.0.1]:80", true},
      {"fd00::ffff:10.0.0.1", false},
      {"64:ff9b::10.0.0.1", true},
      // Ports and brackets.
      {"10.0.0.1:80", false},
      {"192.0.2.1:80", true},
      {"[2001:db8::1]:80", true},
      {"[2001:db8::1]", true},
      {"[fe80::1]:80", false},
      {"[fd00::1]", false},
      {"2001:db8::1:80", true},  // a whole IPv6 address, not a port
      // Not IP addresses.
      {"", false},
      {"localhost", false},
      {"localhost:80", false},
      {"[localhost]:80", false},
      {"[::1", false},
      {"192.0.2.1 ", false},
      {"[fe80::1%1]:80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ns::is_public_network_address(c.address), c.is_public) << c.address;
  }
}

// A name service of the test's own in place of the system resolver while it lives: it records
// every lookup and answers from a fixed table (127.0.0.1 then ::1 for "localhost", nothing for any
// other name); "lookup.fails" throws, as a failed lookup task does.
class FakeNameService {
 public:
  struct Lookup {
    std::string host;
    std::uint16_t port;
    bool operator==(const Lookup&) const = default;
  };

  FakeNameService() { previous_ = ns::detail::replace_host_lookup(&answer); }
  ~FakeNameService() {
    ns::detail::replace_host_lookup(previous_);
    lookups().clear();
  }
  FakeNameService(const FakeNameService&) = delete;
  FakeNameService& operator=(const FakeNameService&) = delete;

  static std::vector<Lookup>& lookups() {
    static std::vector<Lookup> made;
    return made;
  }

 private:
  static std::vector<ns::SocketAddress> answer(const std::string& host, std::uint16_t port) {
    lookups().push_back({host, port});
    if (host == "lookup.fails") throw std::runtime_error("lookup failed");
    if (host != "localhost") return {};
    return {{*common::binary_conversions::parse_ip("127.0.0.1"), port, 0},
            {*common::binary_conversions::parse_ip("::1"), port, 0}};
  }

  ns::detail::HostLookup previous_;
};

TEST(ResolveBootstrapPeer, EntryFormsAndPorts) {
  struct Case {
    std::string entry;
    std::string default_port;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // Form 1: a bare IP address takes the default port.
      {"192.0.2.7", "9000", "192.0.2.7:9000"},
      {"2001:DB8:0:0:0:0:0:7", "9000", "[2001:db8::7]:9000"},
      {"2001:db8::1:80", "9000", "[2001:db8::1:80]:9000"},
      {"::ffff:192.0.2.7", "9000", "[::ffff:192.0.2.7]:9000"},
      {"::1", "9000", "[::1]:9000"},
      // Form 2: a socket address keeps its port; a zone index is dropped.
      {"192.0.2.7:9001", "9000", "192.0.2.7:9001"},
      {"[2001:db8::7]:9001", "9000", "[2001:db8::7]:9001"},
      {"[2001:db8::7%3]:9001", "9000", "[2001:db8::7]:9001"},
      {"[2001:db8::7]:0", "9000", "[2001:db8::7]:0"},
      {"[2001:db8::7]:65535", "9000", "[2001:db8::7]:65535"},
      // ... only when all that follows "]:" is the port; otherwise form 3 with the default.
      {"[2001:db8::7]:80:90", "9000", "[2001:db8::7]:9000"},
      {"[2001:db8::7]::80", "9000", "[2001:db8::7]:9000"},
      {"[2001:db8::7]:80]:90", "9000", "[2001:db8::7]:9000"},
      {"[2001:db8::7]:80 90", "9000", "[2001:db8::7]:9000"},
      // Form 3: brackets; a port that is not valid falls back to the default.
      {"[2001:db8::7]", "9000", "[2001:db8::7]:9000"},
      {"[2001:db8::7]:99999", "9000", "[2001:db8::7]:9000"},
      {"[2001:db8::7]:abc", "9000", "[2001:db8::7]:9000"},
      {"[2001:db8::7]x", "9000", "[2001:db8::7]:9000"},
      {"[2001:db8::7]:", "9000", "[2001:db8::7]:9000"},
      {"[2001:db8::7]:+81", "9000", "[2001:db8::7]:81"},
      {"[192.0.2.7]:81", "9000", "192.0.2.7:81"},
      {"[2001:db8::7", "9000", std::nullopt},
      {"[", "9000", std::nullopt},
      // Form 4: host and port at the last colon; a bad port drops the entry.
      {"192.0.2.7:+81", "9000", "192.0.2.7:81"},
      {"192.0.2.7:0", "9000", "192.0.2.7:0"},
      {"192.0.2.7:", "9000", std::nullopt},
      {"192.0.2.7:99999", "9000", std::nullopt},
      {"192.0.2.7:8a", "9000", std::nullopt},
      {"192.0.2.7:-1", "9000", std::nullopt},
      // Trimming (Unicode White_Space) and empty entries.
      {" \t192.0.2.7\n ", "9000", "192.0.2.7:9000"},
      {"\u00a0192.0.2.7\u3000", "9000", "192.0.2.7:9000"},
      {"   ", "9000", std::nullopt},
      {"", "9000", std::nullopt},
      // The default port is checked for every entry, also one with its own port.
      {"192.0.2.7", "+9000", "192.0.2.7:9000"},
      {"192.0.2.7", "0", "192.0.2.7:0"},
      {"192.0.2.7:9001", "abc", std::nullopt},
      {"[2001:db8::7]:9001", "", std::nullopt},
      {"192.0.2.7", "65536", std::nullopt},
      {"192.0.2.7", " 9000", std::nullopt},
      {"192.0.2.7", "-", std::nullopt},
      // Private addresses are dropped in every form.
      {"127.0.0.1", "9000", std::nullopt},
      {"10.0.0.1:80", "9000", std::nullopt},
      {"[fe80::1%2]:80", "9000", std::nullopt},
      {"[fd00::1]", "9000", std::nullopt},
      {"[10.0.0.1]", "9000", std::nullopt},
      {"::ffff:127.0.0.1", "9000", std::nullopt},
      {"[::ffff:127.0.0.1]:80", "9000", std::nullopt},
      {"[::ffff:10.0.0.1]", "9000", std::nullopt},
      {"::1:ffff:127.0.0.1", "9000", "[::1:ffff:7f00:1]:9000"},  // not IPv4-mapped: kept
      {"[::100:ffff:10.0.0.1]:81", "9000", "[::100:ffff:a00:1]:81"},
      {"0.0.0.0", "9000", std::nullopt},
      {"0.0.0.0:80", "9000", std::nullopt},
      {"[::]:80", "9000", std::nullopt},
      {"::", "9000", std::nullopt},
  };
  Runtime rt(1);
  for (const auto& c : cases) {
    FakeNameService names;
    EXPECT_EQ(resolve(rt, c.entry, c.default_port), c.expected)
        << '"' << c.entry << "\" default \"" << c.default_port << '"';
    EXPECT_TRUE(FakeNameService::lookups().empty()) << c.entry;  // none of them is a host name
  }
}

TEST(ResolveBootstrapPeer, HostNames) {
  using Lookup = FakeNameService::Lookup;
  struct Case {
    std::string entry;
    std::optional<std::string> expected;
    std::vector<Lookup> lookups;  // what the name service was asked
  };
  const Case cases[] = {
      // A name that does not resolve drops the entry silently.
      {"peer.invalid", std::nullopt, {{"peer.invalid", 9000}}},
      {"peer.invalid:9001", std::nullopt, {{"peer.invalid", 9001}}},
      {"[peer.invalid]:9001", std::nullopt, {{"peer.invalid", 9001}}},
      {"lookup.fails", std::nullopt, {{"lookup.fails", 9000}}},
      // A host name with a bad port is dropped before any lookup.
      {"localhost:", std::nullopt, {}},
      {"localhost:99999", std::nullopt, {}},
      {"localhost:abc", std::nullopt, {}},
      // The first public address wins: 127.0.0.1 is filtered, ::1 is public.
      {"localhost", "[::1]:9000", {{"localhost", 9000}}},
      {"localhost:9001", "[::1]:9001", {{"localhost", 9001}}},
      {"[localhost]:9002", "[::1]:9002", {{"localhost", 9002}}},
      {" localhost\t", "[::1]:9000", {{"localhost", 9000}}},
      // IP addresses are never looked up.
      {"192.0.2.7", "192.0.2.7:9000", {}},
      {"[::1]:9001", "[::1]:9001", {}},
  };
  Runtime rt(2);
  for (const auto& c : cases) {
    FakeNameService names;
    EXPECT_EQ(resolve(rt, c.entry, "9000"), c.expected) << c.entry;
    EXPECT_EQ(FakeNameService::lookups(), c.lookups) << c.entry;
  }
}

TEST(ResolveBootstrapPeer, FirstPublicResolvedAddressWins) {
  auto at = [](const char* ip, std::uint16_t port, std::uint32_t zone = 0) {
    return ns::SocketAddress{*common::binary_conversions::parse_ip(ip), port, zone};
  };
  struct Case {
    std::vector<ns::SocketAddress> resolved;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{at("10.0.0.1", 80), at("192.0.2.1", 80), at("192.0.2.2", 80)}, "192.0.2.1:80"},
      {{at("fe80::1", 80, 2), at("2001:db8::1", 80, 3)}, "[2001:db8::1%3]:80"},
      {{at("::1", 80), at("127.0.0.1", 80)}, "[::1]:80"},
      {{at("127.0.0.1", 80), at("fd00::5", 80)}, std::nullopt},
      {{at("::ffff:127.0.0.1", 80), at("0.0.0.0", 80), at("::", 80), at("192.0.2.9", 80)},
       "192.0.2.9:80"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ns::detail::first_public_peer(c.resolved), c.expected);
  }
}

TEST(SocketAddressText, ParsesBackWhatTheListHolds) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"192.0.2.7:9000", true},       {"[2001:db8::7]:9000", true}, {"[::ffff:10.0.0.1]:1", true},
      {"[fe80::1%2]:80", true},       {"0.0.0.0:0", true},          {"[::]:65535", true},
      {"192.0.2.7", false},           {"192.0.2.7:", false},        {"192.0.2.7:65536", false},
      {"192.0.2.7:+1", false},        {"[192.0.2.7]:80", false},    {"2001:db8::7:80", false},
      {"[2001:db8::7]", false},       {"[2001:db8::7]80", false},   {"[fe80::1%eth0]:80", false},
      {"[fe80::1%]:80", false},       {"host:80", false},           {"", false},
      {"[2001:db8::7]:80:90", false}, {"[2001:db8::7]::80", false},
  };
  for (const auto& c : cases) {
    auto parsed = ns::parse_socket_address(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    EXPECT_EQ(ns::parse_endpoint(c.text).has_value(), c.valid) << c.text;
    if (parsed) {
      EXPECT_EQ(ns::format_socket_address(*parsed), c.text);
    }
  }
  auto endpoint = ns::parse_endpoint("[fe80::1%2]:80");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->address().to_v6().scope_id(), 2u);
  EXPECT_EQ(endpoint->port(), 80);
  endpoint = ns::parse_endpoint("192.0.2.7:9000");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->address().to_string(), "192.0.2.7");
}

// A settings file in a temporary directory, chosen through SETTINGS_PATH while it lives.
class SettingsFile {
 public:
  explicit SettingsFile(const std::string& settings_section, const std::string& piggyback) {
    dir_ = std::filesystem::temp_directory_path() /
           ("network_startup_test_" + std::to_string(getpid()) + "_" + std::to_string(++count_));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "settings.ini";
    std::ofstream(path_) << "[Paths]\nBLOCK_PATH = b\nTORRENT_PATH = t\nDB_PATH = d\n"
                            "WALLET_PATH = w\nWALLET_NAME = wallet.json\nBALANCE_SHEET = s\n"
                            "[Settings]\nRPC_PORT = 1\nOUTGOING_CONNECTIONS = 1\n"
                            "INCOMING_CONNECTIONS = 1\n"
                         << settings_section << "[Piggyback]\n"
                         << piggyback << "[Postgres-Testnet]\nuser = u\ndbname = d\n";
    setenv("SETTINGS_PATH", path_.c_str(), 1);
  }
  ~SettingsFile() {
    unsetenv("SETTINGS_PATH");
    std::filesystem::remove_all(dir_);
  }

 private:
  static inline int count_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST(GetConnections, EntriesInOrder) {
  struct Case {
    std::string settings;
    std::string piggyback;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"PUBLIC_IP = 203.0.113.7\nTESTNET_RPC_PORT = 9000\n",
       "PIGGYBACK_1 = 192.0.2.7\nPIGGYBACK_2 = 10.0.0.1\nPIGGYBACK_3 = [2001:db8::7]:9001\n"
       "PIGGYBACK_4 = \nPIGGYBACK_5 = peer.invalid\nOTHER = 192.0.2.99\n"
       "piggyback_6 = 192.0.2.7\n",
       {"192.0.2.7:9000", "[2001:db8::7]:9001", "192.0.2.7:9000"}},
      // An invalid default port empties the list, entries with their own port included.
      {"PUBLIC_IP = 203.0.113.7\nTESTNET_RPC_PORT = port\n",
       "PIGGYBACK_1 = 192.0.2.7\nPIGGYBACK_2 = 192.0.2.8:9001\n",
       {}},
      {"PUBLIC_IP = 203.0.113.7\nTESTNET_RPC_PORT = 9000\n", "", {}},
      // Settings that do not load (PUBLIC_IP missing) give an empty list.
      {"TESTNET_RPC_PORT = 9000\n", "PIGGYBACK_1 = 192.0.2.7\n", {}},
  };
  Runtime rt(1);
  for (const auto& c : cases) {
    FakeNameService names;
    SettingsFile file(c.settings, c.piggyback);
    EXPECT_EQ(rt.block_on(ns::get_connections()), c.expected) << c.piggyback;
  }
}

TEST(GetConnections, MissingSettingsFileGivesAnEmptyList) {
  Runtime rt(1);
  setenv("SETTINGS_PATH", "/nonexistent/korvane/settings.ini", 1);
  EXPECT_TRUE(rt.block_on(ns::get_connections()).empty());
  unsetenv("SETTINGS_PATH");
}

TEST(GetPublicEndpoint, CopiesAndCombination) {
  struct Case {
    std::string settings;
    std::string ip, port, combined;
  };
  const Case cases[] = {
      {"PUBLIC_IP = 203.0.113.7\nTESTNET_RPC_PORT = 9000\n", "203.0.113.7", "9000",
       "203.0.113.7:9000"},
      // IP stands in only when PUBLIC_IP is absent.
      {"IP = 198.51.100.1\nTESTNET_RPC_PORT = 9000\n", "198.51.100.1", "9000", "198.51.100.1:9000"},
      {"IP = 198.51.100.1\nPUBLIC_IP = 203.0.113.7\nTESTNET_RPC_PORT = 9000\n", "203.0.113.7",
       "9000", "203.0.113.7:9000"},
      // Texts as written, not checked.
      {"PUBLIC_IP = node.example:7\nTESTNET_RPC_PORT = x\n", "node.example:7", "x",
       "node.example:7:x"},
      {"PUBLIC_IP =\nTESTNET_RPC_PORT = 9000\n", "", "9000", ":9000"},
  };
  Runtime rt(1);
  for (const auto& c : cases) {
    SettingsFile file(c.settings, "");
    auto endpoint = rt.block_on(ns::get_public_endpoint());
    EXPECT_EQ(endpoint.public_ip, c.ip);
    EXPECT_EQ(endpoint.testnet_rpc_port, c.port);
    EXPECT_EQ(endpoint.combined, c.combined);
  }
}

TEST(GetPublicEndpointDeathTest, SettingsThatDoNotLoadAreFatal) {
  EXPECT_DEATH(
      {
        setenv("SETTINGS_PATH", "/nonexistent/korvane/settings.ini", 1);
        Runtime rt(1);
        rt.block_on(ns::get_public_endpoint());
      },
      "Failed to load settings: \"");
}

}  // namespace
