/*
 * Builds the test network's file locations from the loaded settings. Each path getter loads the
 * settings and joins one configured directory with the network name through network_dir. The
 * wallet file adds the wallet name on top of that directory. NetworkPaths::current collects every
 * getter's result together with the ticker and the network name.
 */
#include "common/network_paths_and_settings.hpp"

#include "base/fatal.hpp"
#include "common/tickers.hpp"
#include "config/path.hpp"
#include "config/settings.hpp"

namespace common::network_paths_and_settings {
namespace {

constexpr std::string_view kNetworkName = "testnet";

// Gives back the settings or stops at the fatal check, so callers only ever see loaded settings.
config::Settings load_settings() {
  auto settings = config::Settings::load();
  if (!settings) base::fatal("Failed to load settings", settings.error());
  return std::move(*settings);
}

// The member pointer picks which directory setting to use, so all five directory getters share one
// load-and-join step.
std::string network_dir(std::string config::Settings::*field) {
  return config::join_path(load_settings().*field, kNetworkName);
}

}  // namespace

std::string get_block_path() {
  return network_dir(&config::Settings::block_path);
}
std::string get_torrent_path() {
  return network_dir(&config::Settings::torrent_path);
}
std::string get_db_path() {
  return network_dir(&config::Settings::db_path);
}
std::string get_balance_sheet_path() {
  return network_dir(&config::Settings::balance_sheet);
}
std::string get_log_path() {
  return network_dir(&config::Settings::log_path);
}

namespace {
std::string wallet_file_of(const config::Settings& settings) {
  // A wallet name starting with "/" names the file by itself.
  return config::join_path(config::join_path(settings.wallet_path, kNetworkName),
                           settings.wallet_name);
}
}  // namespace

std::string get_wallet_file_path() {
  return wallet_file_of(load_settings());
}

std::expected<std::string, base::Error> find_wallet_file_path() {
  // try_load hands its error back, so a missing or broken settings file becomes a value here
  // instead of a fatal check.
  auto settings = config::Settings::try_load();
  if (!settings) return std::unexpected(std::move(settings.error()));
  return wallet_file_of(*settings);
}

NetworkPaths NetworkPaths::current() {
  NetworkPaths paths;
  paths.coin_ticker = std::string(common::tickers::kTestnet.ticker);
  // resize both pads with blanks and cuts off, so the ticker is always exactly 15 bytes.
  paths.coin_ticker.resize(15, ' ');
  paths.address_prefix = common::tickers::kTestnet.lower_ticker;
  paths.torrent_dir = get_torrent_path();
  paths.wallet_file = get_wallet_file_path();
  paths.block_dir = get_block_path();
  paths.db_dir = get_db_path();
  paths.balance_sheet_dir = get_balance_sheet_path();
  paths.network_name = kNetworkName;
  paths.log_dir = get_log_path();
  return paths;
}

}  // namespace common::network_paths_and_settings
