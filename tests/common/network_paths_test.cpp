/*
 * Checks the path getters against settings files written into a temporary folder and chosen
 * through SETTINGS_PATH, with HOME fixed. Each test edits lines of the shared kTypical text with
 * replace_line and expects each folder getter to end in the network subdirectory, "testnet" here.
 * The wallet file path joins the wallet folder, the network and the wallet name.
 * find_wallet_file_path gives a load failure as an error value, while the getters and
 * NetworkPaths::current end the process with that message.
 */
#include <gtest/gtest.h>

#include "common/network_paths_and_settings.hpp"
#include "tests/config/settings_files.hpp"

namespace {

namespace paths = common::network_paths_and_settings;
using settings_files::kTypical;
using settings_files::replace_line;
using settings_files::ScopedEnv;
using settings_files::TempDir;

class NetworkPathsTest : public ::testing::Test {
 protected:
  // Points the loader at a settings file in the temporary folder.
  void use(const std::string& text) { env_.emplace("SETTINGS_PATH", dir_.write("n.ini", text)); }
  TempDir dir_;
  // HOME is fixed so that a path under the home folder has a known value, such as
  // "/home/u/db/testnet".
  ScopedEnv home_{"HOME", "/home/u"};
  // This is optional so that each use() can replace the setting: emplace destroys the previous
  // ScopedEnv before building the next one.
  std::optional<ScopedEnv> env_;
};

TEST_F(NetworkPathsTest, WalletFilePath) {
  // The name is appended to the wallet folder and network; for example, "sub/w.json" gives
  // "/var/w/testnet/sub/w.json", and an empty name leaves the trailing slash.
  const std::pair<std::string, std::string> cases[] = {
      {"w.json", "/var/w/testnet/w.json"},
      {"/tmp/x.json", "/tmp/x.json"},  // an absolute name stands alone
      {"sub/w.json", "/var/w/testnet/sub/w.json"},
      {"", "/var/w/testnet/"},
      {"~/w.json", "/var/w/testnet/~/w.json"},  // the name is not expanded
  };
  for (const auto& [name, path] : cases) {
    use(replace_line(kTypical, "WALLET_NAME", "WALLET_NAME = " + name));
    EXPECT_EQ(paths::get_wallet_file_path(), path) << name;
    EXPECT_EQ(paths::find_wallet_file_path(), path) << name;
  }
  // A trailing slash on WALLET_PATH is not doubled in the joined path.
  use(replace_line(kTypical, "WALLET_PATH", "WALLET_PATH = /var/w/"));
  EXPECT_EQ(paths::get_wallet_file_path(), "/var/w/testnet/w.json");
  EXPECT_EQ(paths::find_wallet_file_path(), "/var/w/testnet/w.json");
}

// Where the getter's load failure is fatal, the finder gives it as the error.
TEST_F(NetworkPathsTest, FinderGivesTheLoadFailure) {
  // The nullopt row points SETTINGS_PATH at a file that is never written; the other rows blank a
  // required line, so loading reports that key as not found.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, dir_.path() + "/absent.ini: No such file or directory"},
      {replace_line(kTypical, "BLOCK_PATH", ""), "BLOCK_PATH not found"},
      {replace_line(kTypical, "WALLET_NAME", ""), "WALLET_NAME not found"},
  };
  for (const auto& [text, message] : cases) {
    if (text) {
      use(*text);
    } else {
      env_.emplace("SETTINGS_PATH", dir_.path() + "/absent.ini");
    }
    auto found = paths::find_wallet_file_path();
    ASSERT_FALSE(found.has_value()) << message;
    EXPECT_EQ(found.error().message, message);
  }
}

TEST_F(NetworkPathsTest, DirectoriesGetTheNetworkSubdirectory) {
  // The expected values show that relative settings resolve against the folder that holds the
  // settings file.
  std::string text = replace_line(kTypical, "LOG_PATH", "");
  use(text);
  EXPECT_EQ(paths::get_block_path(), dir_.path() + "/blocks/testnet");
  EXPECT_EQ(paths::get_torrent_path(), "/var/lib/korvane/torrents/testnet");
  EXPECT_EQ(paths::get_db_path(), "/home/u/db/testnet");
  EXPECT_EQ(paths::get_balance_sheet_path(), dir_.path() + "/sheet/testnet");  // no second "/"
  EXPECT_EQ(paths::get_log_path(), dir_.path() + "/./logs/testnet");           // the default
}

TEST_F(NetworkPathsTest, RecordGathersEveryGetter) {
  use(kTypical);
  const paths::NetworkPaths expected{
      .coin_ticker = "QXTV           ",
      .address_prefix = "qxtv",
      .torrent_dir = "/var/lib/korvane/torrents/testnet",
      .wallet_file = "/var/w/testnet/w.json",
      .block_dir = dir_.path() + "/blocks/testnet",
      .db_dir = "/home/u/db/testnet",
      .balance_sheet_dir = dir_.path() + "/sheet/testnet",
      .network_name = "testnet",
      .log_dir = "/var/log/korvane/testnet",
  };
  const auto got = paths::NetworkPaths::current();
  EXPECT_EQ(got, expected);
  // The widths are checked on their own so that a failure shows the length, including the ticker's
  // trailing spaces.
  EXPECT_EQ(got.coin_ticker.size(), 15u);
  EXPECT_EQ(got.address_prefix.size(), 4u);
}

TEST_F(NetworkPathsTest, LoadFailureIsFatal) {
  env_.emplace("SETTINGS_PATH", dir_.path() + "/absent.ini");
  const std::string message =
      "^Failed to load settings: \"" + dir_.path() + "/absent.ini: No such file or directory\"\n$";
  EXPECT_DEATH(paths::get_block_path(), message);
  EXPECT_DEATH(paths::NetworkPaths::current(), message);
  use(replace_line(kTypical, "BLOCK_PATH", ""));
  // A missing BLOCK_PATH ends even the wallet getter, so each getter loads and checks the whole
  // settings file; this pattern is anchored only at its start.
  EXPECT_DEATH(paths::get_wallet_file_path(), "^Failed to load settings: \"BLOCK_PATH not found\"");
}

}  // namespace
