#pragma once
// The one RPC exchange of a connection, after its handshake: the request frame goes out, the
// reply's header, length and payload come back.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "standalone_tools/connections/protocol.hpp"
#include "standalone_tools/connections/sending_request.hpp"

namespace standalone_tools::connections::sending_request {

// Builds the frame, writes it, and yields the reply payload (possibly empty). The stream is only
// borrowed: it stays open whatever the outcome. read_limit exists so that tests can wait less.
asio::awaitable<std::expected<base::Bytes, base::Error>> request(
    asio::ip::tcp::socket& stream, std::uint64_t command_code, protocol::RequestTag request_tag,
    std::string input, std::chrono::milliseconds read_limit = protocol::READ_TIME_LIMIT);

}  // namespace standalone_tools::connections::sending_request
