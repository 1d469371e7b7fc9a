/*
 * Parses the settings INI dialect in one pass over UTF-8 text. Parser holds the current code
 * point, its byte width and a 1-based line and column; advance() moves them together and
 * read_current() decodes the next character, with kEnd marking the end. run() skips blanks and
 * branches on the next character to a comment, a section header or a property, appending each
 * property to the newest section. read_until() collects text up to a set of stop characters and
 * hands backslashes to escape(). load_file() wraps parse() with file reading, byte-order-mark
 * removal and UTF-8 checking.
 */
#include "config/ini.hpp"

#include <new>

#include "base/text.hpp"
#include "platform/files.hpp"

namespace config::ini {

// Linear search in file order, so a repeated key yields its first value; the pointer stays valid
// only while the section's vector is unchanged.
const std::string* Section::get(std::string_view key) const {
  for (const auto& p : properties) {
    if (p.key == key) return &p.value;
  }
  return nullptr;
}

const Section* Document::section(std::string_view name) const {
  for (const auto& s : sections) {
    // The unnamed leading section has no name and so never matches, not even the empty string.
    if (s.name && *s.name == name) return &s;
  }
  return nullptr;
}

std::string ParseError::display() const {
  return message + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

namespace {

// Lies above every Unicode code point, so no decoded character can be taken for the end.
constexpr char32_t kEnd = 0xFFFFFFFF;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) { read_current(); }

  std::expected<Document, ParseError> run() {
    Document doc;
    // Properties before any header land in this unnamed section, so a parsed document always has
    // at least one section.
    doc.sections.push_back(Section{});
    // Zero never equals line_, which starts at 1, so a "[" on the first line can open a header.
    std::size_t header_end_line = 0;
    for (;;) {
      skip_white_space();
      if (c_ == kEnd) return doc;
      if (c_ == ';' || c_ == '#') {
        // Leading blanks were just skipped, so an indented comment sign, or one after a header on
        // the same line, sits past column 1 and is refused.
        if (column_ != 1) return fail("doesn't support inline comment");
        while (c_ != kEnd && c_ != '\n') advance();
      } else if (c_ == '[' && line_ != header_end_line) {
        auto name = section_name();
        if (!name) return std::unexpected(name.error());
        doc.sections.push_back(Section{std::move(*name), {}});
        header_end_line = line_;  // the rest of this line starts a key, even at a "["
      } else if (c_ == '=' || c_ == ':') {
        return fail("missing key");
      } else {
        // The key may run across lines, as only an unescaped "=" or ":" ends it.
        auto property = this->property();
        if (!property) return std::unexpected(property.error());
        doc.sections.back().properties.push_back(std::move(*property));
      }
    }
  }

 private:
  std::unexpected<ParseError> fail(std::string message) const {
    return std::unexpected(ParseError{std::move(message), line_, column_});
  }

  void read_current() {
    if (pos_ >= text_.size()) {
      c_ = kEnd;
      width_ = 0;
      return;
    }
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte < 0x80) {
      c_ = byte;
      width_ = 1;
      return;
    }
    const auto cp = base::text::decode_front(text_.substr(pos_));
    // The text was checked as UTF-8 before parsing; a stray byte still parses as itself.
    c_ = cp ? cp->value : static_cast<unsigned char>(text_[pos_]);
    width_ = cp ? cp->length : 1;
  }

  void advance() {
    if (c_ == kEnd) return;
    // Only a line feed starts a new line; a carriage return counts as one column.
    if (c_ == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    // Columns count characters while pos_ counts bytes, e.g. "é" adds one column and two bytes.
    pos_ += width_;
    read_current();
  }

  void skip_white_space() {
    while (c_ != kEnd && base::text::is_white_space(c_)) advance();
  }

  // After a backslash: appends the escaped character (nothing for a backslash-newline).
  std::expected<void, ParseError> escape(std::string& out) {
    advance();  // the backslash
    const char32_t e = c_;
    switch (e) {
      case kEnd:
        return fail("unexpected end of file after a backslash");
      case '0':
        out.push_back('\0');
        break;
      case 'a':
        out.push_back('\x07');
        break;
      case 'b':
        out.push_back('\x08');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      // A backslash before a line feed joins the lines and adds nothing.
      case '\n':
        break;
      case 'x': {
        char32_t value = 0;
        // Exactly four hex digits are read, e.g. "\x00e9" gives 0xE9, appended as UTF-8; four
        // digits reach at most 0xFFFF, so value cannot overflow.
        for (int i = 0; i < 4; ++i) {
          advance();
          if (c_ == kEnd) return fail("unexpected end of file in \\x escape");
          int digit = -1;
          if (c_ >= '0' && c_ <= '9') digit = static_cast<int>(c_ - '0');
          if (c_ >= 'a' && c_ <= 'f') digit = static_cast<int>(c_ - 'a' + 10);
          if (c_ >= 'A' && c_ <= 'F') digit = static_cast<int>(c_ - 'A' + 10);
          if (digit < 0) return fail("unknown character in \\xHH form");
          value = value * 16 + static_cast<char32_t>(digit);
        }
        // Surrogate values have no UTF-8 form and are refused.
        if (value >= 0xD800 && value <= 0xDFFF) return fail("unknown character in \\xHH form");
        base::text::append_utf8(out, value);
        break;
      }
      default:
        // Any other escaped character stands for itself, e.g. "\=" gives "=", "\;" gives ";" and
        // "\\" a backslash.
        base::text::append_utf8(out, e);
    }
    advance();
    return {};
  }

  // Appends characters until one of `stops` (or the end), handling escapes.
  std::expected<void, ParseError> read_until(std::string& out, std::u32string_view stops,
                                             bool end_is_error, const char* what) {
    for (;;) {
      if (c_ == kEnd) {
        if (end_is_error) return fail(std::string("unexpected end of file in ") + what);
        return {};
      }
      // Stops are tested before backslashes and escape() consumes the escaped character, so "a\=b"
      // keeps "=" inside a key.
      if (stops.find(c_) != std::u32string_view::npos) return {};
      if (c_ == '\\') {
        if (auto r = escape(out); !r) return r;
      } else {
        out.append(text_.substr(pos_, width_));
        advance();
      }
    }
  }

  std::expected<std::string, ParseError> section_name() {
    advance();  // "["
    std::string name;
    if (auto r = read_until(name, U"]", true, "a section name"); !r) {
      return std::unexpected(r.error());
    }
    advance();  // "]"
    // Only "]" ends the name, so it may span lines; surrounding blanks are trimmed.
    return std::string(base::text::trim(name));
  }

  std::expected<Property, ParseError> property() {
    std::string key;
    if (auto r = read_until(key, U"=:", true, "a key"); !r) return std::unexpected(r.error());
    advance();  // the separator
    while (c_ != kEnd && c_ != '\n' && c_ != '\r' && base::text::is_white_space(c_)) advance();
    std::string value;
    // After the closing quote the rest of the line is still appended and the whole value is
    // trimmed, e.g. k = "a" b gives "a b".
    if (c_ == '"' || c_ == '\'') {
      // Zero-terminated so the array converts to a one-character stop set.
      const char32_t quote[] = {c_, 0};
      advance();
      if (auto r = read_until(value, quote, true, "a quoted value"); !r) {
        return std::unexpected(r.error());
      }
      advance();  // the closing quote
    }
    // The unquoted part ends at a carriage return or line feed; the end of the file also ends it
    // without error.
    if (auto r = read_until(value, U"\n\r", false, "a value"); !r) {
      return std::unexpected(r.error());
    }
    return Property{std::string(base::text::trim(key)), std::string(base::text::trim(value))};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t width_ = 0;
  char32_t c_ = kEnd;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

}  // namespace

std::expected<Document, ParseError> parse(std::string_view text) {
  return Parser(text).run();
}

std::expected<Document, base::Error> load_file(const std::string& path) {
  auto io_error = [&](std::string_view reason) {
    return std::unexpected(base::Error(path + ": " + std::string(reason)));
  };
  auto text = platform::files::read_regular_file(path.c_str());
  if (!text) return io_error(text.error().message);
  std::string_view body = *text;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!base::text::is_valid_utf8(body)) return io_error("invalid data (not valid UTF-8)");
  // Only allocation failure is caught, and it is reported in the "<path>: <reason>" form.
  try {
    auto doc = parse(body);
    // Parse errors carry line and column but not the path.
    if (!doc) return std::unexpected(base::Error(doc.error().display()));
    return std::move(*doc);
  } catch (const std::bad_alloc&) {
    return io_error("out of memory");
  }
}

}  // namespace config::ini
