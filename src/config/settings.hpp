#pragma once
// The settings record and its loader. The file is found and read afresh by every call: nothing
// is cached, every caller owns the record it gets.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace config {

struct Settings {
  std::string block_path;
  std::string torrent_path;
  std::string db_path;
  std::string wallet_path;
  std::string wallet_name;
  std::string balance_sheet;
  std::string log_path;
  std::string log_level;
  std::string public_ip;
  std::string listen_ip;
  std::string rpc_port;
  std::string testnet_rpc_port;
  std::vector<std::string> piggyback;
  std::string postgres_host;
  std::string postgres_user;
  std::string postgres_dbname;
  std::optional<std::string> postgres_password;
  std::uint16_t threads = 0;
  std::uint16_t postgres_port = 0;
  std::uint8_t outgoing_connections = 0;
  std::uint8_t incoming_connections = 0;

  bool operator==(const Settings&) const = default;

  // Finds the settings file (the path after the first "--config" among the process arguments,
  // read from /proc/self/cmdline; SETTINGS_PATH; ./settings.ini; settings.ini beside the
  // executable; /etc/korvane/settings.ini), reads and checks it. A trailing "--config" without a
  // path writes "Error: --config flag requires a path" on standard error and exits with status 1.
  // Errors: the loader's own messages ("BLOCK_PATH not found", ...); I/O errors as "<path>:
  // <reason>" ("No such file or directory", "invalid data (not valid UTF-8)"); parse errors as
  // "<message> at line L, column C"; number errors ("invalid digit in number", ...).
  static std::expected<Settings, base::Error> load();

  // The same with the process arguments given (those after the program name).
  static std::expected<Settings, base::Error> load(std::span<const std::string> arguments);

  // load() for work that must never end the process: a trailing "--config" is the error
  // "--config flag requires a path" instead of the exit.
  static std::expected<Settings, base::Error> try_load();

  // A configured directory value: a leading "~" or "~/" becomes the home directory (HOME, else
  // the account database), then a relative value is joined to `base`.
  static std::string expand(std::string_view value, std::string_view base);
};

}  // namespace config
