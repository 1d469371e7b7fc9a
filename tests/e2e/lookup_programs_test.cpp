// bondscout and bondtrace as built, run under a pseudo-terminal against test nodes on [::1].
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "tests/e2e/program_run.hpp"
#include "tests/support/settings_file.hpp"
#include "tests/support/test_node.hpp"

namespace {

using e2e::Outcome;
using e2e::ProgramRun;
using e2e::RunOptions;
using e2e::Terminal;
using test_support::NodeBehaviour;
using test_support::SettingsFile;
using test_support::TestNode;
using namespace std::chrono_literals;

// Absolute paths of the two built programs, formed from the build directory macro given at compile
// time; every run execs one of these paths directly.
const std::string kScout = KORVANE_BINARY_DIR "/src/bondscout";
const std::string kTrace = KORVANE_BINARY_DIR "/src/bondtrace";
const std::string kPrompt(ProgramRun::kPrompt);
// The exact retry text bondscout prints after a key that is empty once trimmed, blank line
// included, because the tests compare whole outputs against it.
const std::string kRetry = "Wallet key cannot be empty. Please try again.\n\n";
const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Forty hex digits and a suffix; CommandCodeAndOneTagPerRun decodes just the first 40 digits,
// giving the 20 address bytes the frame must carry.
const std::string kShortAddress = "0123456789abcdef0123456789abcdef01234567.qxtv";

// The bootstrap peers of the settings file, in this order.
void set_peers(const SettingsFile& settings, const std::vector<std::string>& peers) {
  // Reads the whole file into memory, edits the text, then truncates and rewrites the file. For
  // example, peers {"a", "b"} turn the header into "[Piggyback]\nPIGGYBACK_1 = a\nPIGGYBACK_2 =
  // b\n".
  const auto path = settings.dir() / "settings.ini";
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  std::string ini = text.str();
  std::string entries = "[Piggyback]\n";
  for (std::size_t i = 0; i < peers.size(); ++i) {
    entries += "PIGGYBACK_" + std::to_string(i + 1) + " = " + peers[i] + "\n";
  }
  // Only the header line itself is replaced, so the new entries land directly under it, ahead of
  // whatever text followed the header.
  const auto at = ini.find("[Piggyback]\n");
  // A fatal assertion in a void helper returns from set_peers only, not from the calling test; the
  // file is then left unwritten.
  ASSERT_NE(at, std::string::npos);
  ini.replace(at, std::string("[Piggyback]\n").size(), entries);
  std::ofstream(path, std::ios::trunc) << ini;
}

// A port on [::1] where nothing listens, so connections to it are refused: a socket bound to it,
// without listening, holds it for the whole test program. Were it let go, a test node of another
// test running beside this one could take the port and be reached.
std::string refusing_peer() {
  // Static, so the socket is made on the first call only and is never closed; every later call
  // reports the same port.
  static const int holder = [] {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The zeroed address carries port 0, so the kernel picks a free port, and getsockname below
    // reads back which one it chose.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }();
  sockaddr_in6 address{};
  socklen_t size = sizeof address;
  EXPECT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
  return "[::1]:" + std::to_string(ntohs(address.sin6_port));
}

// A behaviour that differs from a default NodeBehaviour only in the bytes the node answers with.
NodeBehaviour answering(std::string_view payload) {
  NodeBehaviour b;
  b.payload.assign(payload.begin(), payload.end());
  return b;
}

// One node per payload, in the same order. Holding each node through unique_ptr means growing the
// vector never moves the nodes themselves.
std::vector<std::unique_ptr<TestNode>> nodes_with(const std::vector<std::string>& payloads) {
  std::vector<std::unique_ptr<TestNode>> nodes;
  for (const auto& p : payloads) nodes.push_back(std::make_unique<TestNode>(answering(p)));
  return nodes;
}

// Keeps the nodes' order, so with set_peers the first node becomes PIGGYBACK_1 and is asked first.
std::vector<std::string> addresses(const std::vector<std::unique_ptr<TestNode>>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n->address_text());
  return out;
}

// A whole run: the key typed once the prompt is there, then everything until the process ends.
Outcome lookup(const std::string& program, const std::string& argument, const std::string& typed,
               Terminal& terminal) {
  ProgramRun run({.argv = {program, argument}, .terminal = &terminal});
  // EXPECT rather than ASSERT, so finish() still runs and reaps the process even when the prompt
  // never appeared.
  EXPECT_TRUE(run.type_after_prompt(typed));
  return run.finish();
}

class LookupPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test types through the pseudo-terminal, so a test stops here when no terminal could be
    // opened.
    ASSERT_TRUE(terminal_.ok());
    std::filesystem::create_directories(settings_.wallet_dir());  // never made by the programs
  }
  SettingsFile settings_;
  Terminal terminal_;
};

TEST_F(LookupPrograms, UsageForAWrongArgumentCount) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string usage;
  } cases[] = {
      {kScout, {}, "Usage: ./bondscout <contract_hash>\n"},
      {kScout, {kHash, kHash}, "Usage: ./bondscout <contract_hash>\n"},
      {kTrace, {}, "Usage: ./bondtrace <wallet_address>\n"},
      {kTrace, {kShortAddress, "x"}, "Usage: ./bondtrace <wallet_address>\n"},
  };
  for (const auto& c : cases) {
    // argv holds only the program path at first; each case's arguments are appended after it.
    RunOptions options{.argv = {c.program}, .terminal = &terminal_};
    options.argv.insert(options.argv.end(), c.arguments.begin(), c.arguments.end());
    ProgramRun run(options);
    const Outcome o = run.finish();
    EXPECT_EQ(o.out, c.usage) << c.program << " " << c.arguments.size();  // no prompt
    EXPECT_EQ(o.err, "");
    // Status 2 with no prompt and no wallet file shows the argument count is checked before the
    // key is asked for.
    EXPECT_EQ(o.exit_status, 2);
    EXPECT_FALSE(std::filesystem::exists(settings_.wallet_file()));
  }
}

TEST_F(LookupPrograms, AnswerAfterAnEmptyKey) {
  TestNode node(answering("{\"contract\": \"lease\"}"));
  set_peers(settings_, {node.address_text()});
  ProgramRun run({.argv = {kScout, kHash}, .terminal = &terminal_});
  ASSERT_TRUE(run.type_after_prompt(" \t\n"));
  ASSERT_TRUE(run.wait_for_output(kRetry));
  // Output accumulates across the run, so prompt number 2 waits for the prompt's second
  // occurrence, the one after kRetry.
  ASSERT_TRUE(run.type_after_prompt("hunter two\n", 2));
  const Outcome o = run.finish();

  EXPECT_EQ(o.out, kPrompt + "\n" + kRetry + kPrompt + "\n{\"contract\": \"lease\"}\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.exit_status, 0);
  // Only the line ends are echoed; the key never shows on the terminal.
  EXPECT_EQ(run.terminal_output().find("hunter"), std::string::npos) << run.terminal_output();
  EXPECT_NE(run.terminal_output().find('\n'), std::string::npos);
  // Once the run ends, ECHO is on again and ECHONL is off, the same state as before the prompt.
  EXPECT_TRUE(terminal_.local_flags() & ECHO);
  EXPECT_FALSE(terminal_.local_flags() & ECHONL);
  EXPECT_TRUE(std::filesystem::is_regular_file(settings_.wallet_file()));
  ASSERT_TRUE(node.wait_finished(1, 5s));
  // The node logged exactly one finished exchange, and the client signature in it checked out.
  EXPECT_TRUE(node.received()[0].client_signature_valid);
}

TEST_F(LookupPrograms, KeyIsTrimmedAndCarriageReturnDropped) {
  TestNode node(answering("found"));
  set_peers(settings_, {node.address_text()});
  const std::string answered = kPrompt + "\nfound\n";
  ASSERT_EQ(lookup(kScout, kHash, "key one\n", terminal_).out, answered);  // creates the wallet

  // Clears ICRNL, so a typed "\r" reaches the program as "\r" instead of being turned into "\n".
  // Without this the carriage-return cases below would only test line ends.
  terminal_.keep_carriage_returns();
  // The same key unlocks the wallet: no "Decryption Failed".
  for (const std::string typed : {" \tkey one \r\n", "key one\r\n", "\xe3\x80\x80key one\n"}) {
    const Outcome o = lookup(kScout, kHash, typed, terminal_);
    EXPECT_EQ(o.out, answered) << typed;
    EXPECT_EQ(o.exit_status, 0);
  }
  EXPECT_EQ(lookup(kScout, kHash, "key  one\n", terminal_).out,
            kPrompt + "\nDecryption Failed\n");  // blanks inside belong to the key
}

TEST_F(LookupPrograms, EchoIsOffBeforeEachPromptIsShown) {
  TestNode node(answering("found"));
  set_peers(settings_, {node.address_text()});
  ProgramRun run({.argv = {kScout, kHash}, .terminal = &terminal_});
  for (int prompt : {1, 2}) {
    ASSERT_TRUE(run.wait_for_output(kPrompt, prompt));
    // Checked at once: a key typed as soon as the prompt shows is never echoed.
    EXPECT_FALSE(terminal_.local_flags() & ECHO) << prompt;
    EXPECT_TRUE(terminal_.local_flags() & ECHONL) << prompt;
    // The first prompt gets an empty line, which causes the retry and the second prompt; the
    // second prompt gets the real key.
    ASSERT_TRUE(run.type_after_prompt(prompt == 1 ? "\n" : "key\n", prompt));
  }
  const Outcome o = run.finish();
  EXPECT_EQ(o.out, kPrompt + "\n" + kRetry + kPrompt + "\nfound\n");
  EXPECT_EQ(o.exit_status, 0);
  EXPECT_TRUE(terminal_.local_flags() & ECHO);
}

TEST_F(LookupPrograms, EndOfInputOnThePromptIsFatal) {
  // In canonical mode "\x04" ends the read. Alone it gives a zero-length read, which is end of
  // file. In "half\x04\x04" the first one hands over "half" without a line end and the second then
  // gives end of file.
  for (const std::string typed : {"\x04", "half\x04\x04"}) {
    // Each pass relies on the previous aborted run having put echo back.
    ASSERT_TRUE(terminal_.local_flags() & ECHO);
    const Outcome o = lookup(kScout, kHash, typed, terminal_);
    EXPECT_EQ(o.out, kPrompt);
    EXPECT_EQ(o.err, "Failed to read hidden input: unexpected end of file\n") << typed;
    EXPECT_EQ(o.signal, SIGABRT);
    EXPECT_TRUE(terminal_.local_flags() & ECHO);  // put back before the check fired
    EXPECT_FALSE(terminal_.local_flags() & ECHONL);
  }
  // Neither aborted run created a wallet.
  EXPECT_FALSE(std::filesystem::exists(settings_.wallet_file()));
}

TEST_F(LookupPrograms, NoControllingTerminal) {
  // With no terminal the child gets a new session with no controlling terminal, and its standard
  // input is /dev/null.
  ProgramRun run({.argv = {kScout, kHash}});
  const Outcome o = run.finish();
  EXPECT_EQ(o.out, kPrompt);  // written and flushed, though no terminal could be opened
  // rfind at position 0 equal to 0 means err begins with this prefix; the system error text after
  // it is not pinned.
  EXPECT_EQ(o.err.rfind("Failed to read hidden input: ", 0), 0u) << o.err;
  EXPECT_EQ(o.signal, SIGABRT);
}

TEST_F(LookupPrograms, EmptyPeerListMakesNoWallet) {
  // settings_ is used as made, without set_peers. The key is asked for first, and only then does
  // connecting fail.
  const Outcome o = lookup(kTrace, kShortAddress, "key\n", terminal_);
  EXPECT_EQ(o.out, kPrompt + "\n");
  EXPECT_EQ(o.err, "failed to connect\n");
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(settings_.wallet_file()));
}

TEST_F(LookupPrograms, MissingWalletDirectoryFailsEveryPeer) {
  // Removes the empty directory made in SetUp, leaving the wallet with nowhere to go.
  std::filesystem::remove(settings_.wallet_dir());
  auto nodes = nodes_with({"one", "two"});
  set_peers(settings_, addresses(nodes));
  const Outcome o = lookup(kScout, kHash, "key\n", terminal_);
  EXPECT_EQ(o.out, kPrompt + "\n");
  EXPECT_EQ(o.err, "failed to connect\n");
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_FALSE(std::filesystem::exists(settings_.wallet_dir()));
  // Neither node was contacted, so the wallet failure stops each attempt before it connects.
  for (const auto& n : nodes) EXPECT_EQ(n->connections(), 0u);
}

TEST_F(LookupPrograms, FirstAnswerEndsTheRun) {
  auto nodes = nodes_with({"second", "third"});
  // The refused port comes first. The first node answers, so the run ends before the second node
  // is reached.
  set_peers(settings_, {refusing_peer(), nodes[0]->address_text(), nodes[1]->address_text()});
  const Outcome o = lookup(kScout, kHash, "key\n", terminal_);
  EXPECT_EQ(o.out, kPrompt + "\nsecond\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.exit_status, 0);
  EXPECT_EQ(nodes[0]->connections(), 1u);
  EXPECT_EQ(nodes[1]->connections(), 0u);
}

TEST_F(LookupPrograms, WrongKeyFailsEveryPeer) {
  auto nodes = nodes_with({"one", "two", "three"});
  set_peers(settings_, addresses(nodes));
  ASSERT_EQ(lookup(kScout, kHash, "right\n", terminal_).exit_status, 0);  // creates the wallet
  // The wallet's write time is recorded here so the later check can prove the wrong key did not
  // rewrite it.
  const auto wallet = std::filesystem::last_write_time(settings_.wallet_file());

  const Outcome o = lookup(kScout, kHash, "wrong\n", terminal_);
  // The decryption failure is retried once per peer: three peers give three lines, and then the
  // overall failure.
  EXPECT_EQ(o.out, kPrompt + "\nDecryption Failed\nDecryption Failed\nDecryption Failed\n");
  EXPECT_EQ(o.err, "failed to connect\n");
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_EQ(nodes[0]->connections(), 1u);  // only the first run; the wallet comes first
  EXPECT_EQ(nodes[1]->connections() + nodes[2]->connections(), 0u);
  EXPECT_EQ(std::filesystem::last_write_time(settings_.wallet_file()), wallet);  // not replaced
}

// Each case sets fresh peers. Every node must be connected exactly once, even when an earlier node
// gave an empty answer.
TEST_F(LookupPrograms, PrintingRule) {
  struct Case {
    std::vector<std::string> payloads;  // one peer each
    std::string printed;
    int status;
  } cases[] = {
      {{" 42 \n"}, "42\n", 0},
      {{"\x20\x0a"}, "200a\n", 0},
      {{std::string(1, '\0')}, std::string(1, '\0') + "\n", 0},
      {{"a\xff\xfez"}, "a\xef\xbf\xbd\xef\xbf\xbdz\n", 0},
      {{"", "", ""}, "", 1},  // an empty payload is no answer
      {{"", "last"}, "last\n", 0},
  };
  for (const auto& c : cases) {
    auto nodes = nodes_with(c.payloads);
    set_peers(settings_, addresses(nodes));
    const Outcome o = lookup(kScout, kHash, "key\n", terminal_);
    EXPECT_EQ(o.out, kPrompt + "\n" + c.printed) << c.printed;
    EXPECT_EQ(o.err, c.status == 0 ? "" : "failed to connect\n");
    EXPECT_EQ(o.exit_status, c.status);
    for (const auto& n : nodes) EXPECT_EQ(n->connections(), 1u);
    set_peers(settings_, {});
  }
}

// A malformed argument is only refused after the handshake with a peer. Both peers are tried, and
// neither receives a frame.
TEST_F(LookupPrograms, InvalidArgumentFailsAfterEachHandshake) {
  struct Case {
    std::string program, argument;
  } cases[] = {
      {kScout, "not a hash"},
      {kScout, kHash.substr(1)},
      {kScout, " " + kHash},  // passed on exactly, not trimmed
      {kTrace, "nowhere.qxtv"},
      {kTrace, "abcdefghijklmnopqrst.qxtv"},  // a vanity address is refused
  };
  for (const auto& c : cases) {
    auto nodes = nodes_with({"one", "two"});
    set_peers(settings_, addresses(nodes));
    const Outcome o = lookup(c.program, c.argument, "key\n", terminal_);
    EXPECT_EQ(o.out, kPrompt + "\n") << c.argument;
    EXPECT_EQ(o.err, "failed to connect\n");
    EXPECT_EQ(o.exit_status, 1);
    for (const auto& n : nodes) {
      ASSERT_TRUE(n->wait_finished(1, 5s));
      const auto got = n->received()[0];
      // The handshake request size is pinned exactly, and the signature in it must verify.
      EXPECT_EQ(got.handshake_request.size(), 1588u);
      EXPECT_TRUE(got.client_signature_valid);
      EXPECT_TRUE(got.frame.empty());
    }
  }
}

TEST_F(LookupPrograms, LoneConfigArgument) {
  for (const auto& program : {kScout, kTrace}) {
    // A lone "--config" is rejected only after the key prompt, so flag parsing comes after the key
    // is read.
    const Outcome o = lookup(program, "--config", "key\n", terminal_);
    EXPECT_EQ(o.out, kPrompt + "\n");
    EXPECT_EQ(o.err, "Error: --config flag requires a path\n");
    EXPECT_EQ(o.exit_status, 1);
  }
}

TEST_F(LookupPrograms, StandardInputClosed) {
  TestNode node(answering("found"));
  set_peers(settings_, {node.address_text()});
  // With fd 0 closed, the key is still read: typing goes to the controlling terminal through the
  // master side, not through standard input.
  ProgramRun run({.argv = {kScout, kHash}, .terminal = &terminal_, .close_stdin = true});
  ASSERT_TRUE(run.type_after_prompt("key\n"));
  const Outcome o = run.finish();
  EXPECT_EQ(o.out, kPrompt + "\nfound\n");
  EXPECT_EQ(o.exit_status, 0);
}

TEST_F(LookupPrograms, AnswerToAClosedPipe) {
  TestNode node(answering("found"));
  set_peers(settings_, {node.address_text()});
  ProgramRun run({.argv = {kScout, kHash}, .terminal = &terminal_});
  // Waits for the prompt first so it has been read before the reader closes; only the answer's
  // write then meets the closed pipe.
  ASSERT_TRUE(run.wait_for_output(kPrompt));
  run.close_output_reader();
  ASSERT_TRUE(run.type_after_prompt("key\n"));
  const Outcome o = run.finish();
  EXPECT_EQ(o.signal, 0);  // SIGPIPE is ignored
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_EQ(o.err, "Failed to write the answer: Broken pipe\n");
  // The answer was fetched from the node before the write to the closed pipe failed.
  EXPECT_EQ(node.connections(), 1u);
}

TEST_F(LookupPrograms, CommandCodeAndOneTagPerRun) {
  const auto hash = *base::hex::decode(kHash);
  auto address = *base::hex::decode(kShortAddress.substr(0, 40));
  // The trace payload is the 20 decoded address bytes followed by two fixed bytes.
  address.insert(address.end(), {0x2e, 0x02});
  struct Case {
    std::string program, argument;
    std::uint8_t code;
    base::Bytes payload;
  } cases[] = {
      {kScout, kHash, 33, hash},
      {kScout, "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", 33, hash},
      {kTrace, kShortAddress, 37, address},
  };
  for (const auto& c : cases) {
    auto nodes = nodes_with({"", "", ""});  // nobody answers, so every peer is asked
    set_peers(settings_, addresses(nodes));
    // Every answer is empty, so the run fails with status 1 after asking all three peers.
    EXPECT_EQ(lookup(c.program, c.argument, "key\n", terminal_).exit_status, 1);
    std::vector<base::Bytes> frames;
    for (const auto& n : nodes) {
      ASSERT_TRUE(n->wait_finished(1, 5s));
      frames.push_back(n->received()[0].frame);
    }
    for (const auto& frame : frames) {
      // Four header bytes and then the payload: 4 + 32 = 36 bytes for a hash, and 4 + 22 = 26
      // bytes for an address.
      ASSERT_EQ(frame.size(), 4 + c.payload.size()) << c.argument;
      EXPECT_EQ(frame[0], c.code);
      // Bytes 1 to 3 match the first peer's frame, so one tag is used for the whole run; byte 3
      // must also be zero.
      EXPECT_TRUE(std::equal(frame.begin() + 1, frame.begin() + 4, frames[0].begin() + 1));
      EXPECT_EQ(frame[3], 0);
      EXPECT_TRUE(std::equal(frame.begin() + 4, frame.end(), c.payload.begin()));
    }
  }
}

TEST_F(LookupPrograms, WorkerCountFromTheEnvironment) {
  struct Case {
    std::string value;
    bool builds;
  } cases[] = {{"1", true}, {"3", true}, {"0", false}, {"-2", false}, {"two", false}, {"", false}};
  for (const auto& c : cases) {
    // No terminal and no argument. The variable replaces any inherited variable of the same name.
    ProgramRun run({.argv = {kTrace}, .env = {"KORVANE_WORKER_THREADS=" + c.value}});
    const Outcome o = run.finish();
    if (c.builds) {
      // A valid worker count lets the runtime build, and then the missing argument gives the usage
      // text with status 2.
      EXPECT_EQ(o.exit_status, 2) << c.value;
      EXPECT_EQ(o.out, "Usage: ./bondtrace <wallet_address>\n");
    } else {
      // An invalid count, empty included, aborts before any usage text is written, so the runtime
      // is built before the arguments are checked.
      EXPECT_EQ(o.signal, SIGABRT) << c.value;
      EXPECT_EQ(o.err.rfind("Failed building the Runtime: ", 0), 0u) << o.err;
      EXPECT_EQ(o.out, "");
    }
  }
}

}  // namespace
