#pragma once
// A settings file in a fresh temporary directory, chosen through SETTINGS_PATH
// while it lives.
#include <filesystem>
#include <string>

namespace test_support {

class SettingsFile {
 public:
  // public_ip goes in as PUBLIC_IP; the wallet file is
  // <dir>/wallet/testnet/wallet.json, whose folder is not created.
  explicit SettingsFile(const std::string& public_ip = "203.0.113.7");
  ~SettingsFile();
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path wallet_dir() const { return dir_ / "wallet" / "testnet"; }
  std::filesystem::path wallet_file() const { return wallet_dir() / "wallet.json"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace test_support
