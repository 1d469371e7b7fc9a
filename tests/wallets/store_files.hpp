#pragma once
// Test helpers for wallet files: a temporary folder, whole-file reads and writes, and records.
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// Runs body in a child process that, when this process is the superuser, first becomes the
// unprivileged user nobody, so that file permissions bind it as they bind a user; the child's
// failures fail the test. Folders that body needs are made inside it.
inline void run_unprivileged(const std::function<void()>& body) {
  constexpr uid_t kNobody = 65534;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    if (::geteuid() == 0) ::_exit(4);
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged child failed (3, 4: could not drop)";
}

}  // namespace store_files
