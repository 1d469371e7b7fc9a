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
#include "standalone_tools/connections/connection_error.hpp"
#include "standalone_tools/connections/sending_request.hpp"

namespace standalone_tools::connections::sending_request {

// The largest reply payload a node may announce; a larger length is refused before anything is
// allocated for it.
inline constexpr std::uint32_t MAX_REPLY_PAYLOAD = 67108864;

// Each read of the reply waits at most this long (the programs never change it).
inline constexpr std::chrono::milliseconds READ_TIME_LIMIT{10000};

// Builds the frame, writes it, and yields the reply payload (possibly empty). The stream is only
// borrowed: it stays open whatever the outcome. read_limit exists so that tests can wait less.
asio::awaitable<std::expected<base::Bytes, ConnectionError>> request(
    asio::ip::tcp::socket& stream, std::uint64_t command_code, RequestTag request_tag,
    std::string input, std::chrono::milliseconds read_limit = READ_TIME_LIMIT);

}  // namespace standalone_tools::connections::sending_request
