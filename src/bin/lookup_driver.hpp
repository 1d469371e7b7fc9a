#pragma once
// The lookup that bondscout and bondtrace share: argument check, wallet-key prompt, peer list,
// one peer attempt at a time, and the printing of the first answer.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "standalone_tools/connections/protocol.hpp"

namespace lookup_driver {

struct Program {
  std::uint64_t command_code;  // CONTRACT_BY_HASH or CONTRACT_BY_ADDRESS
  std::string_view usage;
};

// Exit statuses: an answer was printed; no peer answered or the answer could not be written;
// wrong argument count.
inline constexpr int kAnswered = 0;
inline constexpr int kNoAnswer = 1;
inline constexpr int kUsage = 2;

// Two random bytes and a zero byte, drawn once per run.
standalone_tools::connections::protocol::RequestTag draw_request_tag();

// Writes the answer of a reply payload to out and flushes it: the trimmed lossy UTF-8 text, else
// the hex of a payload of white space only, each followed by a line feed; nothing for an empty
// payload (no answer). For a terminal, control characters (C0 but line feed and tab, DEL, C1)
// are written as escapes (\x1b, \x7f, \u009b). Written in pieces: nothing is built whole.
enum class AnswerWrite { Nothing, Written, Failed };
AnswerWrite write_answer(base::ByteView payload, std::FILE* out, bool terminal);

// The whole run; returns the exit status.
asio::awaitable<int> async_main(Program program, std::vector<std::string> args);

// The process entry: standard descriptors, SIGPIPE, the runtime, the run, shutdown.
int run_program(const Program& program, int argc, char** argv);

}  // namespace lookup_driver
