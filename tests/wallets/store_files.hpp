#pragma once
// Test helpers for wallet files: a temporary folder, whole-file reads and writes, and records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/encryption/text.hpp"
#include "wallets/structures.hpp"

namespace store_files {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wallet_store_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A wallet file made once by the programs and committed with its key and its secret key.
inline const std::filesystem::path kFixtures =
    std::filesystem::path(KORVANE_SOURCE_DIR) / "tests" / "wallets" / "fixtures";
inline constexpr const char* kFixtureKey = "correct horse battery staple";
inline std::string fixture_secret() {
  std::string secret = read_file(kFixtures / "secret_key.hex");
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  return secret;
}

// A stored record around a given secret, made with the real cipher; the addresses are not tied to
// the secret, which the store never checks.
inline wallets::SavedWallet stored_record(const std::string& secret, const std::string& wallet_key,
                                          const std::string& tag = "a") {
  auto image = pixelsafe::encryption::images::text_to_image(
      pixelsafe::encryption::text::encrypt_text(secret, wallet_key));
  EXPECT_TRUE(image.has_value());
  return wallets::SavedWallet{.long_address = "QXTV0b" + tag,
                              .short_address = tag + ".qxtv",
                              .vanity_address = std::nullopt,
                              .public_key = "0209" + tag,
                              .private_key = image.value_or("")};
}

}  // namespace store_files
