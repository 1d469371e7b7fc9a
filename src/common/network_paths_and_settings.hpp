#pragma once
// The test network's directories: each configured data directory with a "testnet" subdirectory.
// Every getter loads the settings afresh; a load failure is the fatal check
// "Failed to load settings".
#include <expected>
#include <string>

#include "base/error.hpp"

namespace common::network_paths_and_settings {

std::string get_block_path();
std::string get_torrent_path();
std::string get_wallet_file_path();  // wallet directory / testnet / wallet name
// The same without the fatal check or the exit of a trailing "--config": the error instead.
std::expected<std::string, base::Error> find_wallet_file_path();
std::string get_db_path();
std::string get_balance_sheet_path();
std::string get_log_path();

struct NetworkPaths {
  std::string coin_ticker;  // "QXTV" padded with blanks to 15 bytes
  std::string address_prefix;
  std::string torrent_dir;
  std::string wallet_file;
  std::string block_dir;
  std::string db_dir;
  std::string balance_sheet_dir;
  std::string network_name;  // always "testnet"
  std::string log_dir;

  bool operator==(const NetworkPaths&) const = default;

  // Fills every member in order, each path by its getter (six settings loads).
  static NetworkPaths current();
};

}  // namespace common::network_paths_and_settings
