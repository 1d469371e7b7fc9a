// The unlock's work done ahead: what it hands over, and that it hands over nothing the file at the
// path no longer holds. The work runs once per process, so each case runs in a fresh copy of this
// program.
#include "wallets/ahead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "common/network_paths_and_settings.hpp"
#include "fndsa/fndsa.hpp"
#include "platform/runtime.hpp"
#include "store_files.hpp"
#include "tests/support/settings_file.hpp"
#include "wallets/load_wallets.hpp"
#include "wallets/save_wallet.hpp"
#include "wallets/signature.hpp"

namespace wallets {
namespace {

namespace fs = std::filesystem;
using platform::runtime::Runtime;

using store_files::kFixtures;
// The wallet key that unlocks the fixture file copied by store_fixture.
constexpr const char* kWalletKey = store_files::kFixtureKey;
// Set only in the re-executed child; its value also picks the variant of
// SettingsThatDoNotLoadStartNothing.
constexpr const char* kChildVariable = "KORVANE_AHEAD_CHILD";

// Equal means both failed with the same message, or both succeeded with the same saved record and
// the same encrypted part.
void expect_same(const std::expected<SealedWallet, base::Error>& got,
                 const std::expected<SealedWallet, base::Error>& expected) {
  ASSERT_EQ(got.has_value(), expected.has_value());
  if (!got) {
    EXPECT_EQ(got.error().message, expected.error().message);
    return;
  }
  EXPECT_EQ(got->saved, expected->saved);
  EXPECT_EQ(got->encrypted, expected->encrypted);
}

// One case, run only as a child of AheadInAFreshProcess: settings through SETTINGS_PATH whose
// wallet file lies in a fresh folder, and a runtime to begin the work on.
class AheadChild : public ::testing::Test {
 protected:
  // Skipped unless AheadInAFreshProcess set the variable. The wallet folder is created but not the
  // file, which each case adds or leaves out.
  void SetUp() override {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by AheadInAFreshProcess";
    fs::create_directories(settings_.wallet_dir());
  }

  // ahead::begin is called inside a coroutine that block_on drives, so it runs within rt_ and the
  // case resumes only once that coroutine has finished.
  void begin() {
    rt_.block_on([]() -> asio::awaitable<void> {
      ahead::begin();
      co_return;
    }());
  }
  // copy_file throws if the target already exists, so each case stores the fixture at most once.
  void store_fixture() { fs::copy_file(kFixtures / "wallet.json", path_); }
  // No path is passed, so the wallet file is found through the settings, which name path_.
  std::expected<Wallet, base::Error> unlock(const std::string& key) {
    return rt_.block_on(Wallet::try_obtain_wallet(base::SecretText(key)));
  }
  // The fixture read ahead, the work waited for (no key pair is made beside a wallet), then the
  // file changed; the unlock must read the file as it now is.
  template <class Change>
  void change_after_the_work(Change change, const std::string& key, const std::string& secret,
                             bool take_first) {
    store_fixture();
    begin();
    // A wallet file exists, so no key pair is made ahead.
    ASSERT_FALSE(ahead::take_key_pair().has_value());
    change();
    // With take_first, take_sealed is asked after the change and must already hand over nothing,
    // before the unlock runs.
    if (take_first) {
      EXPECT_FALSE(ahead::take_sealed(path_).has_value());
    }
    auto unlocked = unlock(key);
    ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message;
    EXPECT_EQ(unlocked->private_key, secret);
    // Whether the work ahead was stale or not, nothing is left to take after the unlock.
    EXPECT_FALSE(ahead::take_sealed(path_).has_value());
  }

  test_support::SettingsFile settings_;
  // Declared after settings_, so settings_ is built first and wallet_file() can be read here.
  std::string path_ = settings_.wallet_file().string();
  Runtime rt_{2};
};

TEST_F(AheadChild, ExistingWalletIsTakenOnce) {
  store_fixture();
  ASSERT_EQ(common::network_paths_and_settings::get_wallet_file_path(), path_);
  begin();
  auto early = ahead::take_sealed(path_);
  ASSERT_TRUE(early.has_value());
  ASSERT_TRUE(early->has_value()) << early->error().message;
  EXPECT_FALSE(ahead::take_sealed(path_).has_value());
  EXPECT_FALSE(ahead::take_key_pair().has_value());
  // With nothing left ahead, the file is read now.
  expect_same(*early, open_wallet_file(path_));
  expect_same(*early, seal_wallet_text(store_files::read_file(path_)));
}

TEST_F(AheadChild, ExistingWalletUnlocksFromTheWorkAhead) {
  store_fixture();
  begin();
  auto unlocked = unlock(kWalletKey);
  ASSERT_TRUE(unlocked.has_value()) << unlocked.error().message;
  EXPECT_EQ(unlocked->private_key, store_files::fixture_secret());
  EXPECT_FALSE(ahead::take_sealed(path_).has_value());  // the unlock took it
}

// A record whose image is no image is handed over as its failure, the unlock's own error.
TEST_F(AheadChild, FailureIsHandedOverAsTheUnlocksError) {
  store_files::write_file(
      path_, R"({"long_address":"a","short_address":"b","public_key":"c","private_key":"QUJD"})");
  begin();
  auto unlocked = unlock(kWalletKey);
  ASSERT_FALSE(unlocked.has_value());
  EXPECT_EQ(unlocked.error().message, "Decryption of image failed.");
}

// 2562 hex digits starting with 59, the length and first pair that generate_key_pair's secret keys
// have.
const std::string kOtherSecret = "59" + std::string(2560, 'd');

TEST_F(AheadChild, FileRewrittenInPlaceIsReadAgain) {
  change_after_the_work(
      [&] {
        const auto other = saved_wallet_json(store_files::stored_record(kOtherSecret, "other"));
        // The new record's size differs from the fixture's, so the change shows in the file size
        // as well as in its content.
        ASSERT_NE(other.size(), fs::file_size(path_));
        store_files::write_file(path_, other);
      },
      "other", kOtherSecret, false);
}

TEST_F(AheadChild, FileReplacedByRenameIsReadAgain) {
  change_after_the_work(
      [&] {
        const auto other = saved_wallet_json(store_files::stored_record(kOtherSecret, "other"));
        // Writing beside the file and renaming it puts a different file at the same path, instead
        // of changing the one read ahead.
        store_files::write_file(path_ + ".new", other);
        fs::rename(path_ + ".new", path_);
      },
      "other", kOtherSecret, false);
}

TEST_F(AheadChild, FileTouchedIsReadAgain) {
  change_after_the_work(
      [&] {
        // Only the modification time moves, by five seconds, and the content stays as it was.
        struct stat info {};
        ASSERT_EQ(::stat(path_.c_str(), &info), 0);
        timespec times[2] = {info.st_atim, info.st_mtim};
        times[1].tv_sec += 5;
        ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
      },
      kWalletKey, store_files::fixture_secret(), true);
}

TEST_F(AheadChild, OtherPathsGetNothing) {
  store_fixture();
  // The link names the same file by another path.
  fs::create_symlink(path_, settings_.wallet_dir() / "link.json");
  begin();
  // A different file, the link, and the same path spelled with '.' each get nothing.
  for (const fs::path& other :
       {settings_.wallet_dir() / "other.json", settings_.wallet_dir() / "link.json",
        settings_.wallet_dir() / "." / "wallet.json"}) {
    EXPECT_FALSE(ahead::take_sealed(other.string()).has_value()) << other;
  }
  // Asking for another path takes nothing away.
  auto early = ahead::take_sealed(path_);
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(early->has_value());
}

// With no wallet file the work makes one key pair instead, handed out once: the network byte 2,
// then the verifying key of the secret key. Nothing is written to disk.
TEST_F(AheadChild, NoWalletFileGivesOneKeyPair) {
  begin();
  auto keys = ahead::take_key_pair();
  ASSERT_TRUE(keys.has_value());
  EXPECT_FALSE(ahead::take_key_pair().has_value());
  EXPECT_FALSE(ahead::take_sealed(path_).has_value());
  EXPECT_EQ(keys->public_form[0], 2);
  auto key = fndsa::SigningKey::decode(keys->secret_key);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(std::ranges::equal(key->verifying_key(), std::span(keys->public_form).subspan(1)));
  EXPECT_FALSE(fs::exists(path_));  // nothing written ahead
}

// A new key with no file builds the wallet from the pair made ahead. A signature from the returned
// private key verifies against the public form without its first byte.
TEST_F(AheadChild, NewWalletUsesTheKeyPairMadeAhead) {
  begin();
  auto made = unlock("new key");
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_FALSE(ahead::take_key_pair().has_value());  // the new wallet took it
  const base::Bytes public_form = base::hex::decode(made->public_key).value();
  ASSERT_EQ(public_form.size(), 1 + fndsa::kVerifyingKeySize);
  EXPECT_EQ(public_form[0], 2);
  const std::string message = "4b6f72";
  const auto signature =
      base::hex::decode(signature::sign_message_now(message, made->private_key.view())).value();
  EXPECT_TRUE(fndsa::verify(base::ByteView(public_form).subspan(1),
                            signature::message_bytes(message), signature));
  // The second unlock reads the file the first one wrote and must give an equal wallet.
  auto again = unlock("new key");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(*again, *made);
}

// Run with a trailing "--config" among the arguments, or settings that do not load: nothing
// starts, and nothing ends the process.
TEST_F(AheadChild, SettingsThatDoNotLoadStartNothing) {
  store_fixture();
  // 'missing settings' points SETTINGS_PATH at a file that does not exist; the other variant keeps
  // the settings and passes a trailing --config instead.
  if (std::string_view(std::getenv(kChildVariable)) == "missing settings") {
    ::setenv("SETTINGS_PATH", (settings_.dir() / "absent.ini").c_str(), 1);
  }
  // Both variants must leave the wallet path unknown before begin runs; otherwise the case would
  // check nothing.
  ASSERT_FALSE(common::network_paths_and_settings::find_wallet_file_path().has_value());
  begin();
  EXPECT_FALSE(ahead::take_sealed(path_).has_value());
  EXPECT_FALSE(ahead::take_key_pair().has_value());
}

// One re-executed run: the child test's name, the value for kChildVariable, and the arguments
// appended after the filter.
struct ChildCase {
  const char* test;
  const char* variable = "1";
  std::vector<std::string> extra = {};
};

// Lets gtest print a parameter readably when it reports a case.
void PrintTo(const ChildCase& c, std::ostream* out) {
  *out << c.test << " (" << c.variable << ", " << c.extra.size() << " more arguments)";
}

class AheadInAFreshProcess : public ::testing::TestWithParam<ChildCase> {};

// Runs one AheadChild case in a new image of this program, selected by --gtest_filter, and checks
// its outcome from the exit status and the log.
TEST_P(AheadInAFreshProcess, Passes) {
  const ChildCase& c = GetParam();
  store_files::TempDir dir;
  const std::string log = (dir.path() / "log").string();
  // The running binary, resolved through /proc, so the child runs these same tests.
  const std::string exe = fs::canonical("/proc/self/exe").string();
  std::vector<std::string> args{exe, std::string("--gtest_filter=AheadChild.") + c.test};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's standard output and error go to the log, which is read after it exits; exit code
    // 126 marks a failed redirect and 127 a failed execv.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
    ::setenv(kChildVariable, c.variable, 1);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const std::string output = store_files::read_file(log);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output;
  // A skipped case also exits with 0, so the summary must report one passed test.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AheadInAFreshProcess,
    ::testing::Values(
        ChildCase{"ExistingWalletIsTakenOnce"}, ChildCase{"ExistingWalletUnlocksFromTheWorkAhead"},
        ChildCase{"FailureIsHandedOverAsTheUnlocksError"},
        ChildCase{"FileRewrittenInPlaceIsReadAgain"}, ChildCase{"FileReplacedByRenameIsReadAgain"},
        ChildCase{"FileTouchedIsReadAgain"}, ChildCase{"OtherPathsGetNothing"},
        ChildCase{"NoWalletFileGivesOneKeyPair"}, ChildCase{"NewWalletUsesTheKeyPairMadeAhead"},
        ChildCase{"SettingsThatDoNotLoadStartNothing", "missing settings"},
        ChildCase{"SettingsThatDoNotLoadStartNothing", "1", {"--config"}}),
    [](const auto& info) {
      // Test names must be unique, so the two SettingsThatDoNotLoadStartNothing runs get suffixes
      // from their extra arguments and variable.
      return std::string(info.param.test) + (info.param.extra.empty() ? "" : "_TrailingConfig") +
             (info.param.variable == std::string_view("1") ? "" : "_MissingFile");
    });

}  // namespace
}  // namespace wallets
