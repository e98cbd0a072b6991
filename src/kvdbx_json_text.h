// Writing JSON strings exactly as yyjson's writer does with no flags: quotation mark, backslash
// and control characters escaped (\b \t \n \f \r, else \u00XX with upper-case digits), '/' and
// non-ASCII UTF-8 unchanged, and text that is not valid UTF-8 refused.
#ifndef KVDBX_JSON_TEXT_H
#define KVDBX_JSON_TEXT_H

#include <cstddef>
#include <cstdint>

namespace kvdbx {

inline constexpr size_t kInvalidText = SIZE_MAX;

// Length of the byte sequence at s if it is one valid UTF-8 character (no overlong forms, no
// surrogates, nothing above U+10FFFF), else 0. s is NUL-terminated.
inline size_t utf8_char_len(const unsigned char *s) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return (s[1] & 0xC0) == 0x80 ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if ((s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if ((s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && s[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Bytes that the quoted, escaped form of text takes, or kInvalidText when it is not UTF-8.
inline size_t quoted_len(const char *text) {
  size_t n = 2;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  while (*s) {
    unsigned char c = *s;
    if (c >= 0x20 && c < 0x80) {
      n += (c == '"' || c == '\\') ? 2 : 1;
      s++;
    } else if (c < 0x20) {
      n += (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') ? 2 : 6;
      s++;
    } else {
      size_t len = utf8_char_len(s);
      if (len == 0) return kInvalidText;
      n += len;
      s += len;
    }
  }
  return n;
}

// Writes the quoted, escaped form of a text that quoted_len accepted; returns the end.
inline char *write_quoted(char *w, const char *text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *w++ = '"';
  for (const char *p = text; *p; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      *w++ = '\\';
      *w++ = static_cast<char>(c);
    } else if (c >= 0x20) {
      *w++ = static_cast<char>(c);
    } else {
      *w++ = '\\';
      switch (c) {
        case '\b': *w++ = 'b'; break;
        case '\t': *w++ = 't'; break;
        case '\n': *w++ = 'n'; break;
        case '\f': *w++ = 'f'; break;
        case '\r': *w++ = 'r'; break;
        default:
          *w++ = 'u';
          *w++ = '0';
          *w++ = '0';
          *w++ = kHex[c >> 4];
          *w++ = kHex[c & 15];
      }
    }
  }
  *w++ = '"';
  return w;
}

// Decimal digits (and sign) of a signed 64-bit value, written into buf of 21 bytes or more;
// returns the length.
inline size_t format_int(int64_t value, char *buf) {
  char tmp[20];
  size_t n = 0;
  uint64_t u = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  size_t len = 0;
  if (value < 0) buf[len++] = '-';
  while (n) buf[len++] = tmp[--n];
  return len;
}

}  // namespace kvdbx

#endif  // KVDBX_JSON_TEXT_H
