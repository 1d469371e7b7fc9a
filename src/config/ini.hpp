#pragma once
// The settings file's INI dialect: column-1 comments only, multi-line keys and section names,
// quoted values, backslash escapes, repeated sections and keys kept in file order.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace config::ini {

struct Property {
  std::string key;
  std::string value;
  bool operator==(const Property&) const = default;
};

struct Section {
  std::optional<std::string> name;  // none for the properties before the first header
  std::vector<Property> properties;

  // The first value of `key` in this block.
  const std::string* get(std::string_view key) const;
  bool operator==(const Section&) const = default;
};

struct Document {
  std::vector<Section> sections;  // in file order; the unnamed section comes first

  // The first block of a name; later blocks of the same name are never seen.
  const Section* section(std::string_view name) const;
};

struct ParseError {
  std::string message;
  std::size_t line;    // 1-based
  std::size_t column;  // 1-based, in characters
  bool operator==(const ParseError&) const = default;

  std::string display() const;
};

// Parses text that is already valid UTF-8 with any byte-order mark removed.
std::expected<Document, ParseError> parse(std::string_view text);

// Reads the file whole, skips a leading byte-order mark, checks UTF-8 and parses. I/O errors
// read "<path>: <reason>", parse errors as ParseError::display.
std::expected<Document, base::Error> load_file(const std::string& path);

}  // namespace config::ini
