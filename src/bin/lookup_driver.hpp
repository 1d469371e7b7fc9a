#pragma once
// The lookup that bondscout and bondtrace share: argument check, wallet-key prompt, peer list,
// one peer attempt at a time, and the printing of the first answer.
#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace lookup_driver {

struct Program {
  std::uint64_t command_code;  // 33 CONTRACT_BY_HASH, 37 CONTRACT_BY_ADDRESS
  std::string_view usage;
};

// Exit statuses: an answer was printed; no peer answered or the answer could not be written;
// wrong argument count.
inline constexpr int kAnswered = 0;
inline constexpr int kNoAnswer = 1;
inline constexpr int kUsage = 2;

// Two random bytes and a zero byte, drawn once per run.
std::array<std::uint8_t, 3> draw_request_tag();

// The answer as printed: the trimmed lossy text, else the hex of a payload of white space only,
// else nothing (an empty payload is no answer).
std::optional<std::string> printable_answer(common::ByteView payload);

// The whole run; returns the exit status.
asio::awaitable<int> async_main(Program program, std::vector<std::string> args);

// The process entry: standard descriptors, SIGPIPE, the runtime, the run, shutdown.
int run_program(const Program& program, int argc, char** argv);

}  // namespace lookup_driver
