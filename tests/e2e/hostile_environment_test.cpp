// bondscout under a pseudo-terminal in a hostile local environment: signals at the prompt, and
// settings and wallet files that are FIFOs, devices, sparse, huge or hold NUL bytes. Every run
// ends by itself, says what the rules say, leaves an existing wallet as it was and stays small.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_run.hpp"
#include "tests/support/settings_file.hpp"
#include "tests/support/test_node.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::Outcome;
using e2e::ProgramRun;
using e2e::Terminal;
using test_support::NodeBehaviour;
using test_support::SettingsFile;
using test_support::TestNode;
using namespace std::chrono_literals;

const std::string kScout = KORVANE_BINARY_DIR "/src/bondscout";
const std::string kPrompt(ProgramRun::kPrompt);
const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The sanitizers' shadow memory alone passes the bound of a plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakLimitKib = 0;
#else
constexpr long kPeakLimitKib = 64 * 1024;
#endif

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A complete settings file with the given peers and WALLET_NAME line value.
void write_settings(const fs::path& path, const std::vector<std::string>& peers,
                    const std::string& wallet_name = "wallet.json") {
  std::ofstream out(path, std::ios::trunc);
  out << "[Settings]\nPUBLIC_IP = 203.0.113.7\nTESTNET_RPC_PORT = 18444\nRPC_PORT = 8444\n"
         "OUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 8\n"
         "[Paths]\nBLOCK_PATH = blocks\nTORRENT_PATH = torrents\nDB_PATH = db\n"
         "WALLET_PATH = wallet\nWALLET_NAME = "
      << wallet_name << "\nBALANCE_SHEET = sheet\n[Piggyback]\n";
  for (std::size_t i = 0; i < peers.size(); ++i) {
    out << "PIGGYBACK_" << i + 1 << " = " << peers[i] << "\n";
  }
  out << "[Postgres-Testnet]\nuser = korvane\ndbname = korvane\n";
}

NodeBehaviour answering(std::string_view payload) {
  NodeBehaviour b;
  b.payload.assign(payload.begin(), payload.end());
  return b;
}

class HostileEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(terminal_.ok());
    fs::create_directories(settings_.wallet_dir());
    // A run ended by SIGQUIT leaves no core file behind.
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
    write_settings(settings_path(), {node_.address_text()});
  }
  fs::path settings_path() const { return settings_.dir() / "settings.ini"; }

  // One run with the key typed at the prompt; the checks every run must pass.
  Outcome run(const std::vector<std::string>& env = {}) {
    ProgramRun program({.argv = {kScout, kHash}, .terminal = &terminal_, .env = env});
    EXPECT_TRUE(program.type_after_prompt("key\n"));
    return checked(program.finish());
  }
  Outcome checked(Outcome o) {
    EXPECT_FALSE(o.timed_out);
    if (kPeakLimitKib > 0) {
      EXPECT_LT(o.max_rss_kib, kPeakLimitKib);
    }
    EXPECT_TRUE(terminal_.local_flags() & ECHO);
    EXPECT_FALSE(terminal_.local_flags() & ECHONL);
    return o;
  }

  SettingsFile settings_;
  Terminal terminal_;
  TestNode node_{answering("found")};
};

TEST_F(HostileEnvironment, SignalsAtThePromptRestoreTheTerminal) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    ProgramRun program({.argv = {kScout, kHash}, .terminal = &terminal_});
    ASSERT_TRUE(program.wait_for_output(kPrompt));
    for (int i = 0; i < 10000 && (terminal_.local_flags() & ECHO); ++i) ::usleep(1000);
    ASSERT_FALSE(terminal_.local_flags() & ECHO);
    ASSERT_EQ(::kill(program.pid(), signal), 0);
    const Outcome o = checked(program.finish());
    EXPECT_EQ(o.signal, signal);
    EXPECT_EQ(o.out, kPrompt);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_FALSE(fs::exists(settings_.wallet_file()));
  EXPECT_EQ(node_.connections(), 0u);
}

// A settings file that cannot be read leaves the peer list empty, without a message.
TEST_F(HostileEnvironment, SettingsFilesThatAreNoSettingsFile) {
  const fs::path dir = settings_.dir();
  const fs::path fifo = dir / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = dir / "zero.ini";
  fs::create_symlink("/dev/zero", zero);
  const fs::path sparse = dir / "sparse.ini";
  write_settings(sparse, {node_.address_text()});
  fs::resize_file(sparse, std::uintmax_t{2} << 30);
  const fs::path huge = dir / "huge.ini";
  write_settings(huge, {node_.address_text()});
  fs::resize_file(huge, std::uintmax_t{64} << 30);
  const fs::path nul = dir / "nul_name.ini";
  write_settings(nul, {node_.address_text()}, "wallet.json\\0evil");

  for (const fs::path& path : {fifo, zero, fs::path("/dev/urandom"), sparse, huge, nul}) {
    const Outcome o = run({"SETTINGS_PATH=" + path.string()});
    EXPECT_EQ(o.out, kPrompt + "\n") << path;
    EXPECT_EQ(o.err, "failed to connect\n") << path;
    EXPECT_EQ(o.exit_status, 1) << path;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(fs::file_size(huge), std::uintmax_t{64} << 30);
  EXPECT_TRUE(fs::is_empty(settings_.wallet_dir()));
  EXPECT_EQ(node_.connections(), 0u);
}

// A wallet path that holds no wallet file fails every attempt and is left as it was.
TEST_F(HostileEnvironment, WalletFilesThatAreNoWalletFile) {
  const fs::path wallet = settings_.wallet_file();
  const struct Case {
    const char* name;
    std::function<void()> make;
    std::function<void()> check;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(wallet.c_str(), 0600), 0); },
       [&] { EXPECT_TRUE(fs::is_fifo(wallet)); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", wallet); },
       [&] { EXPECT_TRUE(fs::is_symlink(wallet)); }},
      {"link to /dev/urandom", [&] { fs::create_symlink("/dev/urandom", wallet); },
       [&] { EXPECT_TRUE(fs::is_symlink(wallet)); }},
      {"sparse 2 GB",
       [&] {
         std::ofstream(wallet) << "{";
         fs::resize_file(wallet, std::uintmax_t{2} << 30);
       },
       [&] { EXPECT_EQ(fs::file_size(wallet), std::uintmax_t{2} << 30); }},
      {"sparse 64 GB",
       [&] {
         std::ofstream(wallet) << "{";
         fs::resize_file(wallet, std::uintmax_t{64} << 30);
       },
       [&] { EXPECT_EQ(fs::file_size(wallet), std::uintmax_t{64} << 30); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const Outcome o = run();
    EXPECT_EQ(o.out, kPrompt + "\n");
    EXPECT_EQ(o.err, "failed to connect\n");
    EXPECT_EQ(o.exit_status, 1);
    c.check();
    fs::remove(wallet);
  }
  EXPECT_EQ(node_.connections(), 0u);
}

// Text after a NUL byte is still part of the wallet file, which is then no wallet.
TEST_F(HostileEnvironment, WalletFileWithANulByte) {
  const Outcome made = run();
  ASSERT_EQ(made.out, kPrompt + "\nfound\n");
  const fs::path wallet = settings_.wallet_file();
  const std::string valid = read_bytes(wallet);
  struct stat info {};
  ASSERT_EQ(::stat(wallet.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);  // the owner's alone

  for (const std::string& tail : {std::string(1, '\0') + "junk", std::string(1, '\0')}) {
    std::ofstream(wallet, std::ios::binary | std::ios::trunc) << valid << tail;
    const Outcome o = run();
    EXPECT_EQ(o.out, kPrompt + "\n");
    EXPECT_EQ(o.err, "failed to connect\n");
    EXPECT_EQ(o.exit_status, 1);
    EXPECT_EQ(read_bytes(wallet), valid + tail);  // byte-identical
  }
  EXPECT_EQ(node_.connections(), 1u);  // the first run only
}

// A NUL byte in WALLET_NAME fails the settings: no wallet is made under a cut name.
TEST_F(HostileEnvironment, NulByteInTheWalletName) {
  std::ofstream(settings_.wallet_file()) << "keep me";
  write_settings(settings_path(), {node_.address_text()}, "wallet.json\\0evil");
  const Outcome o = run();
  EXPECT_EQ(o.out, kPrompt + "\n");
  EXPECT_EQ(o.err, "failed to connect\n");
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_EQ(read_bytes(settings_.wallet_file()), "keep me");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(settings_.wallet_dir()), {}),
            std::vector<fs::path>{settings_.wallet_file()});
  EXPECT_EQ(node_.connections(), 0u);
}

}  // namespace
