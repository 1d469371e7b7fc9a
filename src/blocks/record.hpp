#pragma once
// The machinery shared by every transaction record kind. A kind states, once and as data, the
// JSON members it reads (in reading order), the hash and signature texts of its signed record and
// its byte layout (in writing order); one reader, one encoder and one error path serve them all.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace blocks::record {

// Member readers. An integer member is a JSON number that is a non-negative integer written
// without fraction or exponent and fits 64 bits; a text member is a JSON string. Anything else,
// and any member of a value that is no object, reads as missing.
std::optional<std::uint64_t> read_integer(const nlohmann::json& value, std::string_view key);
std::optional<std::string_view> read_text(const nlohmann::json& value, std::string_view key);

// The member `key`, else `fallback_key` when `key` holds no accepted integer.
std::optional<std::uint64_t> read_integer(const nlohmann::json& value, std::string_view key,
                                          std::string_view fallback_key);

// A field of record R: an integer of its width, or a text.
template <class R>
using Field = std::variant<std::uint8_t R::*, std::uint16_t R::*, std::uint32_t R::*,
                           std::uint64_t R::*, std::string R::*>;

// One member of the unsigned record, read from the JSON object.
template <class U>
struct Member {
  std::string_view key;
  std::string_view fallback_key;  // integers only: read when `key` is not an accepted integer
  std::string_view missing;       // the message when missing; empty for an optional integer (0)
  Field<U> field;
};

// A hash or signature text of the signed record.
template <class S>
struct SignedText {
  std::string_view key;
  std::string_view missing;
  std::string S::*field;
};

enum class Encoding {
  Plain,          // integers little-endian in their width, texts as their UTF-8 bytes
  ShortAddress,   // the 22-byte short byte form of the address text
  VanityAddress,  // the 22-byte vanity byte form of the address text
  Hex,            // the decoded bytes of a hexadecimal text
};

// One field of the byte layout: a field of the unsigned record, or a text of the signed record.
template <class S>
struct LayoutItem {
  using Unsigned = typename S::Unsigned;

  Encoding encoding;
  std::optional<Field<Unsigned>> unsigned_field;
  std::string S::*signed_text = nullptr;
  std::string_view message;  // an address's rejection message, or a prefix for hex errors
};

template <class S>
struct Kind {
  std::uint8_t code;
  std::string_view serialization_name;
  std::size_t initial_capacity;
  std::span<const Member<typename S::Unsigned>> members;
  std::span<const SignedText<S>> signed_texts;
  std::span<const LayoutItem<S>> layout;
};

// Short constructors for the kinds' tables.
template <class S>
struct Table {
  using U = typename S::Unsigned;

  static constexpr Member<U> member(std::string_view key, Field<U> field,
                                    std::string_view missing) {
    return {key, {}, missing, field};
  }
  static constexpr Member<U> member_or(std::string_view key, std::string_view fallback_key,
                                       Field<U> field, std::string_view missing) {
    return {key, fallback_key, missing, field};
  }
  static constexpr Member<U> optional(std::string_view key, Field<U> field) {
    return {key, {}, {}, field};
  }
  static constexpr Member<U> timestamp() {
    return member_or("timestamp", "time", &U::timestamp, "Missing timestamp.");
  }
  static constexpr Member<U> txfee() {
    return member("txfee", &U::txfee, "Missing or invalid txfee.");
  }
  static constexpr SignedText<S> signature() {
    return signed_text("signature", &S::signature, "Missing transaction signature.");
  }
  static constexpr SignedText<S> signed_text(std::string_view key, std::string S::*field,
                                             std::string_view missing) {
    return {key, missing, field};
  }

  static constexpr LayoutItem<S> plain(Field<U> field) {
    return {Encoding::Plain, field, nullptr, {}};
  }
  static constexpr LayoutItem<S> short_address(std::string U::*field, std::string_view message) {
    return {Encoding::ShortAddress, field, nullptr, message};
  }
  static constexpr LayoutItem<S> vanity_address(std::string U::*field, std::string_view message) {
    return {Encoding::VanityAddress, field, nullptr, message};
  }
  static constexpr LayoutItem<S> hex(std::string U::*field) {
    return {Encoding::Hex, field, nullptr, {}};
  }
  static constexpr LayoutItem<S> hex(std::string S::*field, std::string_view prefix = {}) {
    return {Encoding::Hex, std::nullopt, field, prefix};
  }
};

// A field's value as the encoder sees it.
struct IntegerValue {
  std::uint64_t value;
  std::size_t width;  // in bytes
};
using FieldValue = std::variant<IntegerValue, std::string_view>;

// Appends one field; an error carries the field's message.
std::expected<void, base::Error> append_field(base::Bytes& out, Encoding encoding,
                                              const FieldValue& value, std::string_view message);

// Reads one member into its field, narrowing an integer to the field's width by keeping the low
// bits. False when a required member is missing.
template <class U>
bool read_member(const nlohmann::json& object, const Member<U>& member, U& record) {
  return std::visit(
      [&]<class T>(T U::*field) {
        if constexpr (std::is_same_v<T, std::string>) {
          auto text = read_text(object, member.key);
          if (!text) return false;
          record.*field = std::string(*text);
        } else {
          auto number = member.fallback_key.empty()
                            ? read_integer(object, member.key)
                            : read_integer(object, member.key, member.fallback_key);
          if (!number && !member.missing.empty()) return false;
          record.*field = static_cast<T>(number.value_or(0));
        }
        return true;
      },
      member.field);
}

template <class U>
FieldValue field_value(const U& record, const Field<U>& field) {
  return std::visit(
      [&]<class T>(T U::*pointer) -> FieldValue {
        if constexpr (std::is_same_v<T, std::string>) {
          return std::string_view(record.*pointer);
        } else {
          return IntegerValue{record.*pointer, sizeof(T)};
        }
      },
      field);
}

// The signed record's common part: it holds the unsigned record; the kind adds its hash and
// signature texts (`Texts` of them) and states its tables in `kind()`.
template <class S, class U, std::size_t Texts>
struct Signed {
  using Unsigned = U;
  static constexpr std::size_t text_count = Texts;

  U transaction;

  // Copies the hash and signature texts, in the kind's order. Validates nothing.
  template <class... T>
  requires(sizeof...(T) == Texts && (std::is_convertible_v<T, std::string_view> && ...)) static S
      load(U transaction, T&&... texts) {
    return load_texts(std::move(transaction),
                      std::array<std::string_view, Texts>{std::string_view(texts)...});
  }

  static S load_texts(U transaction, const std::array<std::string_view, Texts>& texts) {
    S record;
    record.transaction = std::move(transaction);
    const auto& fields = S::kind().signed_texts;
    for (std::size_t i = 0; i < Texts; ++i) record.*(fields[i].field) = std::string(texts[i]);
    return record;
  }

  // The byte encoding; the first field that does not convert ends it with that field's message.
  std::expected<base::Bytes, base::Error> to_bytes() const {
    const auto& self = static_cast<const S&>(*this);
    const auto& kind = S::kind();
    base::Bytes out;
    out.reserve(kind.initial_capacity);
    for (const auto& item : kind.layout) {
      const FieldValue value = item.unsigned_field
                                   ? field_value(transaction, *item.unsigned_field)
                                   : FieldValue(std::string_view(self.*item.signed_text));
      if (auto appended = append_field(out, item.encoding, value, item.message); !appended) {
        return std::unexpected(std::move(appended.error()));
      }
    }
    return out;
  }
};

// The whole way from a JSON object to the record bytes for one kind: its members in reading
// order, its hash and signature texts, the signed record and its encoding. Errors are the user's
// message texts.
template <class S>
std::expected<base::Bytes, base::Error> create(const nlohmann::json& object) {
  const auto& kind = S::kind();
  typename S::Unsigned transaction{};
  transaction.txtype = kind.code;
  for (const auto& member : kind.members) {
    if (!read_member(object, member, transaction))
      return std::unexpected(base::Error(std::string(member.missing)));
  }
  std::array<std::string_view, S::text_count> texts;
  for (std::size_t i = 0; i < S::text_count; ++i) {
    auto text = read_text(object, kind.signed_texts[i].key);
    if (!text) return std::unexpected(base::Error(std::string(kind.signed_texts[i].missing)));
    texts[i] = *text;
  }
  auto bytes = S::load_texts(std::move(transaction), texts).to_bytes();
  if (!bytes) {
    return std::unexpected(base::Error("Failed to serialize " +
                                       std::string(kind.serialization_name) +
                                       " transaction: " + bytes.error().message));
  }
  return std::move(*bytes);
}

}  // namespace blocks::record
