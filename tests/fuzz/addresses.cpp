// Address texts from the command line, the settings and the node: the wallet address forms and
// their byte forms, normalize_to_short_address, and the IP and socket-address forms of the peers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/binary_conversions.hpp"
#include "common/network_startup.hpp"
#include "fuzz_support.hpp"
#include "standalone_tools/connections/handshake.hpp"
#include "wallets/structures.hpp"

namespace {

using wallets::Wallet;

// Runs every wallet decoder on the text and every encoder on the raw bytes. Whenever a conversion
// accepts its input, the output must have the checked shape and must survive the reverse
// conversion.
void wallet_forms(std::string_view text, base::ByteView bytes) {
  if (auto short_bytes = Wallet::short_address_to_bytes(text)) {
    // An accepted short address decodes to 22 bytes, with '.' at index 20.
    fuzz::check(short_bytes->size() == 22 && (*short_bytes)[20] == '.', "short byte form shape");
    const auto canonical = Wallet::bytes_to_short_address(*short_bytes);
    fuzz::check(canonical.has_value(), "a short byte form has a text");
    // The text re-encoded from the bytes may differ from the input, but it must decode to the same
    // bytes.
    fuzz::check(Wallet::short_address_to_bytes(*canonical) == short_bytes, "short round trip");
  }
  if (auto vanity_bytes = Wallet::vanity_address_to_bytes(text)) {
    fuzz::check(vanity_bytes->size() == 22 && (*vanity_bytes)[20] == '.', "vanity byte form shape");
  }
  if (const auto long_bytes = Wallet::long_address_to_bytes(text); !long_bytes.empty()) {
    // An empty vector means the text was refused; any accepted long address gives exactly 898
    // bytes.
    fuzz::check(long_bytes.size() == 898, "long byte form size");
    const std::string again = Wallet::bytes_to_long_address(long_bytes);
    fuzz::check(Wallet::long_address_to_bytes(again) == long_bytes, "long round trip");
  }
  if (auto normal = Wallet::normalize_to_short_address(text)) {
    // Normalizing a text that is already in normal form must return it unchanged.
    fuzz::check(Wallet::normalize_to_short_address(*normal) == normal, "normal form is stable");
  }
  if (const std::uint8_t network = Wallet::map_wallet_to_byte(text); network != 0) {
    // 0 means no network was matched; any other byte must map back to a non-empty name.
    fuzz::check(!Wallet::map_byte_to_wallet(network).empty(), "a named network has a ticker");
  }

  // The same bytes as byte forms, as the node's reply and the transaction encoders hand them in.
  if (auto long_text = Wallet::bytes_to_long_address(bytes); !long_text.empty()) {
    // Bytes that encode to a long text must decode back to themselves, byte for byte.
    fuzz::check(Wallet::long_address_to_bytes(long_text) == base::Bytes(bytes.begin(), bytes.end()),
                "long text round trip");
  }
  // Any short form derived from long-form bytes must itself encode to a short text.
  if (auto short_bytes = Wallet::long_address_bytes_to_short_address_bytes(bytes)) {
    fuzz::check(Wallet::bytes_to_short_address(*short_bytes).has_value(), "derived short text");
  }
  if (auto short_text = Wallet::bytes_to_short_address(bytes)) {
    fuzz::check(
        Wallet::short_address_to_bytes(*short_text) == base::Bytes(bytes.begin(), bytes.end()),
        "short text round trip");
  }
  (void)Wallet::sanitize_vanity_address_bytes(bytes);
}

void network_forms(std::string_view text) {
  namespace conversions = common::binary_conversions;
  namespace startup = common::network_startup;
  const auto binary = conversions::ip_to_binary(text);
  // ip_to_binary refuses with an empty vector and otherwise gives 16 bytes.
  fuzz::check(binary.empty() || binary.size() == 16, "16-byte address form");
  if (auto ip = conversions::parse_ip(text)) {
    // Any text that parse_ip accepts must also have a byte form, and its formatted text must parse
    // back to the same address.
    fuzz::check(!binary.empty(), "a parsed address has a byte form");
    const std::string formatted = conversions::format_ip(*ip);
    fuzz::check(conversions::parse_ip(formatted) == ip, "IP text round trip");
  }
  if (auto socket_address = startup::parse_socket_address(text)) {
    const std::string formatted = startup::format_socket_address(*socket_address);
    fuzz::check(startup::parse_socket_address(formatted) == socket_address,
                "socket address round trip");
    // A formatted socket address must also be accepted as an endpoint.
    fuzz::check(startup::parse_endpoint(formatted).has_value(), "a listed peer has an endpoint");
  }
  (void)startup::is_public_network_address(text);
  if (auto field = standalone_tools::connections::handshake::endpoint_bytes(text)) {
    // Accepted endpoint texts must give exactly 18 bytes.
    fuzz::check(field->size() == 18, "18 endpoint bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both checks see the same input, once as text and once as bytes.
  wallet_forms(fuzz::text_of(data, size), fuzz::bytes_of(data, size));
  network_forms(fuzz::text_of(data, size));
  return 0;
}
