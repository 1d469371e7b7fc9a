// bondscout against hostile peers on [::1]: every misbehaviour of the test node in turn, nodes
// that answer with random bytes, a node that announces the largest payload and then stalls,
// peers that stall the connect or the handshake, entries that name the local machine, and
// answers that carry terminal controls.
// Each run must end by itself, in bounded time and memory, with the next peer's answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "standalone_tools/connections/exchange.hpp"
#include "standalone_tools/connections/handshake.hpp"
#include "tests/e2e/program_run.hpp"
#include "tests/fuzz/seeds/samples.hpp"
#include "tests/support/silent_listener.hpp"
#include "tests/support/test_node.hpp"

namespace {

using e2e::Outcome;
using e2e::ProgramRun;
using e2e::RunOptions;
using e2e::Terminal;
using test_support::NodeBehaviour;
using test_support::TestNode;
using namespace std::chrono_literals;

const std::string kScout = KORVANE_BINARY_DIR "/src/bondscout";
const std::string kHash = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
const std::string kAnswer = "answer of the next peer";
constexpr std::uint32_t kLargest = standalone_tools::connections::protocol::MAX_REPLY_PAYLOAD;

// A peer on [::1] that takes one connection, reads the client's handshake request, writes its
// scripted bytes, ends its side and waits for the client's end. Every wait is bounded.
class RawNode {
 public:
  explicit RawNode(base::Bytes script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "raw node listener";
      return;
    }
    port_ = ntohs(address.sin6_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawNode() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  RawNode(const RawNode&) = delete;
  RawNode& operator=(const RawNode&) = delete;

  std::string address_text() const { return "[::1]:" + std::to_string(port_); }
  bool served() const { return served_; }

 private:
  // Reads what arrives until `want` bytes, the end, or a quiet second.
  static void read_some(int fd, std::size_t want) {
    std::uint8_t buffer[4096];
    for (std::size_t got = 0; got < want;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
  }

  void serve() {
    while (!stop_ && !served_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      read_some(fd, standalone_tools::connections::protocol::handshake_request::SIZE);
      for (std::size_t at = 0; at < script_.size();) {
        const ssize_t n = ::send(fd, script_.data() + at, script_.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      read_some(fd, SIZE_MAX);
      ::close(fd);
      served_ = true;
    }
  }

  base::Bytes script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_ = false, served_ = false;
  std::thread thread_;
};

// A settings file of its own with the given peers, and the wallet folder it names.
class HostileRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(terminal_.ok());
    dir_ =
        std::filesystem::temp_directory_path() / ("korvane_hostile_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    // The wallet store never makes the wallet's folder.
    std::filesystem::create_directories(dir_ / "wallet" / "testnet");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  Outcome run_with_peers(const std::vector<std::string>& peers, RunOptions options = {}) {
    options.argv = {kScout, kHash};
    options.terminal = &terminal_;
    options.env.push_back("SETTINGS_PATH=" + write_settings(peers).string());
    ProgramRun run(options);
    EXPECT_TRUE(run.type_after_prompt("hostile key\n"));
    return run.finish();
  }

  // Standard output on the terminal: what the terminal showed.
  std::string run_on_terminal(const std::vector<std::string>& peers) {
    ProgramRun run({.argv = {kScout, kHash},
                    .terminal = &terminal_,
                    .env = {"SETTINGS_PATH=" + write_settings(peers).string()},
                    .output_to_terminal = true});
    EXPECT_TRUE(run.type_after_prompt("hostile key\n"));
    const Outcome o = run.finish();
    EXPECT_EQ(o.exit_status, 0) << o.err;
    return run.terminal_output();
  }

  std::filesystem::path write_settings(const std::vector<std::string>& peers) {
    const auto settings = dir_ / "settings.ini";
    std::ofstream out(settings, std::ios::trunc);
    out << "[Settings]\nPUBLIC_IP = 203.0.113.44\nRPC_PORT = 8444\nTESTNET_RPC_PORT = 18444\n"
           "OUTGOING_CONNECTIONS = 8\nINCOMING_CONNECTIONS = 8\n[Paths]\nBLOCK_PATH = b\n"
           "TORRENT_PATH = t\nDB_PATH = d\nWALLET_PATH = wallet\nWALLET_NAME = w.json\n"
           "BALANCE_SHEET = s\n[Postgres-Testnet]\nuser = u\ndbname = d\n[Piggyback]\n";
    for (std::size_t i = 0; i < peers.size(); ++i) {
      out << "PIGGYBACK_" << i << " = " << peers[i] << "\n";
    }
    out.close();
    return settings;
  }

  // The hostile peers come first; the well-behaved one after them must give the answer.
  void expect_next_peer_answers(const Outcome& o) {
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.signal, 0) << o.err;
    EXPECT_EQ(o.exit_status, 0) << o.err;
    EXPECT_EQ(o.out, std::string(ProgramRun::kPrompt) + "\n" + kAnswer + "\n");
    EXPECT_EQ(o.err.find("failed to connect"), std::string::npos) << o.err;
  }

  // Announces the largest payload, sends 16 bytes of it and then nothing.
  static NodeBehaviour largest_announced_then_silent() {
    NodeBehaviour b;
    b.announced_length = kLargest;
    b.payload = base::Bytes(16, 'p');
    b.rpc_cut = 8 + 16;
    b.stall_after_rpc_cut = true;
    return b;
  }

  static NodeBehaviour answering() {
    NodeBehaviour b;
    b.payload.assign(kAnswer.begin(), kAnswer.end());
    return b;
  }

  std::filesystem::path dir_;
  Terminal terminal_;
};

TEST_F(HostileRuns, EveryMisbehaviourMovesOnToTheNextPeer) {
  struct Case {
    const char* name;
    NodeBehaviour behaviour;
  };
  auto with = [](auto change) {
    NodeBehaviour b;
    b.payload = {'x'};
    change(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"closes at once", with([](auto& b) { b.close_at_once = true; })},
      {"resets at once", with([](auto& b) { b.reset_at_once = true; })},
      {"connection-manager refusal", with([](auto& b) {
         b.refusal =
             std::string(standalone_tools::connections::protocol::CONNECTION_MANAGER_REFUSAL);
       })},
      {"error refusal", with([](auto& b) { b.refusal = "error: not now"; })},
      {"unknown network byte", with([](auto& b) { b.network_byte = 9; })},
      {"wrong greeting", with([](auto& b) { b.wrong_greeting = true; })},
      {"bad signature", with([](auto& b) { b.bad_signature = true; })},
      {"reply cut short", with([](auto& b) { b.reply_cut = 700; })},
      {"reply one byte short", with([](auto& b) { b.reply_cut = 1565; })},
      {"reply cut, then silence", with([](auto& b) {
         b.reply_cut = 10;
         b.stall_after_cut = true;
       })},
      {"RPC header cut", with([](auto& b) { b.rpc_cut = 3; })},
      {"RPC length cut", with([](auto& b) { b.rpc_cut = 6; })},
      {"length over the cap", with([](auto& b) { b.announced_length = kLargest + 1; })},
      {"length over the payload", with([](auto& b) { b.announced_length = 1000; })},
      {"RPC reply cut, then silence", with([](auto& b) {
         b.announced_length = 100;
         b.rpc_cut = 20;
         b.stall_after_rpc_cut = true;
       })},
      {"empty payload", with([](auto& b) { b.payload.clear(); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestNode hostile(c.behaviour);
    TestNode next(answering());
    expect_next_peer_answers(run_with_peers({hostile.address_text(), next.address_text()}));
    EXPECT_EQ(hostile.connections(), 1u);
  }
}

TEST_F(HostileRuns, RandomRepliesMoveOnToTheNextPeer) {
  constexpr int kNodes = 6;
  std::mt19937 random(20261216);
  auto random_bytes = [&](std::size_t count) {
    base::Bytes out(count);
    for (auto& b : out) b = static_cast<std::uint8_t>(random());
    return out;
  };
  const base::Bytes signed_reply = fuzz::samples::node_reply(fuzz::samples::identity(9));

  // Random handshake replies of any length up to a little over the real one.
  std::vector<base::Bytes> handshakes;
  for (int i = 0; i < kNodes; ++i) handshakes.push_back(random_bytes(random() % 1700));
  // A valid handshake reply, then a random RPC reply that never holds its announced payload.
  std::vector<base::Bytes> exchanges;
  for (int i = 0; i < kNodes; ++i) {
    base::Bytes script = signed_reply;
    const base::Bytes header = random_bytes(4);
    const base::Bytes payload = random_bytes(random() % 300);
    const std::uint32_t announced =
        i % 2 == 0 ? kLargest + 1 + random() % 1000
                   : static_cast<std::uint32_t>(payload.size()) + 1 + random() % 1000;
    script.insert(script.end(), header.begin(), header.end());
    for (int shift = 0; shift < 32; shift += 8) {
      script.push_back(static_cast<std::uint8_t>(announced >> shift));
    }
    script.insert(script.end(), payload.begin(), payload.end());
    exchanges.push_back(std::move(script));
  }

  for (const auto* scripts : {&handshakes, &exchanges}) {
    std::vector<std::unique_ptr<RawNode>> hostile;
    std::vector<std::string> peers;
    for (const auto& script : *scripts) {
      hostile.push_back(std::make_unique<RawNode>(script));
      peers.push_back(hostile.back()->address_text());
    }
    TestNode next(answering());
    peers.push_back(next.address_text());
    expect_next_peer_answers(run_with_peers(peers));
    for (const auto& node : hostile) EXPECT_TRUE(node->served());
  }
}

TEST_F(HostileRuns, LargestAnnouncedPayloadThenSilenceStaysBounded) {
  // The resident memory of an ordinary lookup, in the same build, with the wallet in place.
  TestNode plain(answering());
  ASSERT_EQ(run_with_peers({plain.address_text()}).exit_status, 0);
  const Outcome baseline = run_with_peers({plain.address_text()});
  ASSERT_EQ(baseline.exit_status, 0) << baseline.err;

  TestNode hostile(largest_announced_then_silent());
  TestNode next(answering());
  const Outcome o = run_with_peers({hostile.address_text(), next.address_text()});
  expect_next_peer_answers(o);

  // An announcement commits nothing: memory follows the bytes that arrived.
  constexpr long kMarginKiB = 16L << 10;
  RecordProperty("baseline_rss_kib", static_cast<int>(baseline.max_rss_kib));
  RecordProperty("max_rss_kib", static_cast<int>(o.max_rss_kib));
  EXPECT_GT(baseline.max_rss_kib, 0);
  EXPECT_LT(o.max_rss_kib, baseline.max_rss_kib + kMarginKiB);
}

// The same bound on the address space: under a limit (RLIMIT_AS) of the baseline + 16 MiB after an
// announcement of the largest payload followed by silence, and of the baseline + 1.5 n + 16 MiB for
// a full reply of n bytes, a client that reserved the announced length up front could not run.
TEST_F(HostileRuns, AddressSpaceStaysBoundedUnderALimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address checks map their shadow memory, far beyond any such limit";
#endif
  // One malloc arena and small thread stacks, in every run alike, so that the address space
  // follows what the client allocates rather than how many threads happened to touch the heap.
  const auto limited = [](rlim_t address_space) {
    return RunOptions{.env = {"MALLOC_ARENA_MAX=1"},
                      .address_space_limit = address_space,
                      .stack_limit = 1 << 20};
  };
  constexpr rlim_t kMiB = 1 << 20;

  // The baseline: an ordinary lookup whose answer arrives slowly, so that the samples of its
  // address space are taken with every thread started and the wallet unlocked.
  NodeBehaviour slow = answering();
  slow.payload_piece = 8;
  slow.payload_piece_delay = 300ms;
  TestNode plain(slow);
  ASSERT_EQ(run_with_peers({plain.address_text()}, limited(0)).exit_status, 0);
  const Outcome baseline = run_with_peers({plain.address_text()}, limited(0));
  ASSERT_EQ(baseline.exit_status, 0) << baseline.err;
  ASSERT_GT(baseline.peak_vm_kib, 0);
  const rlim_t base = static_cast<rlim_t>(baseline.peak_vm_kib) * 1024;
  RecordProperty("baseline_vm_kib", static_cast<int>(baseline.peak_vm_kib));

  // The baseline itself runs under its own limit.
  const Outcome again = run_with_peers({plain.address_text()}, limited(base + 16 * kMiB));
  EXPECT_EQ(again.exit_status, 0) << again.err;

  TestNode hostile(largest_announced_then_silent());
  TestNode next(answering());
  expect_next_peer_answers(
      run_with_peers({hostile.address_text(), next.address_text()}, limited(base + 16 * kMiB)));

  // A quarter of the largest payload: large beside the margin, and quick to pass through.
  constexpr std::size_t n = kLargest / 4;
  NodeBehaviour full;
  full.payload = base::Bytes(n, 'p');
  TestNode whole(full);
  const Outcome o = run_with_peers({whole.address_text()}, limited(base + n + n / 2 + 16 * kMiB));
  EXPECT_EQ(o.signal, 0) << o.err;
  EXPECT_EQ(o.exit_status, 0) << o.err;
  const std::string prompt = std::string(ProgramRun::kPrompt) + "\n";
  ASSERT_EQ(o.out.size(), prompt.size() + n + 1);
  EXPECT_EQ(o.out.find_first_not_of('p', prompt.size()), o.out.size() - 1);
}

// Peers that hold the client without ever failing: each costs one limit of 10 s, then the next
// peer answers.
TEST_F(HostileRuns, StallingPeersEndAtTheirLimit) {
  struct Case {
    const char* name;
    bool silent_listener;
    NodeBehaviour behaviour;
  };
  NodeBehaviour trickle;  // would take over five minutes, each byte well within 10 s
  trickle.payload = {'x'};
  trickle.reply_piece = 1;
  trickle.reply_piece_delay = 200ms;
  const Case cases[] = {
      {"handshake reply a byte at a time", false, trickle},
      {"listener that never accepts", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test_support::SilentListener> silent;
    std::optional<TestNode> slow;
    std::string peer;
    if (c.silent_listener) {
      silent.emplace();
      ASSERT_TRUE(silent->ok());
      peer = silent->address_text();
    } else {
      slow.emplace(c.behaviour);
      peer = slow->address_text();
    }
    TestNode next(answering());
    expect_next_peer_answers(run_with_peers({peer, next.address_text()}));
    EXPECT_EQ(next.connections(), 1u);
  }
}

// Entries that name the local machine through a mapped or an unspecified address are dropped:
// the listeners behind them never see a connection.
TEST_F(HostileRuns, MappedAndUnspecifiedPeersAreNeverContacted) {
  NodeBehaviour local_service;
  local_service.payload = {'l', 'o', 'c', 'a', 'l'};
  TestNode local6(local_service);  // [::]:p reaches [::1]:p
  const int local4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(local4, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(local4, 8), 0);
  ASSERT_EQ(::getsockname(local4, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string port4 = std::to_string(ntohs(address.sin_port));
  const std::string port6 = std::to_string(local6.port());

  TestNode next(answering());
  expect_next_peer_answers(
      run_with_peers({"[::]:" + port6, "::", "[::ffff:127.0.0.1]:" + port4, "::ffff:7f00:1",
                      "0.0.0.0:" + port4, "0.0.0.0", next.address_text()}));
  EXPECT_EQ(local6.connections(), 0u);
  pollfd p{local4, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection reached 127.0.0.1";
  ::close(local4);
}

// A node's control characters reach a terminal as escapes; a pipe gets the answer's bytes.
TEST_F(HostileRuns, ControlCharactersAreEscapedOnATerminalOnly) {
  const std::string answer = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\r\302\2331A\x7f\tend";
  NodeBehaviour b;
  b.payload.assign(answer.begin(), answer.end());

  TestNode to_pipe(b);
  const Outcome piped = run_with_peers({to_pipe.address_text()});
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(piped.out, std::string(ProgramRun::kPrompt) + "\n" + answer + "\n");

  TestNode to_terminal(b);
  const std::string text = run_on_terminal({to_terminal.address_text()});
  // The terminal turns each line feed into CR LF.
  const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\\x0d\\u009b1A\\x7f\tend\r\n";
  EXPECT_NE(text.find(shown), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
}

}  // namespace
