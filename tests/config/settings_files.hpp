#pragma once
// Test helpers for code that loads the settings: a temporary folder, scoped environment
// variables and working directory, and a complete settings file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace settings_files {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `bytes` to a file below the folder (creating subfolders) and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) a variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// A settings file with every key; relative and "~" paths on purpose.
inline const std::string kTypical = R"(; korvane node settings
[Settings]
LOG_LEVEL = debug
PUBLIC_IP = 203.0.113.5
LISTEN_IP = 0.0.0.0
RPC_PORT = 8545
TESTNET_RPC_PORT = 18545
OUTGOING_CONNECTIONS = 8
INCOMING_CONNECTIONS = 16
THREADS = 4

[Paths]
BLOCK_PATH = blocks
TORRENT_PATH = /var/lib/korvane/torrents
DB_PATH = ~/db
WALLET_PATH = /var/w
WALLET_NAME = w.json
BALANCE_SHEET = sheet/
LOG_PATH = /var/log/korvane

[Piggyback]
PIGGYBACK_1 = seed1.example.net:18545
PIGGYBACK_2 = [2001:db8::7]:18545

[Postgres-Testnet]
host = db.local
port = 6543
user = korvane
password = secret
dbname = ledger
)";

// `text` with the first line that starts with `line_start` replaced (an empty `with` drops it).
inline std::string replace_line(std::string text, const std::string& line_start,
                                const std::string& with) {
  const auto at = text.starts_with(line_start) ? 0 : text.find("\n" + line_start);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << line_start;
    return text;
  }
  const auto begin = at == 0 ? 0 : at + 1;
  const auto end = text.find('\n', begin);
  text.replace(begin, end - begin + 1, with.empty() ? "" : with + "\n");
  return text;
}

}  // namespace settings_files
