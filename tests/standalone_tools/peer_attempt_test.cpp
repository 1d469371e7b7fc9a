/*
 * Checks how connect_and_handshake gets its wallet and its connection. A ReadyWallet is signed
 * with as given and nothing is written to disk. A WalletKey loads the wallet file in the settings'
 * wallet directory, creating it on first use, before any connect is tried, so a wallet failure
 * ends the attempt with no connection. closed_port and SilentListener supply peers whose connect
 * is refused or does not complete, and the system's error code is returned for each.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/hex.hpp"
#include "platform/runtime.hpp"
#include "standalone_tools/connections/handshake.hpp"
#include "tests/support/settings_file.hpp"
#include "tests/support/silent_listener.hpp"
#include "tests/support/test_node.hpp"

namespace {

namespace hs = standalone_tools::connections::handshake;
using base::Bytes;
using base::Error;
using base::ErrorKind;
using platform::runtime::Runtime;
using test_support::NodeBehaviour;
using test_support::SettingsFile;
using test_support::TestNode;
using namespace std::chrono_literals;

constexpr standalone_tools::connections::protocol::RequestTag kTag{0x01, 0x02, 0x00};
constexpr auto kByHash = standalone_tools::connections::protocol::CONTRACT_BY_HASH;
constexpr auto kWait = 5000ms;
// 64 hex digits, a valid contract hash, so failures can come only from the wallet or the
// connection.
const std::string kHash(64, 'e');

// Runs a by-hash attempt with a 2-second handshake limit on its own runtime.
std::expected<Bytes, base::Error> attempt(const asio::ip::tcp::endpoint& peer,
                                          hs::WalletSource wallet) {
  Runtime rt(2);
  return rt.block_on(
      hs::connect_and_handshake(peer, kHash, std::move(wallet), kByHash, kTag, 2000ms));
}

// Whole file as bytes, so the wallet file can be compared between attempts.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A [::1] port that nobody listens on: a socket bound to it, without listening, holds it for the
// whole test program, so no other process can take it in between.
asio::ip::tcp::endpoint closed_port() {
  // Declared before holder so that it is destroyed after the socket that uses it.
  static asio::io_context io;
  static asio::ip::tcp::socket holder = [] {
    asio::ip::tcp::socket socket(io, asio::ip::tcp::v6());
    // Port 0 lets the system pick a free port; since the socket never listens, connects to it are
    // refused.
    socket.bind({asio::ip::make_address("::1"), 0});
    return socket;
  }();
  return holder.local_endpoint();
}

TEST(PeerAttempt, ReadyWalletIsUsedAsItIsAndTheFileIsLeftAlone) {
  SettingsFile settings;
  std::filesystem::create_directories(settings.wallet_dir());
  NodeBehaviour behaviour;
  behaviour.payload = {'o', 'k'};
  TestNode node(behaviour);
  const auto wallet = test_support::make_client_wallet();
  auto result = attempt(
      node.endpoint(),
      hs::WalletSource::ReadyWallet{wallet.long_address, base::SecretText(wallet.private_key)});
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(*result, behaviour.payload);
  // The wallet directory is still empty afterwards, so the ready wallet was not saved.
  EXPECT_TRUE(std::filesystem::is_empty(settings.wallet_dir()));
  ASSERT_TRUE(node.wait_finished(1, kWait));
  EXPECT_EQ(node.received()[0].client_address(), wallet.address_bytes);
}

TEST(PeerAttempt, EmptyPayloadIsASuccess) {
  SettingsFile settings;
  TestNode node;
  const auto wallet = test_support::make_client_wallet();
  auto result = attempt(
      node.endpoint(),
      hs::WalletSource::ReadyWallet{wallet.long_address, base::SecretText(wallet.private_key)});
  ASSERT_TRUE(result) << result.error().description();
  // An empty payload is a valid answer, not an error.
  EXPECT_TRUE(result->empty());
}

TEST(PeerAttempt, RefusedConnectionIsTheSystemsError) {
  SettingsFile settings;
  const auto wallet = test_support::make_client_wallet();
  auto result = attempt(
      closed_port(),
      hs::WalletSource::ReadyWallet{wallet.long_address, base::SecretText(wallet.private_key)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, base::ErrorKind::Os);
  EXPECT_EQ(result.error().os_error, asio::error::connection_refused);
}

TEST(PeerAttempt, ConnectThatHangsEndsAtItsLimit) {
  SettingsFile settings;
  test_support::SilentListener silent;
  ASSERT_TRUE(silent.ok());
  const auto wallet = test_support::make_client_wallet();
  Runtime rt(2);
  auto result = rt.block_on(hs::connect_and_handshake(
      silent.endpoint(), kHash,
      hs::WalletSource::ReadyWallet{wallet.long_address, base::SecretText(wallet.private_key)},
      kByHash, kTag, 2000ms, 300ms));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, base::ErrorKind::Os) << result.error().description();
  EXPECT_EQ(result.error().os_error, asio::error::timed_out);
}

TEST(PeerAttempt, MissingWalletIsCreatedBeforeTheConnectionAndThenReused) {
  SettingsFile settings;
  std::filesystem::create_directories(settings.wallet_dir());
  const auto peer = closed_port();

  // The connection is refused, yet the wallet file exists afterwards, so the file is made before
  // connecting.
  auto first = attempt(peer, hs::WalletSource::WalletKey{base::SecretText("correct horse")});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, base::ErrorKind::Os) << first.error().description();
  ASSERT_TRUE(std::filesystem::exists(settings.wallet_file()));
  const std::string created = contents(settings.wallet_file());

  auto second = attempt(peer, hs::WalletSource::WalletKey{base::SecretText("correct horse")});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, base::ErrorKind::Os);
  // The same key reuses the existing file, leaving its bytes unchanged.
  EXPECT_EQ(contents(settings.wallet_file()), created);

  // The node sees the address of the wallet in the file.
  NodeBehaviour behaviour;
  behaviour.payload = {'h', 'i'};
  TestNode node(behaviour);
  auto third =
      attempt(node.endpoint(), hs::WalletSource::WalletKey{base::SecretText("correct horse")});
  ASSERT_TRUE(third) << third.error().description();
  EXPECT_EQ(*third, behaviour.payload);
  ASSERT_TRUE(node.wait_finished(1, kWait));
  const auto received = node.received();
  EXPECT_TRUE(received[0].client_signature_valid);
  // The file's public_key hex decodes to the network byte followed by the key, which must equal
  // the client address the node recorded.
  const auto saved = nlohmann::json::parse(created);
  // The stored public key field: the network byte, then the key.
  EXPECT_EQ(received[0].client_address(),
            *base::hex::decode(saved.at("public_key").get<std::string>()));
}

TEST(PeerAttempt, WalletFailuresCostNoConnection) {
  struct Case {
    std::string name;
    bool wallet_dir;
    bool wallet_made_with_other_key;
    std::string stdout_text;
  };
  const Case cases[] = {
      {"wrong wallet key", true, true, "Decryption Failed\n"},
      {"no wallet directory", false, false, ""},
  };
  for (const auto& c : cases) {
    SettingsFile settings;
    if (c.wallet_dir) std::filesystem::create_directories(settings.wallet_dir());
    // A wallet created under another key makes the later wrong key fail decryption.
    if (c.wallet_made_with_other_key) {
      attempt(closed_port(), hs::WalletSource::WalletKey{base::SecretText("the right key")});
      ASSERT_TRUE(std::filesystem::exists(settings.wallet_file())) << c.name;
    }
    TestNode node;
    testing::internal::CaptureStdout();
    auto result =
        attempt(node.endpoint(), hs::WalletSource::WalletKey{base::SecretText("a wrong key")});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, base::ErrorKind::Other) << c.name;
    EXPECT_FALSE(result.error().message.empty()) << c.name;
    if (!c.wallet_dir) {
      EXPECT_EQ(result.error().message, "Wallet path did not exist");
    }
    // Only the decryption failure prints to stdout; a missing directory is reported only in the
    // error.
    EXPECT_EQ(out, c.stdout_text) << c.name;
    // No case reaches the node, because the wallet is read before connecting.
    EXPECT_EQ(node.connections(), 0u) << c.name;
  }
}

}  // namespace
