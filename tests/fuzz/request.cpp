// RPC request frames from an arbitrary command code and input text, as the programs build them
// from their command-line argument (the broadcast request parses its input as a transaction).
//
// Input: the command code byte, then the input text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/runtime.hpp"
#include "standalone_tools/connections/sending_request.hpp"

namespace {

constexpr std::array<std::uint8_t, 3> kTag{0x5a, 0xc3, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static platform::runtime::Runtime runtime(1);
  if (size == 0) return 0;
  // Codes past 40 stand for the large values a caller could pass.
  const std::uint64_t code = data[0] <= 48 ? data[0] : std::uint64_t{data[0]} << 32 | 33;
  std::string input(fuzz::text_of(data + 1, size - 1));
  const auto frame =
      runtime.block_on(standalone_tools::connections::sending_request::build_request_bytes(
          code, kTag, std::move(input)));
  if (!frame) {
    fuzz::check(frame.error().kind == base::ErrorKind::InvalidInput,
                "input errors are InvalidInput");
    return 0;
  }
  fuzz::check(code >= 1 && code <= 40, "only known codes make frames");
  fuzz::check(frame->size() >= 4 && (*frame)[0] == code && (*frame)[1] == kTag[0] &&
                  (*frame)[2] == kTag[1] && (*frame)[3] == kTag[2],
              "code and tag lead the frame");
  return 0;
}
