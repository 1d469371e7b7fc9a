#include "base/json_reader.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.hpp"

namespace base::json_reader {

namespace {

// True when none of the eight bytes at p is below 0x20, 0x80 or above, a quote or a backslash.
bool plain_word(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  // Some byte of v is below n (n <= 0x80) exactly when (v - n * ones) & ~v has a high bit set;
  // a byte equal to c is a byte of v ^ (c * ones) below 1.
  const auto below = [](std::uint64_t v, std::uint64_t n) { return (v - n * kOnes) & ~v; };
  const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
  return ((below(w, 0x20) | below(quote, 1) | below(backslash, 1) | w) & kHighs) == 0;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  Reader(std::string_view text, Handler& handler) : text_(text), handler_(handler) {}

  Result run() {
    skip_space();
    for (;;) {
      // A value is expected here; an opened container expects its first value in turn.
      const Step step = value();
      if (step == Step::kFailed) return result_;
      if (step == Step::kOpened) {
        skip_space();
        continue;
      }
      // After a value: close containers, or go on to the next member or element.
      for (;;) {
        skip_space();
        if (open_.empty()) {
          if (pos_ != text_.size()) return unexpected("the end of the text after the value");
          return {Result::Status::kComplete, {}};
        }
        const bool object = open_.back();
        if (at_end()) return unexpected(object ? "',' or '}'" : "',' or ']'");
        const char c = text_[pos_];
        if (c == ',') {
          ++pos_;
          skip_space();
          if (object && !member_key()) return result_;
          break;
        }
        if (c == (object ? '}' : ']')) {
          ++pos_;
          open_.pop_back();
          if (!(object ? handler_.end_object() : handler_.end_array())) return stopped();
          continue;
        }
        return unexpected(object ? "',' or '}'" : "',' or ']'");
      }
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  Result syntax(std::string what) {
    result_ = {Result::Status::kSyntaxError, std::move(what) + " at byte " + std::to_string(pos_)};
    return result_;
  }
  Result unexpected(std::string_view expected) {
    if (at_end()) return syntax("unexpected end of input; expected " + std::string(expected));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    std::string found = c == 0 ? std::string("NUL byte") : "character " + text::char_literal(c);
    return syntax("unexpected " + found + "; expected " + std::string(expected));
  }
  Result stopped() {
    result_ = {Result::Status::kStopped, {}};
    return result_;
  }
  bool fail(Result r) {
    result_ = std::move(r);
    return false;
  }

  enum class Step { kFailed, kDone, kOpened };

  Step done(bool ok) { return ok ? Step::kDone : Step::kFailed; }

  // One value, or the opening of a non-empty container (its first key read).
  Step value() {
    if (at_end()) return fail(unexpected("a value")), Step::kFailed;
    switch (text_[pos_]) {
      case '{':
        ++pos_;
        if (!handler_.start_object()) return fail(stopped()), Step::kFailed;
        skip_space();
        if (!at_end() && text_[pos_] == '}') {
          ++pos_;
          return done(handler_.end_object() || fail(stopped()));
        }
        open_.push_back(true);
        return member_key() ? Step::kOpened : Step::kFailed;
      case '[':
        ++pos_;
        if (!handler_.start_array()) return fail(stopped()), Step::kFailed;
        skip_space();
        if (!at_end() && text_[pos_] == ']') {
          ++pos_;
          return done(handler_.end_array() || fail(stopped()));
        }
        open_.push_back(false);
        return Step::kOpened;
      case '"': {
        std::string_view s;
        if (!string(s)) return Step::kFailed;
        return done(handler_.string(s) || fail(stopped()));
      }
      case 't':
        return done(literal("true") && (handler_.boolean(true) || fail(stopped())));
      case 'f':
        return done(literal("false") && (handler_.boolean(false) || fail(stopped())));
      case 'n':
        return done(literal("null") && (handler_.null() || fail(stopped())));
      default:
        return done(number());
    }
  }

  // A member's key and its colon, with the white space after it.
  bool member_key() {
    if (at_end() || text_[pos_] != '"') return fail(unexpected("a member name"));
    std::string_view name;
    if (!string(name)) return false;
    if (!handler_.key(name)) return fail(stopped());
    skip_space();
    if (at_end() || text_[pos_] != ':') return fail(unexpected("':'"));
    ++pos_;
    skip_space();
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail(syntax("invalid literal"));
    pos_ += word.size();
    return true;
  }

  bool number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return fail(unexpected("a value"));
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    bool integral = true;
    if (!at_end() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (at_end() || !is_digit(text_[pos_])) return fail(unexpected("a digit after '.'"));
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(text_[pos_])) return fail(unexpected("a digit of the exponent"));
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    return handler_.number(text_.substr(start, pos_ - start), integral) || fail(stopped());
  }

  // A string at the opening quote; `out` views the input when no escape stands in it, else the
  // decoded text in the scratch buffer.
  bool string(std::string_view& out) {
    ++pos_;
    std::size_t run = pos_;  // start of the plain text not yet copied
    bool escaped = false;
    for (;;) {
      // The common run: printable ASCII without quote or backslash, eight bytes at a time while
      // none of them is anything else, then byte by byte.
      while (text_.size() - pos_ >= 8 && plain_word(text_.data() + pos_)) pos_ += 8;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++pos_;
      }
      if (at_end()) return fail(syntax("unexpected end of input in a string"));
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) {
        return fail(syntax(c == 0 ? "unescaped NUL byte in a string"
                                  : "unescaped control character in a string"));
      }
      if (c >= 0x80) {
        auto point = text::decode_front(text_.substr(pos_, 4));
        if (!point) return fail(syntax("invalid UTF-8 in a string"));
        pos_ += point->length;
        continue;
      }
      if (!escaped) scratch_.clear();
      escaped = true;
      scratch_.append(text_.substr(run, pos_ - run));
      if (!escape()) return false;
      run = pos_;
    }
    if (escaped) {
      scratch_.append(text_.substr(run, pos_ - run));
      out = scratch_;
    } else {
      out = text_.substr(run, pos_ - run);
    }
    ++pos_;
    return true;
  }

  // The escape at the backslash at pos_, appended to the scratch buffer.
  bool escape() {
    ++pos_;
    if (at_end()) return fail(syntax("unexpected end of input in a string"));
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        scratch_.push_back('"');
        break;
      case '\\':
        scratch_.push_back('\\');
        break;
      case '/':
        scratch_.push_back('/');
        break;
      case 'b':
        scratch_.push_back('\b');
        break;
      case 'f':
        scratch_.push_back('\f');
        break;
      case 'n':
        scratch_.push_back('\n');
        break;
      case 'r':
        scratch_.push_back('\r');
        break;
      case 't':
        scratch_.push_back('\t');
        break;
      case 'u': {
        const int unit = hex4();
        if (unit < 0) return false;
        char32_t point = static_cast<char32_t>(unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(syntax("lone low surrogate"));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (text_.substr(pos_, 2) != "\\u") return fail(syntax("high surrogate without a pair"));
          pos_ += 2;
          const int low = hex4();
          if (low < 0) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail(syntax("high surrogate without a pair"));
          point = 0x10000 + ((point - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        }
        text::append_utf8(scratch_, point);
        break;
      }
      default:
        --pos_;
        return fail(syntax("invalid escape in a string"));
    }
    return true;
  }

  int hex4() {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = at_end() ? -1 : hex_value(text_[pos_]);
      if (digit < 0) {
        fail(syntax("invalid \\u escape"));
        return -1;
      }
      value = value * 16 + digit;
      ++pos_;
    }
    return value;
  }

  std::string_view text_;
  Handler& handler_;
  std::size_t pos_ = 0;
  std::vector<bool> open_;  // containers open around the position: true for an object
  std::string scratch_;
  Result result_{Result::Status::kComplete, {}};
};

}  // namespace

Result read(std::string_view text, Handler& handler) {
  return Reader(text, handler).run();
}

}  // namespace base::json_reader
