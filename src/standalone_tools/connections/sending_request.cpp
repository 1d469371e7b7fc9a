/*
 * Builds the RPC request frame for one command code. A compile-time table of 40 entries, indexed
 * by code minus 1, gives each code a rule, and the rule turns the input text into payload bytes.
 * build_request_bytes checks the code against the table and hands the broadcast code to the
 * transaction creator, which builds its own whole frame. For any other code it writes the code
 * byte and the 3-byte tag, then lets append_payload add the payload. Every failure it reports is
 * an InvalidInput error, worded by the table entry or by the rule's case.
 */
#include "standalone_tools/connections/sending_request.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "common/binary_conversions.hpp"
#include "standalone_tools/transaction_creator.hpp"
#include "wallets/structures.hpp"

namespace standalone_tools::connections::sending_request {

namespace {

using base::append;
using Result = std::expected<base::Bytes, base::Error>;

// Each rule names how input text becomes payload bytes; Unsupported is the default that every
// table slot keeps until make_rules sets it.
enum class Rule {
  Unsupported,
  NoPayload,
  Decimal,             // a u32, little-endian
  Hex,                 // decoded bytes of an exact length
  WalletAddress,       // long or short text, sent as the short byte form
  ServerOwnerIp,       // ip|signature
  TokenName,           // a 15-byte name
  NftLookup,           // name|series
  WalletRegistration,  // short|long|signature
  Broadcast,           // a transaction as JSON
};

// Only the Decimal and Hex rules read message, length_message and length; the other rules carry
// their error texts inside append_payload.
struct Entry {
  Rule rule = Rule::Unsupported;
  std::string_view message;         // the parse error, or the hex decoder's prefix
  std::string_view length_message;  // hex: the wrong decoded length
  std::size_t length = 0;           // hex: the decoded length required
};

constexpr std::size_t name_length = 15;
constexpr std::size_t signature_length = fndsa::kSignatureSize;
constexpr std::size_t ip_length = 16;
constexpr std::size_t long_address_length = protocol::ADDRESS_SIZE;
constexpr std::string_view signature_length_message = "Signature has the wrong byte length";

constexpr Entry entry(Rule rule) {
  return {rule, {}, {}, 0};
}
constexpr Entry decimal(std::string_view message) {
  return {Rule::Decimal, message, {}, 0};
}
constexpr Entry hex(std::string_view prefix, std::string_view length_message, std::size_t length) {
  return {Rule::Hex, prefix, length_message, length};
}

// Indexed by command code minus 1; codes not set here are unsupported.
constexpr std::array<Entry, 40> make_rules() {
  // Value-initialised, so each slot starts with its default member values, rule Unsupported.
  std::array<Entry, 40> rules{};
  // Code 1 lands in slot 0 and code 40 in slot 39; only codes from 1 to 40 are passed here.
  auto set = [&rules](std::uint64_t code, Entry rule) { rules[code - 1] = rule; };
  // For these codes the frame is just the code byte and the tag, 4 bytes, and the input is
  // ignored.
  for (std::uint64_t code : {1, 2, 4, 5, 13, 15, 18, 31, 32}) set(code, entry(Rule::NoPayload));
  set(protocol::BROADCAST, entry(Rule::Broadcast));
  set(9, decimal("Invalid block number"));
  set(10, hex("Invalid block hash: ", "Block hash must decode to 32 bytes", 32));
  set(12, decimal("Invalid torrent block number"));
  set(14, hex("Invalid signature: ", signature_length_message, signature_length));
  set(17, hex("Invalid transaction id: ", "Transaction id must decode to 32 bytes", 32));
  // The list mixes literals with a std::uint64_t constant, and a braced list needs one element
  // type, hence the explicit casts.
  for (std::uint64_t code :
       {std::uint64_t{16}, std::uint64_t{23}, protocol::CONTRACT_BY_ADDRESS, std::uint64_t{40}}) {
    set(code, entry(Rule::WalletAddress));
  }
  for (std::uint64_t code : {26, 27}) set(code, entry(Rule::ServerOwnerIp));
  set(protocol::CONTRACT_BY_HASH,
      hex("Invalid contract hash: ", "Contract hash must decode to 32 bytes", 32));
  set(35, entry(Rule::TokenName));
  set(36, entry(Rule::NftLookup));
  set(38, entry(Rule::WalletRegistration));
  return rules;
}

constexpr std::array<Entry, 40> rules = make_rules();

std::unexpected<base::Error> invalid(std::string message) {
  return std::unexpected(base::Error::make(base::ErrorKind::InvalidInput, std::move(message)));
}

// The name's bytes, untrimmed, cut or padded with spaces to 15 bytes.
void append_name(base::Bytes& out, std::string_view name) {
  // "ABC" becomes its 3 bytes plus 12 spaces; a 20-character name keeps its first 15 bytes and
  // gets no padding.
  const auto kept = name.substr(0, name_length);
  append(out, base::as_bytes(kept));
  out.insert(out.end(), name_length - kept.size(), ' ');
}

// The text before and after the first "|".
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text) {
  // Splits only at the first bar: "a|b|c" gives "a" and "b|c", which the registration rule splits
  // again.
  const auto bar = text.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, bar), text.substr(bar + 1)};
}

// The error text is the caller's prefix followed by the decoder's own message.
std::expected<base::Bytes, base::Error> decode_hex(std::string_view text, std::string_view prefix) {
  auto bytes = base::hex::decode(text);
  if (!bytes) return invalid(std::string(prefix) + bytes.error().message);
  return std::move(*bytes);
}

// Appends the payload of a rule that needs no waiting.
std::expected<void, base::Error> append_payload(base::Bytes& frame, const Entry& entry,
                                                std::string_view input) {
  using wallets::Wallet;
  // Unsupported and Broadcast never reach here from build_request_bytes, which handles both first;
  // they append nothing, like NoPayload.
  switch (entry.rule) {
    case Rule::Unsupported:
    case Rule::Broadcast:
    case Rule::NoPayload:
      return {};
    case Rule::Decimal: {
      // A leading plus is accepted: "+7" becomes the bytes 07 00 00 00; a value that does not fit
      // 32 bits is rejected.
      auto number =
          base::text::parse_decimal<std::uint32_t>(input, base::text::LeadingPlus::Allowed);
      if (!number) return invalid(std::string(entry.message));
      base::append_le(frame, *number);
      return {};
    }
    case Rule::Hex: {
      auto bytes = decode_hex(input, entry.message);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      // The length is checked after decoding: a 32-byte block hash needs 64 hex digits.
      if (bytes->size() != entry.length) return invalid(std::string(entry.length_message));
      append(frame, *bytes);
      return {};
    }
    case Rule::WalletAddress: {
      // Either address form is first reduced to the short one; a failure in either step gives the
      // same message.
      auto short_address = Wallet::normalize_to_short_address(input);
      auto bytes = short_address ? Wallet::short_address_to_bytes(*short_address) : std::nullopt;
      if (!bytes) return invalid("Invalid wallet address");
      append(frame, *bytes);
      return {};
    }
    case Rule::ServerOwnerIp: {
      auto parts = split(input);
      if (!parts) return invalid("Server owner IP command input must be ip|signature");
      auto ip = common::binary_conversions::ip_to_binary(parts->first);
      // Any IP form whose binary conversion is not exactly 16 bytes is rejected.
      if (ip.size() != ip_length) return invalid("Invalid IP address");
      auto signature = decode_hex(parts->second, "Invalid signature: ");
      if (!signature) return std::unexpected(std::move(signature.error()));
      if (signature->size() != signature_length)
        return invalid(std::string(signature_length_message));
      // Both parts are appended only after both have passed: 16 address bytes, then the signature.
      append(frame, ip);
      append(frame, *signature);
      return {};
    }
    case Rule::TokenName:
      // The emptiness check trims, but the name is appended untrimmed, so leading spaces are kept
      // in the 15 bytes.
      if (base::text::trim(input).empty()) return invalid("Token name cannot be empty");
      append_name(frame, input);
      return {};
    case Rule::NftLookup: {
      auto parts = split(input);
      if (!parts) return invalid("NFT lookup input must be name|series");
      if (base::text::trim(parts->first).empty()) return invalid("NFT name cannot be empty");
      // "cat|3" yields "cat" padded to 15 bytes, then 03 00 00 00.
      auto series =
          base::text::parse_decimal<std::uint32_t>(parts->second, base::text::LeadingPlus::Allowed);
      if (!series) return invalid("Invalid NFT series");
      append_name(frame, parts->first);
      base::append_le(frame, *series);
      return {};
    }
    case Rule::WalletRegistration: {
      auto first = split(input);
      // Needs at least two bars, as in "short|long|signature"; if either split fails, rest is
      // empty.
      auto rest = first ? split(first->second) : std::nullopt;
      if (!rest) return invalid("Wallet registration input must be short|long|signature");
      auto short_bytes = Wallet::short_address_to_bytes(first->first);
      if (!short_bytes) return invalid("Invalid short wallet address");
      auto long_bytes = Wallet::long_address_to_bytes(rest->first);
      if (long_bytes.size() != long_address_length) return invalid("Invalid long wallet address");
      auto signature = decode_hex(rest->second, "Invalid wallet registration signature: ");
      if (!signature) return std::unexpected(std::move(signature.error()));
      // The payload order is short address bytes, then long address bytes, then signature bytes.
      append(frame, *short_bytes);
      append(frame, long_bytes);
      append(frame, *signature);
      return {};
    }
  }
  // Reached only if the rule holds a value outside the listed enumerators.
  return {};
}

}  // namespace

asio::awaitable<Result> build_request_bytes(std::uint64_t command_code,
                                            protocol::RequestTag request_tag, std::string input) {
  // Code 0 and codes above 40 are rejected before the table is indexed; code 41 yields
  // "Unsupported standalone RPC command: 41".
  if (command_code == 0 || command_code > rules.size() ||
      rules[command_code - 1].rule == Rule::Unsupported) {
    co_return invalid("Unsupported standalone RPC command: " + std::to_string(command_code));
  }
  const Entry& entry = rules[command_code - 1];
  // The transaction creator writes the whole frame, code byte and tag included, so nothing is
  // written here.
  if (entry.rule == Rule::Broadcast) {
    auto frame =
        co_await transaction_creator::create_transaction_request(std::move(input), request_tag);
    if (!frame) co_return invalid("Failed to build broadcast request: " + frame.error().message);
    co_return std::move(*frame);
  }
  // The code and the tag written in place: g++ 12, optimising, misreads an append right after
  // the first push_back as a copy out of bounds (-Warray-bounds).
  base::Bytes frame(1 + request_tag.size());
  // Only codes 1 to 40 reach this line, so the value fits in one byte.
  frame[0] = static_cast<std::uint8_t>(command_code);
  std::copy(request_tag.begin(), request_tag.end(), frame.begin() + 1);
  // On failure the partly written frame is dropped and only the error is returned.
  if (auto appended = append_payload(frame, entry, input); !appended) {
    co_return std::unexpected(std::move(appended.error()));
  }
  co_return frame;
}

}  // namespace standalone_tools::connections::sending_request
