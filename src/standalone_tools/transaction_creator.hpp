#pragma once
// The transaction records of the broadcast request: from a JSON description to the record bytes,
// and the whole broadcast frame.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace standalone_tools::transaction_creator {

// The byte encoding of the transaction that `value` describes, or the user's error text. Performs
// no I/O; the JSON value is only borrowed.
std::expected<base::Bytes, base::Error> create_transaction_bytes(const nlohmann::json& value);

// Member `timestamp` when it is an accepted integer, else member `time`, else nothing.
std::optional<std::uint64_t> read_u32_field(const nlohmann::json& value);

// The broadcast frame: the byte 8, the request tag, then the record of the JSON text `input`.
asio::awaitable<std::expected<base::Bytes, base::Error>> create_transaction_request(
    std::string input, std::span<const std::uint8_t, 3> request_tag);

}  // namespace standalone_tools::transaction_creator
