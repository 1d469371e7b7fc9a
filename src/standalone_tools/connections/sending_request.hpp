#pragma once
// The RPC request frame: one command code byte, the 3-byte request tag, then the payload that
// the code's rule makes from the input text.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "standalone_tools/connections/protocol.hpp"

namespace standalone_tools::connections::sending_request {

// Yields the whole frame, or an InvalidInput error. Suspends only for the broadcast request.
asio::awaitable<std::expected<base::Bytes, base::Error>> build_request_bytes(
    std::uint64_t command_code, protocol::RequestTag request_tag, std::string input);

}  // namespace standalone_tools::connections::sending_request
