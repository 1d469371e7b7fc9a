/*
 * Checks how Settings::load finds, reads and validates a settings file, and how Settings::expand
 * turns path values into full paths. Most tests write kTypical, with single lines swapped by
 * replace_line, pass it through '--config', and compare the loaded fields or the first error
 * message. The SettingsSearch tests create several files and set the current directory to see
 * which file the search picks. One test runs a copy of this test program as a child process, so
 * the loader sees real process arguments and the real folder of the executable. HOME and
 * SETTINGS_PATH are pinned by scoped variables so the results don't depend on the machine.
 */
#include "config/settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/config/settings_files.hpp"

namespace {

using config::Settings;
using settings_files::kTypical;
using settings_files::replace_line;
using settings_files::ScopedCwd;
using settings_files::ScopedEnv;
using settings_files::TempDir;

// Writes the text as settings.ini in the folder and loads it through '--config', so relative paths
// in the text are based on that folder.
std::expected<Settings, base::Error> load_text(const TempDir& dir, const std::string& text) {
  const std::vector<std::string> args{"--config", dir.write("settings.ini", text)};
  return Settings::load(args);
}

// Reduces a load to its error message, or to '(loaded)' on success, for tests that only compare
// errors.
std::string load_error(const TempDir& dir, const std::string& text) {
  auto s = load_text(dir, text);
  return s ? "(loaded)" : s.error().message;
}

// Each test runs with HOME fixed and SETTINGS_PATH unset, and both are restored afterwards.
// Members are destroyed in reverse order, so the folder goes last.
class SettingsLoad : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv home_{"HOME", "/home/u"};
  ScopedEnv settings_path_{"SETTINGS_PATH", std::nullopt};
};

// Relative paths ('blocks', 'sheet/') are joined to the settings file's folder, '~/db' takes HOME,
// and absolute paths stay as written. The ports stay text while the counts and the postgres port
// become numbers, and Piggyback entries keep their file order.
TEST_F(SettingsLoad, TypicalFile) {
  auto s = load_text(dir_, kTypical);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  Settings expected;
  expected.block_path = dir_.path() + "/blocks";
  expected.torrent_path = "/var/lib/korvane/torrents";
  expected.db_path = "/home/u/db";
  expected.wallet_path = "/var/w";
  expected.wallet_name = "w.json";
  expected.balance_sheet = dir_.path() + "/sheet/";
  expected.log_path = "/var/log/korvane";
  expected.log_level = "debug";
  expected.public_ip = "203.0.113.5";
  expected.listen_ip = "0.0.0.0";
  expected.rpc_port = "8545";
  expected.testnet_rpc_port = "18545";
  expected.piggyback = {"seed1.example.net:18545", "[2001:db8::7]:18545"};
  expected.postgres_host = "db.local";
  expected.postgres_user = "korvane";
  expected.postgres_dbname = "ledger";
  expected.postgres_password = "secret";
  expected.threads = 4;
  expected.postgres_port = 6543;
  expected.outgoing_connections = 8;
  expected.incoming_connections = 16;
  EXPECT_EQ(*s, expected);
}

// Removing optional keys gives their defaults. The log folder default './logs' is expanded against
// the file's folder like any other relative path, and a missing password is nullopt rather than
// empty. Each name drops the first line that starts with it, and no earlier line starts with
// 'port' or 'host'.
TEST_F(SettingsLoad, DefaultsForAbsentKeys) {
  std::string text = kTypical;
  for (const char* key :
       {"LOG_LEVEL", "LISTEN_IP", "THREADS", "LOG_PATH", "host", "port", "password"}) {
    text = replace_line(text, key, "");
  }
  auto s = load_text(dir_, text);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->log_level, "info");
  EXPECT_EQ(s->listen_ip, "0.0.0.0");
  EXPECT_EQ(s->threads, 1);
  EXPECT_EQ(s->log_path, dir_.path() + "/./logs");
  EXPECT_EQ(s->postgres_host, "127.0.0.1");
  EXPECT_EQ(s->postgres_port, 5432);
  EXPECT_EQ(s->postgres_password, std::nullopt);
}

// A key that is present with an empty value keeps the empty text instead of taking its default,
// and for a numeric key such as port that is an error. WALLET_NAME is not expanded, so its '~'
// stays.
TEST_F(SettingsLoad, PresentButEmptyValuesAreNoDefaults) {
  std::string text = replace_line(kTypical, "LOG_LEVEL", "LOG_LEVEL =");
  text = replace_line(text, "password", "password =");
  text = replace_line(text, "WALLET_NAME", "WALLET_NAME = ~/w.json");  // taken as written
  auto s = load_text(dir_, text);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->log_level, "");
  EXPECT_EQ(s->postgres_password, "");
  EXPECT_EQ(s->wallet_name, "~/w.json");
  EXPECT_EQ(load_error(dir_, replace_line(kTypical, "port", "port =")),
            "empty text where a number is expected");
}

// THREADS accepts a leading '+' and surrounding blanks, and must then pass the number parse, the
// range 1..256 and the rule '1, 2 or a multiple of 4'. The range is checked first, so 260, a
// multiple of 4, fails on range, and 65536 already fails as too large.
TEST_F(SettingsLoad, Threads) {
  const struct {
    std::string value;
    std::optional<int> threads;
    std::string error;
  } cases[] = {
      {"1", 1, ""},
      {"2", 2, ""},
      {"4", 4, ""},
      {"256", 256, ""},
      {"+8", 8, ""},
      {"  8  ", 8, ""},
      {"0", {}, "THREADS must be between 1 and 256"},
      {"260", {}, "THREADS must be between 1 and 256"},
      {"3", {}, "THREADS must be 1, 2, or a multiple of 4"},
      {"258", {}, "THREADS must be 1, 2, or a multiple of 4"},
      {"65536", {}, "number too large for its field"},
      {"", {}, "empty text where a number is expected"},
      {"-4", {}, "invalid digit in number"},
      {"+", {}, "invalid digit in number"},
      {"4 4", {}, "invalid digit in number"},
  };
  for (const auto& c : cases) {
    // 'THREADS =' is joined to the value without a blank, so the empty case leaves the key present
    // but empty.
    auto s = load_text(dir_, replace_line(kTypical, "THREADS", "THREADS =" + c.value));
    if (c.threads) {
      ASSERT_TRUE(s.has_value()) << c.value << ": " << s.error().message;
      EXPECT_EQ(s->threads, *c.threads) << c.value;
    } else {
      ASSERT_FALSE(s.has_value()) << c.value;
      EXPECT_EQ(s.error().message, c.error) << c.value;
    }
  }
}

// With several faults in one file, only the first one found is reported, which fixes the order of
// checks. It runs: the Piggyback section, then Postgres-Testnet, then THREADS, then the path keys,
// PUBLIC_IP, the ports, the connection counts, and finally the postgres port, user and dbname. A
// missing Settings section is no error in itself; only its required keys are. Section names and
// keys match case-sensitively.
TEST_F(SettingsLoad, MissingKeysInCheckOrder) {
  const struct {
    std::vector<std::pair<std::string, std::string>> edits;  // line start -> replacement
    std::string error;
  } cases[] = {
      {{{"[Piggyback]", "[Peers]"}}, "Piggyback section not found"},
      {{{"[Postgres-Testnet]", "[Postgres]"}}, "Postgres-Testnet section not found"},
      {{{"[Piggyback]", "[piggyback]"}, {"[Postgres-Testnet]", "[X]"}},
       "Piggyback section not found"},
      {{{"[Postgres-Testnet]", "[X]"}, {"THREADS", "THREADS = 3"}},
       "Postgres-Testnet section not found"},
      {{{"THREADS", "THREADS = 3"}, {"BLOCK_PATH", ""}},
       "THREADS must be 1, 2, or a multiple of 4"},
      {{{"BLOCK_PATH", ""}, {"user", ""}}, "BLOCK_PATH not found"},
      {{{"TORRENT_PATH", ""}}, "TORRENT_PATH not found"},
      {{{"DB_PATH", ""}}, "DB_PATH not found"},
      {{{"WALLET_PATH", ""}}, "WALLET_PATH not found"},
      {{{"WALLET_NAME", ""}}, "WALLET_NAME not found"},
      {{{"BALANCE_SHEET", ""}, {"PUBLIC_IP", ""}}, "BALANCE_SHEET not found"},
      {{{"PUBLIC_IP", ""}}, "PUBLIC_IP not found"},
      {{{"RPC_PORT", ""}}, "RPC_PORT not found"},
      {{{"TESTNET_RPC_PORT", ""}}, "TESTNET_RPC_PORT not found"},
      {{{"OUTGOING_CONNECTIONS", ""}}, "OUTGOING_CONNECTIONS not found"},
      {{{"INCOMING_CONNECTIONS", ""}, {"dbname", ""}}, "INCOMING_CONNECTIONS not found"},
      {{{"OUTGOING_CONNECTIONS", "OUTGOING_CONNECTIONS = 256"}}, "number too large for its field"},
      {{{"INCOMING_CONNECTIONS", "INCOMING_CONNECTIONS = x"}}, "invalid digit in number"},
      {{{"port", "port = 65536"}, {"user", ""}}, "number too large for its field"},
      {{{"user", ""}}, "postgres user not set"},
      {{{"user", "User = korvane"}}, "postgres user not set"},  // keys are case-sensitive
      {{{"dbname", ""}}, "postgres dbname not set"},
      // A line without a separator runs into the next key, which is then lost.
      {{{"BLOCK_PATH", "blocks here\nBLOCK_PATH = blocks"}}, "BLOCK_PATH not found"},
      {{{"[Paths]", "[paths]"}}, "BLOCK_PATH not found"},
      {{{"[Settings]", "[Other]"}}, "PUBLIC_IP not found"},
  };
  // Edits apply in turn to the same text, and the first edited line start is printed to tell the
  // cases apart.
  for (const auto& c : cases) {
    std::string text = kTypical;
    for (const auto& [start, with] : c.edits) text = replace_line(text, start, with);
    EXPECT_EQ(load_error(dir_, text), c.error) << c.edits.front().first;
  }
}

// IP is read only when PUBLIC_IP is absent: a present but empty PUBLIC_IP wins, and the order of
// the two lines does not matter.
TEST_F(SettingsLoad, PublicIpFallsBackToIpOnlyWhenAbsent) {
  const struct {
    std::string line;
    std::string public_ip;
  } cases[] = {
      {"PUBLIC_IP =\nIP = 198.51.100.1", ""},
      {"IP = 198.51.100.1", "198.51.100.1"},
      {"IP = 198.51.100.1\nPUBLIC_IP = 198.51.100.2", "198.51.100.2"},
  };
  for (const auto& c : cases) {
    auto s = load_text(dir_, replace_line(kTypical, "PUBLIC_IP", c.line));
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->public_ip, c.public_ip) << c.line;
  }
}

// The inserted lines replace only the header, so the original two entries follow them in the same
// block and come last. Duplicates and empty values are kept, keys without the underscore and other
// keys are skipped, and only the first Piggyback block is read.
TEST_F(SettingsLoad, PiggybackEntries) {
  const std::string section =
      "[Piggyback]\n"
      "PIGGYBACK_1 = a\n"
      "piggyback_seed = b\n"
      "Piggyback_ = c\n"
      "OTHER = not taken\n"
      "PIGGYBACK = not taken\n"
      "p\xc4\xb1ggyback_x = d\n"          // U+0131 upper-cases to "I"
      "P\xc4\xb0GGYBACK_y = not taken\n"  // U+0130 stays itself
      "PIGGYBACK_1 = e\n"
      "PIGGYBACK_3 =\n";
  std::string text = replace_line(kTypical, "[Piggyback]", section);
  text += "[Piggyback]\nPIGGYBACK_9 = never read\n";
  auto s = load_text(dir_, text);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  const std::vector<std::string> expected{
      "a", "b", "c", "d", "e", "", "seed1.example.net:18545", "[2001:db8::7]:18545"};
  EXPECT_EQ(s->piggyback, expected);

  // With both entries gone the section itself remains, so loading succeeds with an empty list
  // instead of failing on a missing section.
  std::string empty = replace_line(kTypical, "PIGGYBACK_1", "");
  empty = replace_line(empty, "PIGGYBACK_2", "");
  s = load_text(dir_, empty);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_TRUE(s->piggyback.empty());
}

TEST_F(SettingsLoad, FileEncodings) {
  std::string crlf;
  for (char c : kTypical) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const auto plain = load_text(dir_, kTypical);
  ASSERT_TRUE(plain.has_value());
  for (const std::string& variant : {crlf, "\xEF\xBB\xBF" + kTypical}) {
    auto s = load_text(dir_, variant);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(*s, *plain);
  }
  const std::string path = dir_.path() + "/settings.ini";
  EXPECT_EQ(load_error(dir_, kTypical + "; caf\xe9\n"), path + ": invalid data (not valid UTF-8)");
  EXPECT_EQ(load_error(dir_, replace_line(kTypical, "THREADS", "  ; THREADS = 4")),
            "doesn't support inline comment at line 10, column 3");
}

// A ';' inside a value is kept, and escapes are decoded before the path is built. So 'C:\new'
// becomes a relative path holding a line feed, joined to the file's folder.
TEST_F(SettingsLoad, ValuesKeepSemicolonsAndEscapes) {
  std::string text = replace_line(kTypical, "LOG_LEVEL", "LOG_LEVEL = info ; the default");
  text = replace_line(text, "TORRENT_PATH", "TORRENT_PATH = C:\\new");
  auto s = load_text(dir_, text);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->log_level, "info ; the default");
  EXPECT_EQ(s->torrent_path, dir_.path() + "/C:\new");
}

TEST_F(SettingsLoad, PathValueWithANulByteIsRefused) {
  struct Case {
    std::string key, error;
  } cases[] = {
      {"WALLET_NAME", "WALLET_NAME must not contain a NUL byte"},
      {"WALLET_PATH", "WALLET_PATH must not contain a NUL byte"},
      {"BLOCK_PATH", "BLOCK_PATH must not contain a NUL byte"},
      {"BALANCE_SHEET", "BALANCE_SHEET must not contain a NUL byte"},
      {"LOG_PATH", "LOG_PATH must not contain a NUL byte"},
  };
  // Each case changes a single key, so the error names the key whose check it covers.
  for (const auto& c : cases) {
    // The INI escape \0 gives the NUL byte.
    const std::string text = replace_line(kTypical, c.key, c.key + " = wallet.json\\0evil");
    EXPECT_EQ(load_error(dir_, text), c.error) << c.key;
  }
  // Other values may hold one.
  auto s = load_text(dir_, replace_line(kTypical, "LOG_LEVEL", "LOG_LEVEL = a\\0b"));
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->log_level, std::string("a\0b", 3));
}

// Files that are no settings file end the load at once with an I/O error, in bounded memory.
TEST_F(SettingsLoad, OnlyARegularFileWithinTheCapIsRead) {
  // A FIFO with no writer would block a read, and /dev/zero and /dev/urandom never end. The folder
  // and these three must all be refused as not regular files, and the sparse file by its size.
  const std::string fifo = dir_.path() + "/fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir_.path() + "/zero.ini";
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string sparse = dir_.path() + "/sparse.ini";
  { std::ofstream(sparse) << kTypical; }
  // 2 << 30 is 2 GiB; resize_file extends the file with a hole, so the reported size is over the
  // cap while little is written to disk.
  std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);  // sparse: nothing written
  const std::string at_cap = dir_.path() + "/at_cap.ini";
  { std::ofstream(at_cap) << kTypical; }
  // 16 << 20 is 16777216 bytes, the figure in the 'larger than' message, so a file of exactly that
  // size must still be read.
  std::filesystem::resize_file(at_cap, 16 << 20);  // NUL bytes up to exactly the cap

  const std::string over = ": larger than 16777216 bytes";
  struct Case {
    std::string path, error;
  } cases[] = {
      {fifo, fifo + ": not a regular file"},
      {zero, zero + ": not a regular file"},
      {"/dev/urandom", "/dev/urandom: not a regular file"},
      {dir_.path(), dir_.path() + ": not a regular file"},
      {sparse, sparse + over},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> args{"--config", c.path};
    auto s = Settings::load(args);
    ASSERT_FALSE(s.has_value()) << c.path;
    EXPECT_EQ(s.error().message, c.error);
  }
  // At the cap the file is read (and its NUL bytes fail the parse, not the read).
  const std::vector<std::string> args{"--config", at_cap};
  auto s = Settings::load(args);
  ASSERT_FALSE(s.has_value());
  // I/O errors start with the path and a colon, so the absence of that text shows the file was
  // read and failed only in parsing.
  EXPECT_EQ(s.error().message.find(at_cap + ":"), std::string::npos) << s.error().message;
}

// Same environment as SettingsLoad, so the search never finds a SETTINGS_PATH the test did not
// set.
class SettingsSearch : public ::testing::Test {
 protected:
  // A settings file whose BLOCK_PATH names the file, to tell which one was read.
  static std::string marked(const std::string& mark) {
    return replace_line(kTypical, "BLOCK_PATH", "BLOCK_PATH = " + mark);
  }
  TempDir dir_;
  ScopedEnv home_{"HOME", "/home/u"};
  ScopedEnv settings_path_{"SETTINGS_PATH", std::nullopt};
};

// Returns BLOCK_PATH, or the error with an 'error: ' prefix, so one string comparison covers both
// outcomes.
std::string block_path(std::span<const std::string> args) {
  auto s = Settings::load(args);
  return s ? s->block_path : "error: " + s.error().message;
}

// The search tries the '--config' argument first, then SETTINGS_PATH, then settings.ini in the
// current directory. Here all three exist, and only the first '--config' followed by a path
// counts, wherever it stands among the arguments.
TEST_F(SettingsSearch, ConfigArgumentComesFirst) {
  const std::string a = dir_.write("a/settings.ini", marked("/A"));
  const std::string b = dir_.write("b/settings.ini", marked("/B"));
  dir_.write("settings.ini", marked("/cwd"));
  ScopedCwd cwd(dir_.path());
  ScopedEnv env("SETTINGS_PATH", b);
  const struct {
    std::vector<std::string> args;
    std::string block_path;
  } cases[] = {
      {{"--config", a}, "/A"},
      {{"x", "--config", a, "--config", b}, "/A"},
      {{"--config", a, "--config"}, "/A"},  // nothing after the first pair is examined
      {{"--config=" + a}, "/B"},            // not recognised: SETTINGS_PATH is next
      {{}, "/B"},
  };
  for (const auto& c : cases) EXPECT_EQ(block_path(c.args), c.block_path) << c.args.size();
}

// When '--config' is the last argument, load() ends the process with code 1 and exactly this line
// on standard error; EXPECT_EXIT runs it in a child so the test itself survives.
TEST_F(SettingsSearch, ConfigWithoutPathExits) {
  const std::vector<std::string> args{"lookup", "--config"};
  EXPECT_EXIT(Settings::load(args), ::testing::ExitedWithCode(1),
              "^Error: --config flag requires a path\n$");
}

// Relative values are based on the parent of the path as written, without making it absolute. A
// bare name has no parent, so the values stay relative to the current directory. The same holds
// whether the path comes from '--config' or from SETTINGS_PATH.
TEST_F(SettingsSearch, RelativePathsTakeTheirParentLiterally) {
  dir_.write("sub/settings.ini", marked("blocks"));
  dir_.write("settings.ini", marked("blocks"));
  ScopedCwd cwd(dir_.path());
  const struct {
    std::string path;
    std::string block_path;
  } cases[] = {
      {"sub/settings.ini", "sub/blocks"},
      {"./sub/settings.ini", "./sub/blocks"},
      {"settings.ini", "blocks"},  // a bare name: values stay relative to the current directory
      {dir_.path() + "/sub/settings.ini", dir_.path() + "/sub/blocks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_path(std::vector<std::string>{"--config", c.path}), c.block_path) << c.path;
    // The variable is set only for this iteration, and the empty argument list lets the search
    // reach it.
    ScopedEnv env("SETTINGS_PATH", c.path);
    EXPECT_EQ(block_path({}), c.block_path) << c.path;
  }
}

// A SETTINGS_PATH that is used ends the search even when opening it fails, so the current
// directory's file is reached only when the variable is passed over.
TEST_F(SettingsSearch, EnvironmentVariable) {
  dir_.write("settings.ini", marked("/cwd"));
  ScopedCwd cwd(dir_.path());
  {
    ScopedEnv env("SETTINGS_PATH", "");  // the empty path is opened, the directory not tried
    EXPECT_EQ(block_path({}), "error: : No such file or directory");
  }
  {
    ScopedEnv env("SETTINGS_PATH", "/no\xff/settings.ini");  // not text: passed over
    EXPECT_EQ(block_path({}), "/cwd");
  }
  ScopedEnv env("SETTINGS_PATH", dir_.path() + "/absent.ini");  // never tested for existence
  EXPECT_EQ(block_path({}), "error: " + dir_.path() + "/absent.ini: No such file or directory");
}

TEST_F(SettingsSearch, CurrentDirectoryThenSystemFile) {
  const std::string cwd_path = std::filesystem::canonical(dir_.path()).string();
  dir_.write("settings.ini", marked("blocks"));
  {
    ScopedCwd cwd(dir_.path());
    EXPECT_EQ(block_path({}), cwd_path + "/blocks");  // based on the absolute directory
  }
  std::filesystem::create_directory(dir_.path() + "/empty");
  ScopedCwd cwd(dir_.path() + "/empty");
  const auto beside_exe =
      std::filesystem::canonical("/proc/self/exe").parent_path() / "settings.ini";
  if (std::filesystem::exists(beside_exe) || std::filesystem::exists("/etc/korvane/settings.ini")) {
    GTEST_SKIP() << "a settings file is installed on this machine";
  }
  EXPECT_EQ(block_path({}), "error: /etc/korvane/settings.ini: No such file or directory");
}

// Run by ProcessArgumentsAndExecutable in a copy of this program: write the BLOCK_PATH that
// the loader (load, or try_load) finds from the real process arguments.
const char* child_report() {
  // Null unless the parent process set the report variable; in a normal suite run the two child
  // tests therefore skip.
  return std::getenv("KORVANE_TEST_REPORT");
}
// The report file is the only channel back to the parent, because the child's standard output goes
// to /dev/null.
void report_block_path(const std::expected<Settings, base::Error>& s) {
  std::ofstream(child_report()) << (s ? s->block_path : "error: " + s.error().message);
}
// load() with no arguments reads the arguments of the process itself.
TEST(SettingsSearchChild, ReportBlockPath) {
  if (!child_report()) GTEST_SKIP() << "only run as a child of ProcessArgumentsAndExecutable";
  report_block_path(Settings::load());
}
TEST(SettingsSearchChild, ReportTryLoadBlockPath) {
  if (!child_report()) GTEST_SKIP() << "only run as a child of ProcessArgumentsAndExecutable";
  report_block_path(Settings::try_load());
}

// Copies this test program into bin/ next to a settings.ini and runs it from a folder that has no
// settings file. With no arguments the file beside the executable is found, and its relative
// BLOCK_PATH is based on the canonical bin folder.
TEST_F(SettingsSearch, ProcessArgumentsAndExecutable) {
  const std::string bin = dir_.path() + "/bin";
  std::filesystem::create_directories(bin);
  const std::string exe = bin + "/test_copy";
  std::filesystem::copy_file("/proc/self/exe", exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  dir_.write("bin/settings.ini", marked("blocks"));
  const std::string named = dir_.write("named.ini", marked("/named"));
  std::filesystem::create_directory(dir_.path() + "/empty");
  const std::string report = dir_.path() + "/report";

  // Forks and executes the copy with a gtest filter naming one child test, followed by any extra
  // arguments. After the fork, the child removes SETTINGS_PATH, changes to the empty folder, and
  // leaves with _exit(126) if chdir fails or _exit(127) if execv fails. The old report is removed
  // first so a stale one can't be read. The result is the report on exit 0, 'exit N' on any other
  // code, or the raw status if the child did not exit normally.
  auto run = [&](std::vector<std::string> extra, std::string child = "ReportBlockPath") {
    std::filesystem::remove(report);
    std::vector<std::string> args{exe, "--gtest_filter=SettingsSearchChild." + child};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (::chdir((dir_.path() + "/empty").c_str()) != 0) ::_exit(126);
      if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 1);
      ::unsetenv("SETTINGS_PATH");
      ::setenv("KORVANE_TEST_REPORT", report.c_str(), 1);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return std::string("no child");
    std::stringstream got;
    // The report is read before the status is checked and is ignored when the child failed.
    got << std::ifstream(report).rdbuf();
    if (!WIFEXITED(status)) return "child status " + std::to_string(status);
    return WEXITSTATUS(status) == 0 ? got.str() : "exit " + std::to_string(WEXITSTATUS(status));
  };
  // The expected value for the file beside the executable: the canonical bin folder plus the
  // relative 'blocks'.
  const std::string beside = std::filesystem::canonical(bin).string() + "/blocks";
  EXPECT_EQ(run({}), beside);
  EXPECT_EQ(run({"--config", named}), "/named");
  EXPECT_EQ(run({"--config"}), "exit 1");  // load() ends the process
  // try_load finds the same files, and gives the missing path as its error instead of the exit.
  const std::pair<std::vector<std::string>, std::string> tried[] = {
      {{}, beside},
      {{"--config", named}, "/named"},
      {{"--config"}, "error: --config flag requires a path"},
      {{"--config", named, "--config"}, "/named"},  // the first flag is the one read
      {{"x", "--config"}, "error: --config flag requires a path"},
  };
  for (const auto& [extra, expected] : tried) {
    EXPECT_EQ(run(extra, "ReportTryLoadBlockPath"), expected) << extra.size() << " arguments";
  }
}

// Only a lone '~' or a '~/' prefix takes HOME; other tilde forms are plain names. Absolute values
// stay as written. A relative value is joined to the base with one '/' unless the base is empty,
// and nothing is normalised, so './' and '..' remain. An empty value with a base gives the base
// with a trailing slash.
TEST(SettingsExpand, HomeAndBase) {
  ScopedEnv home("HOME", "/home/u");
  const struct {
    std::string value, base, expanded;
  } cases[] = {
      {"~", "/b", "/home/u"},
      {"~/data", "/b", "/home/u/data"},
      {"~/", "/b", "/home/u/"},
      {"~user/x", "/b", "/b/~user/x"},
      {"~~", "/b", "/b/~~"},
      {"/abs/x", "/b", "/abs/x"},
      {"rel", "/b", "/b/rel"},
      {"rel", "/b/", "/b/rel"},
      {"rel", "", "rel"},
      {"rel", "sub", "sub/rel"},
      {"./logs", "/opt/n", "/opt/n/./logs"},
      {"", "/b", "/b/"},
      {"", "", ""},
      {"a/../b", "/b", "/b/a/../b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Settings::expand(c.value, c.base), c.expanded) << c.value << " in " << c.base;
  }
}

// When HOME is unset or empty, '~' takes the home folder of the current user's account entry. The
// test reads that entry itself to know the expected prefix, and requires it to be absolute.
TEST(SettingsExpand, HomeFromAccountDatabaseOrNone) {
  const passwd* entry = ::getpwuid(::getuid());
  const std::string account_home = entry && entry->pw_dir ? entry->pw_dir : "";
  ASSERT_TRUE(account_home.starts_with('/')) << "no usable account entry";
  const struct {
    std::optional<std::string> home;
    std::string expanded;
  } cases[] = {
      {std::nullopt, account_home + "/x"},
      {"", account_home + "/x"},
      {"h", "/b/h/x"},         // a relative home is then joined to the base
      {"/bad\xff", "/b/~/x"},  // not text: no home, the value stays as written
  };
  for (const auto& c : cases) {
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(Settings::expand("~/x", "/b"), c.expanded) << c.home.value_or("(unset)");
  }
}

}  // namespace
