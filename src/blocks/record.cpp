/*
 * Implements the JSON member readers and the single-field encoder used by the record templates.
 * create reads members through read_integer and read_text, and to_bytes passes each layout field
 * to append_field.
 */
#include "blocks/record.hpp"

#include "base/hex.hpp"
#include "wallets/structures.hpp"

namespace blocks::record {

namespace {

// A value that is not an object, such as an array or null, gives the same answer as an object
// without the key.
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

// A parsed 5 or a built json(5) gives 5. Values such as -1, 5.0 or "5" give nullopt, so a required
// member holding them is reported as missing.
std::optional<std::uint64_t> read_integer(const nlohmann::json& value, std::string_view key) {
  // The reader keeps a number written without fraction or exponent as an integer (unsigned when
  // it has no sign) and every other number, 2^64 and beyond included, as a float. A value built
  // in code holds a non-negative integer as a signed one.
  const auto* member = find_member(value, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  return std::nullopt;
}

// A present but rejected key still falls through, so {"timestamp": -1, "time": 7} reads 7.
std::optional<std::uint64_t> read_integer(const nlohmann::json& value, std::string_view key,
                                          std::string_view fallback_key) {
  if (auto number = read_integer(value, key)) return number;
  return read_integer(value, fallback_key);
}

// The view points into the JSON string, so it is valid only as long as the JSON value is.
std::optional<std::string_view> read_text(const nlohmann::json& value, std::string_view key) {
  const auto* member = find_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_ref<const std::string&>());
}

std::expected<void, base::Error> append_field(base::Bytes& out, Encoding encoding,
                                              const FieldValue& value, std::string_view message) {
  // An integer takes its width from its field's type and never fails, so the encoding and message
  // are unused for it.
  if (const auto* integer = std::get_if<IntegerValue>(&value)) {
    base::append_le(out, integer->value, integer->width);
    return {};
  }
  const std::string_view text = std::get<std::string_view>(value);
  switch (encoding) {
    case Encoding::Plain:
      base::append(out, base::as_bytes(text));
      return {};
    // A failed conversion reports the item's message alone, with no detail from the converter.
    case Encoding::ShortAddress:
    case Encoding::VanityAddress: {
      auto bytes = encoding == Encoding::ShortAddress
                       ? wallets::Wallet::short_address_to_bytes(text)
                       : wallets::Wallet::vanity_address_to_bytes(text);
      if (!bytes) return std::unexpected(base::Error(std::string(message)));
      base::append(out, *bytes);
      return {};
    }
    case Encoding::Hex: {
      auto bytes = base::hex::decode(text);
      // The item's message becomes a prefix to the decoder's message. With an empty prefix, the
      // error is the decoder's text alone.
      if (!bytes) return std::unexpected(base::Error(std::string(message) + bytes.error().message));
      base::append(out, *bytes);
      return {};
    }
  }
  return {};
}

}  // namespace blocks::record
