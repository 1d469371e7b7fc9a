// The wallet store on disk: unlocking, saving without ever replacing a wallet, and its errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime.hpp"
#include "store_files.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/save_wallet.hpp"
#include "wallets/structures.hpp"

namespace wallets {
namespace {

namespace fs = std::filesystem;
using platform::runtime::Runtime;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using store_files::read_file;
using store_files::run_unprivileged;
using store_files::stored_record;
using store_files::TempDir;
using store_files::write_file;

const std::string kSecret = "59" + std::string(2560, 'c');

TEST(WalletStore, SavedRecordUnlocksWithItsKey) {
  TempDir dir;
  const fs::path path = dir.path() / "wallet.json";
  SavedWallet record = stored_record(kSecret, "correct horse");
  Runtime rt(2);
  ASSERT_TRUE(rt.block_on(record.save_the_wallet(path)).has_value());

  EXPECT_EQ(read_file(path), saved_wallet_json(record));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"wallet.json"});

  const Wallet expected{.long_address = record.long_address,
                        .short_address = record.short_address,
                        .vanity_address = std::nullopt,
                        .public_key = record.public_key,
                        .private_key = base::SecretText(kSecret),
                        .wallet_key = base::SecretText("correct horse")};
  auto unlocked =
      rt.block_on(Wallet::private_key_from_wallet(base::SecretText("correct horse"), path));
  ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message;
  EXPECT_EQ(*unlocked, expected);
  // An existing file is unlocked, never replaced, and unlocks the same way every time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto obtained = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("correct horse"), path));
    ASSERT_TRUE(obtained.has_value()) << obtained.error().message;
    EXPECT_EQ(*obtained, expected);
  }
  EXPECT_EQ(read_file(path), saved_wallet_json(record));
}

TEST(WalletStore, WrongKeyFailsAndSaysSoOnce) {
  TempDir dir;
  const fs::path path = dir.path() / "wallet.json";
  Runtime rt(2);
  ASSERT_TRUE(rt.block_on(stored_record(kSecret, "right").save_the_wallet(path)).has_value());

  ::testing::internal::CaptureStdout();
  auto result = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("wrong"), path));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Decryption Failed\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Decryption of private key failed.");
}

struct FileCase {
  const char* name;
  std::optional<std::string> contents;  // nothing: a directory stands at the path
  std::string error_start;
  std::string error_part = "";
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class ExistingPath : public ::testing::TestWithParam<FileCase> {};

// Whatever stands at the path is unlocked, fails with its own error, and stays as it was.
TEST_P(ExistingPath, FailsWithoutMakingANewWallet) {
  const FileCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir.path() / "wallet.json";
  if (c.contents) {
    write_file(path, *c.contents);
  } else {
    fs::create_directory(path);
  }
  Runtime rt(2);
  auto result = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("key"), path));
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, StartsWith(c.error_start));
  EXPECT_THAT(result.error().message, HasSubstr(c.error_part));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"wallet.json"});
  if (c.contents) {
    EXPECT_EQ(read_file(path), *c.contents);
  } else {
    EXPECT_TRUE(fs::is_empty(path));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingPath,
    ::testing::Values(
        FileCase{"directory", std::nullopt, "Wallet path did not exist"},
        FileCase{"empty_file", "", "Deserialization of wallet failed: ", "end of input"},
        FileCase{"incomplete_file", "{\n  \"long_address\": \"QXTV0b\",",
                 "Deserialization of wallet failed: ", "end of input"},
        FileCase{
            "nul_after_the_value",
            R"({"long_address":"a","short_address":"b","public_key":"c","private_key":"QUJD"})" +
                std::string(1, '\0') + "junk",
            "Deserialization of wallet failed: ", "NUL byte"},
        FileCase{"missing_member", R"({"long_address":"a","short_address":"b","private_key":"c"})",
                 "Deserialization of wallet failed: ", "public_key"},
        FileCase{
            "not_an_image",
            R"({"long_address":"a","short_address":"b","public_key":"c","private_key":"QUJD"})",
            "Decryption of image failed."},
        FileCase{"image_not_base64",
                 R"({"long_address":"a","short_address":"b","public_key":"c","private_key":"?"})",
                 "Decryption of image failed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WalletStore, UnreadableFileIsReportedAsMissing) {
  run_unprivileged([] {
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    Runtime rt(2);
    ASSERT_TRUE(rt.block_on(stored_record(kSecret, "key").save_the_wallet(path)).has_value());
    fs::permissions(path, fs::perms::none);
    auto result = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("key"), path));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Wallet path did not exist");
  });
}

// Every way of placing the file keeps a wallet that is already at the path, byte for byte, and
// leaves nothing else behind; the fallbacks are forced by starting from them.
TEST(WalletStore, NoSaveMethodReplacesAnExistingFile) {
  using detail::SaveMethod;
  const std::string text = saved_wallet_json(stored_record(kSecret, "key"));
  const std::string existing = "already here\n\x01\xff";
  for (SaveMethod method :
       {SaveMethod::kUnnamed, SaveMethod::kLinked, SaveMethod::kRenamed, SaveMethod::kExclusive}) {
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    auto made = detail::save_file(path, text, method);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    EXPECT_EQ(read_file(path), text);
    write_file(path, existing);
    // The wallet already there is the one kept: nothing failed.
    auto kept = detail::save_file(path, text, method);
    EXPECT_TRUE(kept.has_value()) << static_cast<int>(method);
    EXPECT_EQ(read_file(path), existing) << static_cast<int>(method);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"wallet.json"}) << static_cast<int>(method);
  }
  TempDir dir;
  const fs::path path = dir.path() / "wallet.json";
  write_file(path, existing);
  Runtime rt(2);
  EXPECT_TRUE(rt.block_on(stored_record(kSecret, "key").save_the_wallet(path)).has_value());
  EXPECT_EQ(read_file(path), existing);
}

// A save that cannot make the file says so, makes nothing, and the read back finds no wallet.
TEST(WalletStore, FailedSaveIsReportedAndMakesNothing) {
  run_unprivileged([] {
    TempDir dir;
    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const struct {
      const char* name;
      fs::path path;
      std::string error;
    } cases[] = {
        {"missing_directory", dir.path() / "absent" / "wallet.json",
         "Failed to save wallet: create: No such file or directory"},
        {"directory_path", dir.path() / "sub/",
         "Failed to save wallet: the path names a directory"},
        {"read_only_directory", dir.path() / "locked" / "wallet.json",
         "Failed to save wallet: create: Permission denied"},
    };
    Runtime rt(2);
    for (const auto& c : cases) {
      auto saved = rt.block_on(stored_record(kSecret, "key").save_the_wallet(c.path));
      ASSERT_FALSE(saved.has_value()) << c.name;
      EXPECT_EQ(saved.error().message, c.error) << c.name;
      auto result = rt.block_on(Wallet::private_key_from_wallet(base::SecretText("key"), c.path));
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message, "Wallet path did not exist") << c.name;
    }
    EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"locked"});
  });
}

// A folder that may be written but not listed cannot be opened for its sync; the wallet is still
// saved and read back.
TEST(WalletStore, SaveInAFolderThatCannotBeListedSucceeds) {
  run_unprivileged([] {
    TempDir dir;
    const fs::path folder = dir.path() / "unlisted";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec);
    Runtime rt(2);
    auto saved = rt.block_on(stored_record(kSecret, "key").save_the_wallet(folder / "wallet.json"));
    EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().message);
    auto result = rt.block_on(
        Wallet::private_key_from_wallet(base::SecretText("key"), folder / "wallet.json"));
    EXPECT_TRUE(result.has_value());
    fs::permissions(folder, fs::perms::owner_all);
  });
}

TEST(WalletStore, SavedFileIsTheOwnersOnlyLessTheMask) {
  TempDir dir;
  Runtime rt(2);
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    const fs::path path = dir.path() / ("wallet" + std::to_string(mask));
    mode_t previous = ::umask(mask);
    auto saved = rt.block_on(stored_record(kSecret, "key").save_the_wallet(path));
    ::umask(previous);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600 & ~mask) << "mask " << mask;
  }
}

// Two saves racing for one path: one complete wallet wins, the other leaves no trace.
TEST(WalletStore, ConcurrentSavesKeepOneCompleteWallet) {
  using namespace asio::experimental::awaitable_operators;
  Runtime rt(2);
  SavedWallet first = stored_record(kSecret, "key", "first");
  SavedWallet second = stored_record(kSecret, "key", "second");
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const fs::path path = dir.path() / "wallet.json";
    rt.block_on([&]() -> asio::awaitable<void> {
      auto [one, other] = co_await (first.save_the_wallet(path) && second.save_the_wallet(path));
      EXPECT_TRUE(one.has_value() && other.has_value());
    }());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"wallet.json"});
    std::string text = read_file(path);
    EXPECT_TRUE(text == saved_wallet_json(first) || text == saved_wallet_json(second));
  }
}

// Paths that are no wallet file fail at once as unreadable, in bounded memory, and stay as they
// were.
TEST(WalletStore, OnlyARegularFileWithinTheCapIsRead) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir.path() / "zero.json";
  fs::create_symlink("/dev/zero", zero);
  const fs::path random = dir.path() / "random.json";
  fs::create_symlink("/dev/urandom", random);
  struct Sparse {
    fs::path path;
    std::uintmax_t size;
  } sparse[] = {{dir.path() / "2g.json", std::uintmax_t{2} << 30},
                {dir.path() / "64g.json", std::uintmax_t{64} << 30},
                {dir.path() / "over_cap.json", (std::uintmax_t{16} << 20) + 1}};
  for (const auto& s : sparse) {
    write_file(s.path, "{");
    fs::resize_file(s.path, s.size);  // nothing written: the blocks stay holes
  }
  Runtime rt(2);
  std::vector<fs::path> paths = {fifo, zero, random};
  for (const auto& s : sparse) paths.push_back(s.path);
  for (const auto& path : paths) {
    auto result = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("key"), path));
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().message, "Wallet path did not exist") << path;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  for (const auto& s : sparse) EXPECT_EQ(fs::file_size(s.path), s.size);
  EXPECT_EQ(dir.entries().size(), paths.size());  // no wallet was made beside them
}

// A save killed at any moment leaves, at every wallet name, either nothing or the complete wallet,
// by every way of placing the file that puts it in place whole; a named temporary file (hidden,
// never at a wallet's name) may stay behind. The last resort writes at the wallet's name itself
// and can leave only a beginning of the wallet, which no unlock takes for a wallet. The rounds in
// which the kill met the saves are counted, so that the test cannot pass having checked nothing.
TEST(WalletStore, KilledSaveLeavesNoPartialWallet) {
  using detail::SaveMethod;
  const std::string complete = saved_wallet_json(stored_record(kSecret, "key"));
  for (SaveMethod method :
       {SaveMethod::kUnnamed, SaveMethod::kLinked, SaveMethod::kRenamed, SaveMethod::kExclusive}) {
    // The kills are spread over the first saves, timed by a save made here.
    std::chrono::microseconds one_save{};
    {
      TempDir dir;
      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(detail::save_file(dir.path() / "timed.json", complete, method).has_value());
      one_save = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    }
    int interrupted = 0;
    for (int round = 0; round < 30; ++round) {
      TempDir dir;
      // The child tells when its first save is done, so that each kill lands amid the saves that
      // follow however slow the disk is at the moment.
      int first_done[2];
      ASSERT_EQ(::pipe(first_done), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        for (int i = 0; i < 200; ++i) {
          (void)detail::save_file(dir.path() / ("wallet" + std::to_string(i) + ".json"), complete,
                                  method);
          if (i == 0) (void)!::write(first_done[1], "x", 1);
        }
        ::_exit(0);
      }
      ASSERT_GT(child, 0);
      ::close(first_done[1]);
      char done = 0;
      (void)!::read(first_done[0], &done, 1);
      ::close(first_done[0]);
      ::usleep(static_cast<useconds_t>(one_save.count() * round / 4));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      int wallets = 0;
      for (const auto& name : dir.entries()) {
        const std::string text = read_file(dir.path() / name);
        if (name.starts_with(".wallet") && name.ends_with(".tmp")) {
          EXPECT_TRUE(method == SaveMethod::kLinked || method == SaveMethod::kRenamed) << name;
          continue;
        }
        ASSERT_TRUE(name.starts_with("wallet") && name.ends_with(".json")) << name;
        ++wallets;
        if (method == SaveMethod::kExclusive && text != complete) {
          EXPECT_TRUE(complete.starts_with(text)) << name;
          EXPECT_FALSE(read_saved_wallet(text).has_value()) << name;
        } else {
          EXPECT_EQ(text, complete) << name;
        }
      }
      if (WIFSIGNALED(status) && wallets > 0) ++interrupted;  // killed amid the saves
    }
    EXPECT_GT(interrupted, 0) << static_cast<int>(method);
  }
}

}  // namespace
}  // namespace wallets
