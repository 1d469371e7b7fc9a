// Writes the generated part of every target's seed corpus: fuzz_seeds <directory> makes
// <directory>/<target>/<name> files. Keys come from fixed seeds, so every run writes the same
// keys, addresses and signatures; the wallet images differ only by their random IVs.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/base64.hpp"
#include "blocks/burn.hpp"
#include "blocks/collateral.hpp"
#include "blocks/issue_token.hpp"
#include "blocks/loan_payment.hpp"
#include "blocks/loans.hpp"
#include "blocks/marketing.hpp"
#include "blocks/nft.hpp"
#include "blocks/swap.hpp"
#include "blocks/token.hpp"
#include "blocks/transfer.hpp"
#include "blocks/vanity.hpp"
#include "pixelsafe/src/encryption/images.hpp"
#include "pixelsafe/src/encryption/text.hpp"
#include "seeds/samples.hpp"
#include "standalone_tools/connections/handshake.hpp"

namespace {

namespace samples = fuzz::samples;
using wallets::Wallet;

// Directory under which every seed is written; main sets it from its one argument before any
// write_seed call, so each target's seeds land in root/<target>/<name>.
std::filesystem::path root;

// Creates the target's directory with any missing parents, then truncates, so a second run
// overwrites each seed with the same name instead of appending.
void write_seed(const std::string& target, const std::string& name, std::string_view bytes) {
  const auto dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Byte seeds go through as_text so that both overloads end in the same writer.
void write_seed(const std::string& target, const std::string& name, base::ByteView bytes) {
  write_seed(target, name, base::as_text(bytes));
}

// A mode byte in front of the bytes.
std::string moded(char mode, std::string_view bytes) {
  // For example, moded(8, "{...}") gives the byte 8 followed by the JSON text; targets such as
  // request read that first byte as their command code or mode.
  return std::string(1, mode) + std::string(bytes);
}

struct Addresses {
  std::string long_address;
  std::string short_address;
  // One fixed vanity text, used both for fields whose layout encoding is VanityAddress and for the
  // saved wallet's vanity member.
  std::string vanity_address = "AbcdefghijklmnopqrsT.qxtv";
};

// The short address is derived from the long one, so both name the same key pair.
Addresses addresses_of(const samples::Identity& identity) {
  return {identity.long_address, *Wallet::normalize_to_short_address(identity.long_address)};
}

// One JSON record of kind S: every member filled with a value its encoder accepts.
template <class S>
nlohmann::json record_of(const Addresses& a) {
  using U = typename S::Unsigned;
  // The kind describes the record's members, its layout and its signed texts; the JSON built here
  // follows those three in that order.
  const auto& kind = S::kind();
  nlohmann::json out = {{"txtype", kind.code}};
  for (const auto& member : kind.members) {
    const auto* text_field = std::get_if<std::string U::*>(&member.field);
    if (!text_field) {
      // Members that are not text fields get a number. out.size() counts the keys already set,
      // txtype included, so the first such member gets 1001 and later ones get larger values.
      out[std::string(member.key)] = 1000 + out.size();
      continue;
    }
    // A text member's encoding comes from the layout item holding the same field, and the last
    // match wins; a member absent from the layout stays Plain and keeps the value "text".
    auto encoding = blocks::record::Encoding::Plain;
    for (const auto& item : kind.layout) {
      if (item.unsigned_field && *item.unsigned_field == member.field) encoding = item.encoding;
    }
    std::string value = "text";
    switch (encoding) {
      case blocks::record::Encoding::ShortAddress:
        value = a.short_address;
        break;
      case blocks::record::Encoding::VanityAddress:
        value = a.vanity_address;
        break;
      case blocks::record::Encoding::Hex:
        // Hex fields get 64 hex digits.
        value = std::string(64, 'a');
        break;
      case blocks::record::Encoding::Plain:
        break;
    }
    out[std::string(member.key)] = value;
  }
  for (const auto& text : kind.signed_texts) {
    // The member named signature gets 1332 characters and every other signed text gets 64.
    out[std::string(text.key)] = std::string(text.key == "signature" ? 1332 : 64, 'c');
  }
  return out;
}

// Each fold writes one file per kind: the bare record for the transaction target, and the same
// record behind command code 8 for the request target, which parses that input as a transaction.
template <class... S>
void transaction_seeds(const Addresses& a) {
  (write_seed("transaction", std::string(S::kind().serialization_name) + ".json",
              record_of<S>(a).dump()),
   ...);
  (write_seed("request", std::string("broadcast_") + std::string(S::kind().serialization_name),
              moded(8, record_of<S>(a).dump())),
   ...);
}

void address_seeds(const Addresses& a) {
  // Byte forms of both addresses, so the address target also starts from the decoding direction.
  const auto short_bytes = *Wallet::short_address_to_bytes(a.short_address);
  const auto long_bytes = Wallet::long_address_to_bytes(a.long_address);
  write_seed("addresses", "long", a.long_address);
  write_seed("addresses", "long_bytes", base::ByteView(long_bytes));
  write_seed("addresses", "short", a.short_address);
  write_seed("addresses", "short_bytes", base::ByteView(short_bytes));
  // A vanity text with leading, inner and trailing runs of spaces.
  write_seed("addresses", "vanity", "  padded  vanityname.QXV");
  write_seed("addresses", "vanity_plain", a.vanity_address);
  // Network addresses: IPv4 with a port, bracketed IPv6 with a port, a zone index, and an
  // IPv4-mapped form without a port.
  write_seed("addresses", "ipv4_port", "203.0.113.7:19000");
  write_seed("addresses", "ipv6_port", "[2001:db8::1]:19000");
  write_seed("addresses", "ipv6_zone", "[fe80::1%2]:80");
  write_seed("addresses", "mapped", "::ffff:192.0.2.1");
}

void wallet_seeds(const samples::Identity& identity, const Addresses& a) {
  constexpr std::string_view kKey = "fuzzing wallet key";  // as the text target's fixed key
  // The private key is sealed with the fixed key and then drawn as an image; that image text is
  // the object form's private_key.
  const std::string sealed = pixelsafe::encryption::text::encrypt_text(identity.private_key, kKey);
  const std::string image = *pixelsafe::encryption::images::text_to_image(sealed);
  // The public key is the network byte followed by the verifying key, the same layout identity
  // uses for the long address bytes.
  base::Bytes public_key{samples::kTestNetwork};
  public_key.insert(public_key.end(), identity.keys.verifying_key.begin(),
                    identity.keys.verifying_key.end());

  nlohmann::json object = {{"long_address", a.long_address},
                           {"short_address", a.short_address},
                           {"vanity_address", nullptr},
                           {"public_key", base::hex::encode(public_key)},
                           {"private_key", image}};
  write_seed("saved_wallet", "object.json", object.dump(2));
  object["vanity_address"] = a.vanity_address;
  // The array form lists the members by position, with the vanity address now set and a short
  // base64 text in the private-key slot.
  write_seed("saved_wallet", "array.json",
             nlohmann::json::array({object["long_address"], object["short_address"],
                                    object["vanity_address"], object["public_key"], "e30="})
                 .dump());

  // Stored images of short texts: the same 350 x 350 image, read the same way, in a few hundred
  // bytes where the sealed key's image takes some hundred kilobytes: texts whose framed length
  // divides the width make every anchor row alike.
  for (const auto& [name, text] : {std::pair{"stored", sealed.substr(0, 3)},
                                   std::pair{"stored_longer", sealed.substr(0, 10)}}) {
    // Each short text yields two seeds: mode 0 holds the image as its base64 text, and mode 1
    // holds the decoded bytes of that same image.
    const std::string small = *pixelsafe::encryption::images::text_to_image(text);
    write_seed("wallet_image", std::string(name) + "_text", moded(0, small));
    write_seed("wallet_image", std::string(name) + "_png",
               moded(1, base::as_text(*base::base64::decode(small))));
  }
  // Drawn images: shape (orientation, added rows, interlacing, fill), edit count, damage and its
  // three bytes (then a chunk's data), the edits, then the text.
  const auto drawn = [&](const std::string& name, std::string_view head, std::string_view text) {
    // Mode 2: a shape and damage head, then the text to draw.
    write_seed("wallet_image", "drawn" + name, moded(2, std::string(head) + std::string(text)));
  };
  // A head of six zero bytes, with the text drawn as is.
  drawn("", std::string(6, '\0'), "some text to draw");
  // The only drawn seed whose text is the whole sealed key.
  drawn("_turned_taller", std::string("\x16\x02\0\0\0\0", 6) + std::string(8, '\x01'), sealed);
  drawn("_mirrored_interlaced", std::string("\x4b\xf0\0\0\0\0", 6), "interlacedText");
  drawn("_cut", std::string("\0\0\x01\xc0\0\0", 6), "cut short");
  drawn("_stream_byte", std::string("\x01\0\x02\x01\x23\x40", 6), "a changed stream");
  drawn("_file_byte", std::string("\0\0\x03\0\x25\x01", 6), "a changed CRC");
  drawn("_chunk", std::string("\x02\0\x04\x02\x04\0\0\0\xb1\x8f", 10), "gamma before data");
  drawn("_split", std::string("\0\0\x05\x07\0\0", 6), "data in small chunks");
  // Built PNGs: format, shape, two size bytes, chunk flags, the chunks' bytes, then scanlines.
  // A small RGBA image with a gamma chunk, and an interlaced palette image with transparency.
  write_seed("wallet_image", "built_rgba_gamma",
             moded(3, std::string("\x0d\x04\x1f\x0f\x04\x00\x00\xb1\x8f", 9) +
                          std::string("\x01\x10\x20\x30\xff\x02\x05\x05\x05\x00", 10)));
  write_seed("wallet_image", "built_palette_interlaced",
             moded(3, std::string("\x81\x05\x27\x13\x03\x03", 6) + std::string(12, '\x7f') +
                          std::string("\x02\x00\x80", 3) + "\x03\x12\x34\x56\x78"));
  // The image reader's own sizes: a taller 16-bit grey image for the PNG reader, and a wider
  // interlaced RGBA image for the image reader (bit 5 of the shape).
  write_seed("wallet_image", "built_tall_grey16",
             moded(3, std::string("\x04\x00\x00\x05\x00", 5) + "\x01\x40\x41\x42\x43\x44"));
  write_seed("wallet_image", "built_wide_rgba_interlaced",
             moded(3, std::string("\x8d\x21\x00\x03\x00", 5) + "\x04\x10\x20\x30\x40\x50"));

  write_seed("decrypt_text", "sealed", moded(0, sealed));
  // The sealed text decoded to bytes, with the 32 bytes from offset 16 to 48 removed. A blob of n
  // bytes leaves n - 32, which mode 1 takes as bare ciphertext.
  auto blob = *base::base64::decode(sealed);
  blob.erase(blob.begin() + 16, blob.begin() + 48);  // the mode adds its own tag
  write_seed("decrypt_text", "ciphertext", moded(1, base::as_text(blob)));
  write_seed("decrypt_text", "round_trip", moded(2, std::string("\x05") + "key12plain text"));
}

void wire_seeds(const samples::Identity& node, const Addresses& a) {
  // The node is a separate identity from the wallet, so the reply carries an address other than
  // the client's.
  const auto reply = samples::node_reply(node);
  // The accepted seed is the signed handshake reply followed by an RPC reply with a JSON payload,
  // so a run gets through the greeting and reads a payload.
  auto with_payload = reply;
  const auto rpc = samples::rpc_reply(base::as_bytes("{\"contract\":\"found\"}"));
  with_payload.insert(with_payload.end(), rpc.begin(), rpc.end());
  write_seed("handshake_reply", "accepted", base::ByteView(with_payload));
  // The handshake reply alone: the exchange after it meets the end of the stream.
  write_seed("handshake_reply", "no_rpc_reply", base::ByteView(reply));
  // The refusal text with two zero bytes before it and three after.
  write_seed("handshake_reply", "refusal",
             std::string("\0\0", 2) +
                 std::string(standalone_tools::connections::protocol::CONNECTION_MANAGER_REFUSAL) +
                 std::string(3, '\0'));
  write_seed("handshake_reply", "error", " error: busy\n");

  write_seed("rpc_reply", "payload", base::ByteView(rpc));
  write_seed("rpc_reply", "empty", base::ByteView(samples::rpc_reply({})));
  // Eight bytes and no payload. The length is read little-endian from bytes 4 to 7, giving
  // 0x04000001; when that exceeds MAX_REPLY_PAYLOAD the rpc_reply target expects InvalidData.
  write_seed("rpc_reply", "too_large", std::string("\1\0\0\0\1\0\0\4", 8));
  // The last three payload bytes are dropped, so the announced length outruns the input, and
  // rpc_reply expects UnexpectedEof.
  write_seed("rpc_reply", "truncated", base::ByteView(rpc).first(rpc.size() - 3));

  // The same length as the signature placeholder in the transaction records.
  const std::string signature(1332, 'b');
  write_seed("request", "contract_by_hash", moded(33, std::string(64, 'f')));
  write_seed("request", "contract_by_address", moded(37, a.short_address));
  write_seed("request", "by_long_address", moded(16, a.long_address));
  // 4294967295 is 2^32 - 1, written with a leading plus sign.
  write_seed("request", "block_number", moded(9, "+4294967295"));
  write_seed("request", "block_hash", moded(10, std::string(64, '0')));
  write_seed("request", "owner_ip", moded(26, "2001:db8::2|" + signature));
  write_seed("request", "token_name", moded(35, "TOKEN"));
  write_seed("request", "nft_lookup", moded(36, "name|3"));
  write_seed("request", "registration",
             moded(38, a.short_address + "|" + a.long_address + "|" + signature));
  // Code 1 with empty input, a command without a payload.
  write_seed("request", "no_payload", moded(1, ""));
}

void key_seeds(const samples::Identity& identity) {
  // The digest is a text, signed as the wallet signs; message_bytes gives the bytes that the
  // signature covers.
  const std::string digest = common::skein::skein_256_hash_data(base::as_bytes("message"));
  const std::string signature = wallets::signature::sign_message_now(digest, identity.private_key);
  const auto message = wallets::signature::message_bytes(digest);
  // Mode 0 takes the verifying key, the raw signature bytes and the message, in that order.
  std::string fixed(identity.keys.verifying_key.begin(), identity.keys.verifying_key.end());
  fixed += base::as_text(*base::hex::decode(signature));
  fixed += base::as_text(message);
  write_seed("fndsa", "verify", moded(0, fixed));
  write_seed("fndsa", "verify_free", moded(1, std::string("\x03\x81\x02\x9a", 4) + fixed));
  write_seed("fndsa", "signing_key",
             moded(2, base::as_text(base::ByteView(identity.keys.signing_key))));
  // The wallet's form: digest, hex signature and long address on separate lines.
  write_seed("fndsa", "wallet_form",
             moded(3, digest + "\n" + signature + "\n" + identity.long_address));
}

}  // namespace

int main(int argc, char** argv) {
  // Any argument count other than one directory prints the usage and exits with 2.
  if (argc != 2) {
    std::fputs("usage: fuzz_seeds <directory>\n", stderr);
    return 2;
  }
  root = argv[1];
  // Fixed identities give the same keys on every run: 1 for the wallet side and 9 for the node.
  const auto wallet = samples::identity(1);
  const auto node = samples::identity(9);
  const Addresses addresses = addresses_of(wallet);

  // An empty settings file.
  write_seed("settings", "empty", "");
  address_seeds(addresses);
  wallet_seeds(wallet, addresses);
  wire_seeds(node, addresses);
  key_seeds(wallet);
  // Eleven transaction kinds, each giving one transaction seed and one broadcast request seed.
  transaction_seeds<
      blocks::TransferTransaction, blocks::CreateTokenTransaction, blocks::CreateNftTransaction,
      blocks::MarketingTransaction, blocks::SwapTransaction, blocks::LoanContractTransaction,
      blocks::ContractPaymentTransaction, blocks::CollateralClaimTransaction,
      blocks::BurnTransaction, blocks::IssueTokenTransaction, blocks::VanityAddressTransaction>(
      addresses);
  return 0;
}
