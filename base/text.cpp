/*
 * Decodes, checks, trims and repairs UTF-8, and escapes characters for quoted literals.
 * valid_prefix is the one decoder: decode_front, is_valid_utf8, decode_lossy and the trimming
 * helpers all advance through text by the length it returns. decode_lossy calls invalid_prefix
 * only after valid_prefix has rejected the front. Trimming returns string_views into the caller's
 * text, so they live only as long as that text.
 */
#include "base/text.hpp"

#include <cstdio>

namespace base::text {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Covers the block from 0x2000 to 0x200A, which the cases above leave out.
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
// Length of the well-formed sequence at the front of s (0 when ill-formed), following the
// Unicode table of well-formed byte sequences.
std::size_t valid_prefix(std::string_view s, char32_t* out) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  unsigned char c0 = b(0);
  if (c0 < 0x80) {
    *out = c0;
    return 1;
  }
  std::size_t len;
  // lo and hi bound only the second byte. The E0, ED, F0 and F4 cases narrow them so that overlong
  // forms, surrogates and values above U+10FFFF are refused.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2, v = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3, v = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4, v = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    unsigned char c = b(i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) return 0;
    // Worked: for C3 A9, v starts at 0x03, then (0x03 << 6) | 0x29 gives 0xE9, and the length
    // returned is 2.
    v = (v << 6) | (c & 0x3F);
  }
  *out = v;
  return len;
}

// Length of the maximal subpart of an ill-formed sequence at the front (at least 1).
std::size_t invalid_prefix(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads s[0] without a check, so s must be non-empty; decode_lossy calls this only after
  // valid_prefix returned 0. It counts the bytes that could still begin a valid sequence. For E2
  // 82 41 the third byte breaks the loop and 2 is returned, so those two bytes become one U+FFFD
  // and 41 is decoded next.
  unsigned char c0 = b(0);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1, or any lead above F4 is replaced on its own.
    return 1;
  }
  std::size_t i = 1;
  for (; i < len && i < s.size(); ++i) {
    unsigned char c = b(i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) break;
  }
  return i;
}
}  // namespace

std::optional<CodePoint> decode_front(std::string_view text) {
  char32_t v;
  std::size_t n = valid_prefix(text, &v);
  if (n == 0) return std::nullopt;
  return CodePoint{v, n};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    auto cp = decode_front(text);
    if (!cp || !is_white_space(cp->value)) break;
    text.remove_prefix(cp->length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last sequence.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto cp = decode_front(text.substr(start));
    // An ill-formed tail, or one that does not end exactly at the end of the text, stops the trim.
    // Worked: for "a" C2 A0, start steps back to C2, U+00A0 decodes with length 2 and ends at 3,
    // so both bytes go and "a" remains.
    if (!cp || start + cp->length != text.size() || !is_white_space(cp->value)) break;
    text.remove_suffix(cp->length);
  }
  return text;
}

}  // namespace

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    char32_t v;
    std::size_t n = valid_prefix(text, &v);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string decode_lossy(ByteView bytes) {
  std::string_view s = as_text(bytes);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    char32_t v;
    std::size_t n = valid_prefix(s, &v);
    if (n > 0) {
      out.append(s.substr(0, n));
    } else {
      n = invalid_prefix(s);
      // One three-byte replacement is written per maximal invalid subpart, so the output can
      // outgrow the reserve.
      out += "\xEF\xBF\xBD";
    }
    s.remove_prefix(n);
  }
  return out;
}

bool append_escape(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\0':
      out += "\\0";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    default:
      // This is checked after the fixed cases, so a backslash used as the quote still yields a
      // doubled backslash.
      if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
        return true;
      }
      if (c < 0x20 || (c >= 0x7f && c < 0xA0)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
        out += buf;
        return true;
      }
      return false;
  }
}

std::string char_literal(unsigned char byte) {
  std::string out = "'";
  // The byte is taken as a code point, so 0xC3 is written as the two-byte encoding of U+00C3.
  if (!append_escape(out, byte, '\'')) append_utf8(out, byte);
  out += '\'';
  return out;
}

}  // namespace base::text
