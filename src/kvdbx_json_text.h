// Writing JSON strings exactly as yyjson's writer does with no flags: quotation mark, backslash
// and control characters escaped (\b \t \n \f \r, else \u00XX with upper-case digits), '/' and
// non-ASCII UTF-8 unchanged, and text that is not valid UTF-8 refused.
#ifndef KVDBX_JSON_TEXT_H
#define KVDBX_JSON_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// How each byte is written: as it is, as a two-character escape, as a \u00XX escape, or as the
// first byte of a multi-byte UTF-8 character that must be checked.
enum ByteClass : unsigned char { kPlain, kShortEscape, kLongEscape, kUtf8Lead };

inline constexpr auto kByteClass = [] {
  struct Table {
    ByteClass c[256];
  } t{};
  for (int b = 0; b < 256; b++) {
    if (b < 0x20)
      t.c[b] = (b == '\b' || b == '\t' || b == '\n' || b == '\f' || b == '\r') ? kShortEscape
                                                                            : kLongEscape;
    else if (b == '"' || b == '\\')
      t.c[b] = kShortEscape;
    else if (b >= 0x80)
      t.c[b] = kUtf8Lead;
    else
      t.c[b] = kPlain;
  }
  return t;
}();

// Bytes that the quoted, escaped form of text takes, or kInvalidText when it is not UTF-8.
inline size_t quoted_len(const char *text) {
  size_t n = 2;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  for (;;) {
    const unsigned char *run = s;
    while (*s && kByteClass.c[*s] == kPlain) s++;
    n += static_cast<size_t>(s - run);
    unsigned char c = *s;
    if (!c) return n;
    switch (kByteClass.c[c]) {
      case kShortEscape: n += 2; s++; break;
      case kLongEscape: n += 6; s++; break;
      default: {
        size_t len = utf8_char_len(s);
        if (len == 0) return kInvalidText;
        n += len;
        s += len;
      }
    }
  }
}

// Whether a text is UTF-8 (a null one, which nothing carries, counts as such).
inline bool valid_utf8(const char *text) { return !text || quoted_len(text) != kInvalidText; }

// Writes the quoted, escaped form of a text that quoted_len accepted; returns the end.
inline char *write_quoted(char *w, const char *text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  *w++ = '"';
  for (;;) {
    const unsigned char *run = s;
    while (*s && kByteClass.c[*s] != kShortEscape && kByteClass.c[*s] != kLongEscape) s++;
    std::memcpy(w, run, static_cast<size_t>(s - run));
    w += s - run;
    unsigned char c = *s;
    if (!c) break;
    s++;
    *w++ = '\\';
    switch (c) {
      case '"': *w++ = '"'; break;
      case '\\': *w++ = '\\'; break;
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
  *w++ = '"';
  return w;
}

// Copies text into a buffer of `size` bytes (at least 1) with its NUL, cut (if at all) at a
// UTF-8 character boundary.
inline void copy_cut(char *buf, size_t size, const char *text) {
  size_t n = std::strlen(text);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  }
  std::memcpy(buf, text, n);
  buf[n] = '\0';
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
