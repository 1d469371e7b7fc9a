// Making a new wallet: keys, addresses, the file written, the read back, and racing creators.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "fndsa/fndsa.hpp"
#include "platform/runtime.hpp"
#include "store_files.hpp"
#include "wallets/create_wallet.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/signature.hpp"
#include "wallets/structures.hpp"
#include "wallets/verifications.hpp"

namespace wallets {
namespace {

namespace fs = std::filesystem;
using platform::runtime::Runtime;

using store_files::read_file;
using store_files::TempDir;

bool lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Creates a wallet at a fresh path, then checks the JSON text written, the record read back from
// it, and the wallet returned.
TEST(NewWallet, IsCreatedSavedAndReadBack) {
  TempDir dir;
  const fs::path path = dir.path() / "wallet.json";
  Runtime rt(2);
  auto made = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("key one"), path));
  ASSERT_TRUE(made.has_value()) << made.error().message;

  const std::string text = read_file(path);
  auto saved = read_saved_wallet(text);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  // The long address hex starts with 0b where the public key starts with 0209: the network byte 02
  // is dropped, and the key byte 09 XORed with 02 gives 0b.
  EXPECT_TRUE(text.starts_with("{\n  \"long_address\": \"QXTV0b"));
  EXPECT_THAT(text, ::testing::HasSubstr("\n  \"vanity_address\": null,\n"));
  EXPECT_TRUE(text.ends_with("\"\n}"));
  // Only wallet.json is in the folder; saving leaves no other file behind.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"wallet.json"});

  EXPECT_EQ(saved->long_address.size(), 4u + 1794u);
  EXPECT_TRUE(saved->long_address.starts_with("QXTV0b"));
  EXPECT_TRUE(lower_hex(std::string_view(saved->long_address).substr(4)));
  // 40 hex digits of the digest, a dot and qxtv make 45 characters.
  EXPECT_EQ(saved->short_address.size(), 45u);
  EXPECT_TRUE(saved->short_address.ends_with(".qxtv"));
  EXPECT_TRUE(lower_hex(std::string_view(saved->short_address).substr(0, 40)));
  EXPECT_EQ(saved->vanity_address, std::nullopt);
  EXPECT_EQ(saved->public_key.size(), 1796u);
  EXPECT_TRUE(saved->public_key.starts_with("0209"));

  // The returned wallet is the file's, with the secret key unlocked.
  EXPECT_EQ(made->long_address, saved->long_address);
  EXPECT_EQ(made->short_address, saved->short_address);
  EXPECT_EQ(made->public_key, saved->public_key);
  EXPECT_EQ(made->vanity_address, std::nullopt);
  EXPECT_EQ(made->wallet_key, "key one");
  EXPECT_EQ(made->private_key.size(), 2562u);
  EXPECT_TRUE(made->private_key.view().starts_with("59"));
  EXPECT_TRUE(lower_hex(std::string(made->private_key.view())));
  // The private key's hex does not appear anywhere in the file.
  EXPECT_EQ(text.find(made->private_key.view()), std::string::npos);

  // The addresses belong to the key pair, and the key signs for the long address.
  EXPECT_EQ(Wallet::long_address_to_bytes(made->long_address),
            base::hex::decode(made->public_key).value());
  EXPECT_EQ(Wallet::normalize_to_short_address(made->long_address), made->short_address);
  std::string signature = signature::sign_message_now("00ff", made->private_key.view());
  EXPECT_TRUE(verifications::verify_signature_now("00ff", signature, made->long_address));

  // Later attempts unlock the same file to an equal wallet.
  auto again = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("key one"), path));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, *made);
  // Unlocking again leaves the file unchanged.
  EXPECT_EQ(read_file(path), text);
}

// Both attempts fail with the same error, and neither creates the missing folder or any file.
TEST(NewWallet, MissingDirectoryStoresNothing) {
  TempDir dir;
  const fs::path path = dir.path() / "absent" / "wallet.json";
  Runtime rt(2);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("key"), path));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Wallet path did not exist");
  }
  EXPECT_TRUE(dir.entries().empty());
}

// A wallet that reaches the path while a new one is being made is kept, and read back instead.
TEST(NewWallet, WalletThatAppearedMeanwhileIsKept) {
  TempDir dir;
  const fs::path path = dir.path() / "wallet.json";
  Runtime rt(2);
  auto first = rt.block_on(Wallet::generate_saved_struct(base::SecretText("key"), path));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::string text = read_file(path);

  // The second call finds the first call's file and returns its record, instead of writing a new
  // one.
  auto second = rt.block_on(Wallet::generate_saved_struct(base::SecretText("key"), path));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"wallet.json"});

  // With another key the kept wallet does not unlock, and is still not replaced.
  ::testing::internal::CaptureStdout();
  // With a different key the kept file fails to unlock. Stdout is captured because the failure
  // also prints a line there.
  auto other_key = rt.block_on(Wallet::generate_saved_struct(base::SecretText("other"), path));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Decryption Failed\n");
  ASSERT_FALSE(other_key.has_value());
  EXPECT_EQ(other_key.error().message, "Decryption of private key failed.");
  EXPECT_EQ(read_file(path), text);
}

// A full settings file with a relative WALLET_PATH. The wallet ends up in its testnet subfolder
// under the settings file's folder, which must exist beforehand.
TEST(NewWallet, DefaultPathComesFromTheSettings) {
  TempDir dir;
  fs::create_directories(dir.path() / "wallets" / "testnet");
  const fs::path settings = dir.path() / "settings.ini";
  std::ofstream(settings) << "[Settings]\nPUBLIC_IP = 203.0.113.5\nLISTEN_IP = 0.0.0.0\n"
                             "RPC_PORT = 8545\nTESTNET_RPC_PORT = 18545\n"
                             "OUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 16\nTHREADS = 4\n"
                             "[Paths]\nBLOCK_PATH = b\nTORRENT_PATH = t\nDB_PATH = d\n"
                             "WALLET_PATH = wallets\nWALLET_NAME = w.json\nBALANCE_SHEET = s\n"
                             "[Piggyback]\n"
                             "[Postgres-Testnet]\nhost = h\nport = 5432\nuser = u\ndbname = n\n";
  // The previous SETTINGS_PATH is saved and restored before any ASSERT, so a failure cannot leave
  // it changed for later tests.
  const char* previous = std::getenv("SETTINGS_PATH");
  std::optional<std::string> saved_env =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("SETTINGS_PATH", settings.c_str(), 1);

  Runtime rt(2);
  auto made = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("key")));

  if (saved_env) {
    ::setenv("SETTINGS_PATH", saved_env->c_str(), 1);
  } else {
    ::unsetenv("SETTINGS_PATH");
  }
  ASSERT_TRUE(made.has_value()) << made.error().message;
  auto saved = read_saved_wallet(read_file(dir.path() / "wallets" / "testnet" / "w.json"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->long_address, made->long_address);
}

// saved_wallet_for_keys ends the process on keys it cannot use. A 2-byte public form fails the
// 898-byte check; an 898-byte form whose first byte is 3 passes that check but gives no short
// address.
TEST(NewWalletDeathTest, KeysThatCannotMakeAWalletAreFatal) {
  const base::Bytes secret(1281, 0x59);
  base::Bytes unknown_network(898, 0);
  unknown_network[0] = 3;
  EXPECT_DEATH(saved_wallet_for_keys(base::Bytes{0x02, 0x09}, secret, "key"),
               "Invalid FN-DSA public key byte count\\. Expected 898 bytes, got 2 bytes\\.");
  EXPECT_DEATH(saved_wallet_for_keys(unknown_network, secret, "key"),
               "Failed to derive short address from generated wallet");
}

// Separate processes that find no wallet at the same moment all end with the one wallet file.
TEST(NewWallet, RacingProcessesAgreeOnOneWallet) {
  constexpr int kProcesses = 4;
  TempDir dir;
  const fs::path path = dir.path() / "wallet.json";
  // A single start pipe holds every child until the parent closes both of its ends; read then
  // returns 0 in all children at once.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  std::vector<int> answers;
  // Each child gets its own answer pipe. The parent closes the write end right after each fork, so
  // later children do not inherit it, and the parent sees end of file once that child exits.
  for (int i = 0; i < kProcesses; ++i) {
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      ::close(answer[0]);
      char go;
      if (::read(start[0], &go, 1) != 0) ::_exit(2);  // released when the parent closes it
      // Each child runs its own runtime and reports the long address and private key it obtained,
      // or 'error'.
      Runtime rt(1);
      auto wallet = rt.block_on(Wallet::try_obtain_wallet(base::SecretText("shared key"), path));
      std::string report =
          wallet ? wallet->long_address + std::string(wallet->private_key.view()) : "error";
      if (::write(answer[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(answer[1]);
    children.push_back(pid);
    answers.push_back(answer[0]);
  }
  ::close(start[0]);
  ::close(start[1]);

  std::vector<std::string> reports;
  for (int fd : answers) {
    std::string report;
    char buffer[4096];
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      // Waits up to 120000 ms for each child's data, so a stuck creator fails the test instead of
      // hanging it.
      ASSERT_EQ(::poll(&ready, 1, 120000), 1) << "a creator did not finish";
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      // A read of 0 is end of file, reached once the child has exited and its write end is closed.
      if (got <= 0) break;
      report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    reports.push_back(report);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // One wallet file exists whatever the order, and every child's report matches the wallet
  // unlocked from it, so no child reported 'error' or a key of its own.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"wallet.json"});
  Runtime rt(1);
  auto kept = rt.block_on(Wallet::private_key_from_wallet(base::SecretText("shared key"), path));
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  for (const auto& report : reports)
    EXPECT_EQ(report, kept->long_address + std::string(kept->private_key.view()));
}

}  // namespace
}  // namespace wallets
