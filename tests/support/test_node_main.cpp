// The test node as a program, for end-to-end tests and the demo. Prints the port it listens on
// ([::1], a free port), then one line per finished connection:
//   connection <n> request <bytes> signature <valid|invalid> frame <hex>
// It stops on SIGINT or SIGTERM, after --connections finished connections, or after --lifetime
// seconds (default 600), whichever comes first.
//
// Options describe the node's behaviour; "--next" starts the behaviour of the next connection,
// and connections beyond the last behaviour follow the last one.
//   --reply TEXT | --reply-hex HEX | --reply-fill HEX:N (N copies of one byte)
//   --header HEX (4 bytes) | --length N (announced length)
//   --misbehave NAME, NAME one of: close-at-once, reset-at-once, refuse-manager, refuse=TEXT,
//     close-after=N, stall-after=N, wrong-greeting, bad-signature, network-byte=N, extra-bytes,
//     oversized, reply-close-after=N, reply-stall-after=N, slow-reply=PIECE:MS,
//     slow-payload=PIECE:MS
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.hpp"
#include "standalone_tools/connections/protocol.hpp"
#include "tests/support/test_node.hpp"

namespace {

std::atomic<bool> stopping = false;

void on_signal(int) {
  stopping = true;
}

[[noreturn]] void usage(std::string_view problem) {
  std::cerr << "test_node: " << problem << "\n";
  std::exit(2);
}

std::size_t number(std::string_view text) {
  std::size_t value = 0;
  if (text.empty()) usage("a number is missing");
  for (char c : text) {
    if (c < '0' || c > '9') usage("not a number: " + std::string(text));
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

base::Bytes hex_bytes(std::string_view text) {
  auto bytes = base::hex::decode(text);
  if (!bytes) usage(bytes.error().message);
  return std::move(*bytes);
}

// "PIECE:MS"
std::pair<std::size_t, std::chrono::milliseconds> pieces(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) usage("expected PIECE:MS");
  return {number(text.substr(0, colon)), std::chrono::milliseconds(number(text.substr(colon + 1)))};
}

void misbehave(test_support::NodeBehaviour& b, std::string_view spec) {
  const auto equals = spec.find('=');
  const std::string_view name = spec.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? "" : spec.substr(equals + 1);
  if (name == "close-at-once") {
    b.close_at_once = true;
  } else if (name == "reset-at-once") {
    b.reset_at_once = true;
  } else if (name == "refuse-manager") {
    b.refusal = std::string(standalone_tools::connections::protocol::CONNECTION_MANAGER_REFUSAL);
  } else if (name == "refuse") {
    b.refusal = std::string(value);
  } else if (name == "close-after" || name == "stall-after") {
    b.reply_cut = number(value);
    b.stall_after_cut = name == "stall-after";
  } else if (name == "wrong-greeting") {
    b.wrong_greeting = true;
  } else if (name == "bad-signature") {
    b.bad_signature = true;
  } else if (name == "network-byte") {
    b.network_byte = static_cast<std::uint8_t>(number(value));
  } else if (name == "extra-bytes") {
    b.rpc_reply_early = true;
  } else if (name == "oversized") {
    b.announced_length = 67108865;
  } else if (name == "reply-close-after" || name == "reply-stall-after") {
    b.rpc_cut = number(value);
    b.stall_after_rpc_cut = name == "reply-stall-after";
  } else if (name == "slow-reply") {
    std::tie(b.reply_piece, b.reply_piece_delay) = pieces(value);
  } else if (name == "slow-payload") {
    std::tie(b.payload_piece, b.payload_piece_delay) = pieces(value);
  } else {
    usage("unknown misbehaviour: " + std::string(spec));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<test_support::NodeBehaviour> behaviours(1);
  std::size_t stop_after = 0;
  std::chrono::seconds lifetime{600};
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--next") {
      behaviours.emplace_back();
      continue;
    }
    if (i + 1 >= argc) usage("missing value after " + std::string(option));
    const std::string_view value = argv[++i];
    auto& b = behaviours.back();
    if (option == "--reply") {
      b.payload.assign(value.begin(), value.end());
    } else if (option == "--reply-hex") {
      b.payload = hex_bytes(value);
    } else if (option == "--reply-fill") {
      const auto colon = value.find(':');
      if (colon == std::string_view::npos) usage("expected HEX:N");
      const auto byte = hex_bytes(value.substr(0, colon));
      if (byte.size() != 1) usage("the fill is one byte");
      b.payload.assign(number(value.substr(colon + 1)), byte[0]);
    } else if (option == "--header") {
      const auto header = hex_bytes(value);
      if (header.size() != 4) usage("the header is 4 bytes");
      std::copy(header.begin(), header.end(), b.header.begin());
    } else if (option == "--length") {
      b.announced_length = static_cast<std::uint32_t>(number(value));
    } else if (option == "--misbehave") {
      misbehave(b, value);
    } else if (option == "--connections") {
      stop_after = number(value);
    } else if (option == "--lifetime") {
      lifetime = std::chrono::seconds(number(value));
    } else {
      usage("unknown option " + std::string(option));
    }
  }

  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);

  auto otherwise = behaviours.back();
  behaviours.pop_back();
  test_support::TestNode node(std::move(behaviours), std::move(otherwise));
  std::cout << node.port() << std::endl;

  const auto deadline = std::chrono::steady_clock::now() + lifetime;
  std::vector<bool> printed;
  std::size_t reported = 0;
  while (!stopping && std::chrono::steady_clock::now() < deadline &&
         (stop_after == 0 || reported < stop_after)) {
    if (!node.wait_finished(reported + 1, std::chrono::milliseconds(100))) continue;
    const auto received = node.received();
    printed.resize(received.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
      const auto& c = received[i];
      if (printed[i] || !c.finished) continue;
      std::cout << "connection " << i << " request " << c.handshake_request.size() << " signature "
                << (c.client_signature_valid ? "valid" : "invalid") << " frame "
                << base::hex::encode(c.frame) << std::endl;
      printed[i] = true;
      ++reported;
    }
  }
  return 0;
}
