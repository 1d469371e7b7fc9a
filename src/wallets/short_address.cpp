// Short and vanity addresses: a 20-byte body, ".", and the network, in text and byte form.
#include <algorithm>

#include "base/hex.hpp"
#include "crypto/ripemd160.hpp"
#include "crypto/skein256.hpp"
#include "wallets/structures.hpp"

namespace wallets {
namespace {

// The body of a short address is 20 bytes, the size of a RIPEMD-160 digest, or 40 hex digits in
// text. So the byte form of a short or vanity address is always 22 bytes: body, dot, network byte.
constexpr std::size_t kBodyBytes = 20;
constexpr std::uint8_t kDot = 0x2E;

// Splits at the last "." into the body and the network byte of the suffix (0 for none).
struct Split {
  std::string_view body;
  std::uint8_t network_byte;
};
// Uses rfind so that a body holding dots keeps them, and only the text after the last dot is read
// as the ticker. A missing dot, or a suffix for which map_wallet_to_byte gives 0, yields nothing,
// so 0 never comes back as a network byte.
std::optional<Split> split_at_last_dot(std::string_view text) {
  const auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::uint8_t network_byte = Wallet::map_wallet_to_byte(text.substr(dot + 1));
  if (network_byte == 0) return std::nullopt;
  return Split{text.substr(0, dot), network_byte};
}

bool is_ascii_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Lowers ASCII capitals only. An unknown network byte gives an empty ticker, which callers take as
// failure.
std::string lower_ticker(std::uint8_t network_byte) {
  std::string ticker = Wallet::map_byte_to_wallet(network_byte);
  std::ranges::transform(ticker, ticker.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return ticker;
}

}  // namespace

// Needs exactly kLongAddressBytes with a known network byte first. The digest covers only the key
// bytes after the network byte, so the same key gives the same 20-byte body on every network, with
// only the last byte differing.
std::optional<base::Bytes> Wallet::long_address_bytes_to_short_address_bytes(
    base::ByteView long_bytes) {
  if (long_bytes.size() != kLongAddressBytes || map_byte_to_wallet(long_bytes[0]).empty()) {
    return std::nullopt;
  }
  // The short digest is taken of the raw Skein digest bytes, not of their hex text.
  const auto digest = crypto::ripemd160(crypto::skein_256(long_bytes.subspan(1)));
  if (!digest) return std::nullopt;
  base::Bytes out(digest->begin(), digest->end());
  out.push_back(kDot);
  out.push_back(long_bytes[0]);
  return out;
}

// Accepts only the 22-byte form with the dot at index 20. The text is the body as lower-case hex,
// then ".", then the lower-case ticker.
std::optional<std::string> Wallet::bytes_to_short_address(base::ByteView short_bytes) {
  if (short_bytes.size() != kBodyBytes + 2 || short_bytes[kBodyBytes] != kDot) return std::nullopt;
  const std::string ticker = lower_ticker(short_bytes[kBodyBytes + 1]);
  if (ticker.empty()) return std::nullopt;
  return base::hex::encode(short_bytes.first(kBodyBytes)) + "." + ticker;
}

// Inverse of bytes_to_short_address, except that the body digits may be of either case. Anything
// but exactly 40 ASCII hex digits before the last dot, or an unknown ticker, gives nothing.
std::optional<base::Bytes> Wallet::short_address_to_bytes(std::string_view short_address) {
  const auto split = split_at_last_dot(short_address);
  if (!split || split->body.size() != 2 * kBodyBytes ||
      !std::ranges::all_of(split->body, is_ascii_hex_digit)) {
    return std::nullopt;
  }
  auto out = base::hex::decode(split->body);
  if (!out) return std::nullopt;
  out->push_back(kDot);
  out->push_back(split->network_byte);
  return std::move(*out);
}

// Accepts 20 ASCII bytes: any run of leading white space (tab to carriage return, or space), then
// only letters up to the end, with at least one letter. White space is kept, not stripped, and
// capitals are lowered, so 15 spaces and "Alice" become 15 spaces and "alice". Trailing or inner
// spaces fail.
std::optional<base::Bytes> Wallet::sanitize_vanity_address_bytes(base::ByteView name) {
  if (name.size() != kBodyBytes || !std::ranges::all_of(name, [](auto b) { return b < 0x80; })) {
    return std::nullopt;
  }
  const auto letters = std::ranges::find_if_not(
      name, [](std::uint8_t b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20; });
  if (letters == name.end() || !std::all_of(letters, name.end(), is_ascii_letter)) {
    return std::nullopt;
  }
  base::Bytes out(name.begin(), name.end());
  for (auto& b : out) {
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b - 'A' + 'a');
  }
  return out;
}

std::optional<base::Bytes> Wallet::vanity_address_to_bytes(std::string_view vanity_address) {
  const auto split = split_at_last_dot(vanity_address);
  if (!split) return std::nullopt;
  auto out = sanitize_vanity_address_bytes(base::as_bytes(split->body));
  if (!out) return std::nullopt;
  out->push_back(kDot);
  out->push_back(split->network_byte);
  return out;
}

// Tried in order: short form, then vanity, then long. A short address comes back with its hex in
// lower case. A long one is hashed into its short form. A vanity one keeps its 20 bytes as text.
std::optional<std::string> Wallet::normalize_to_short_address(std::string_view address) {
  if (auto short_bytes = short_address_to_bytes(address)) {
    return bytes_to_short_address(*short_bytes);
  }
  const auto vanity_bytes = vanity_address_to_bytes(address);
  if (!vanity_bytes) {
    const base::Bytes long_bytes = long_address_to_bytes(address);
    if (long_bytes.empty()) return std::nullopt;
    const auto short_bytes = long_address_bytes_to_short_address_bytes(long_bytes);
    if (!short_bytes) return std::nullopt;
    return bytes_to_short_address(*short_bytes);
  }
  // The vanity body, already lowered by sanitize_vanity_address_bytes, goes back to text
  // unchanged, leading white space included.
  return std::string(base::as_text(base::ByteView(*vanity_bytes).first(kBodyBytes))) + "." +
         lower_ticker(vanity_bytes->back());
}

}  // namespace wallets
