// The Dropbox-API-Arg header's value, written one way for every route: a compact JSON object
// whose characters outside printable ASCII are \uXXXX escapes (a pair of surrogates above
// U+FFFF), since a header carries printable ASCII alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvdbx_api_arg.h"
#include "kvdbx_json.h"
#include "kvdbx_json_text.h"

namespace {

// The code point of the valid UTF-8 character of `len` bytes at s.
uint32_t code_point(const unsigned char *s, size_t len) {
  switch (len) {
    case 2: return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    case 3: return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    default:
      return (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
  }
}

}  // namespace

char *kvdbx_ascii_arg(char *json) {
  // The text may hold a password (a shared link's file): wiped when it goes.
  kvdbx::SecretText in(json);
  if (!in) return nullptr;
  // Each byte takes at most 6 (a \u escape; four bytes of UTF-8 take 12, two escapes).
  const size_t n = std::strlen(in.get());
  size_t extra = 0;
  for (const char *p = in.get(); *p; p++)
    if (*p < 0x20 || *p > 0x7E) extra += 5;
  // yyjson's writer with its escape flag leaves nothing to escape (DEL aside): the text as it is.
  if (!extra) return in.release();
  auto *out = static_cast<char *>(std::malloc(n + extra + 1));
  if (!out) return nullptr;
  char *w = out;
  auto escape = [&](uint32_t unit) { w += std::snprintf(w, 7, "\\u%04x", unit); };
  const auto *s = reinterpret_cast<const unsigned char *>(in.get());
  while (*s) {
    const unsigned char ch = *s;
    if (ch >= 0x20 && ch < 0x7F) {
      *w++ = static_cast<char>(ch);
      s++;
    } else if (ch < 0x80) {
      escape(ch);
      s++;
    } else {
      const size_t len = kvdbx::utf8_char_len(s);
      if (len == 0) {
        kvdbx::wipe(out, n + extra + 1);
        std::free(out);
        return nullptr;
      }
      const uint32_t cp = code_point(s, len);
      if (cp > 0xFFFF) {
        escape(0xD800 + ((cp - 0x10000) >> 10));
        escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        escape(cp);
      }
      s += len;
    }
  }
  *w = '\0';
  return out;
}

char *kvdbx_ascii_json_object(const char *const *keys, const char *const *values, size_t count,
                              bool *invalid) {
  *invalid = false;
  // The values as JSON strings in UTF-8 ('"' and '\' escaped), each member adding its key and
  // six bytes of quotes, colon and comma; kvdbx_ascii_arg writes the rest as escapes.
  size_t cap = 3;
  for (size_t i = 0; i < count; i++) {
    if (kvdbx::quoted_len(values[i]) == kvdbx::kInvalidText) {
      *invalid = true;
      return nullptr;
    }
    cap += std::strlen(keys[i]) + 2 * std::strlen(values[i]) + 6;
  }
  auto *json = static_cast<char *>(std::malloc(cap));
  if (!json) return nullptr;
  char *w = json;
  *w++ = '{';
  for (size_t i = 0; i < count; i++) {
    w += std::snprintf(w, cap - static_cast<size_t>(w - json), "%s\"%s\":\"", i ? "," : "",
                       keys[i]);
    for (const char *p = values[i]; *p; p++) {
      if (*p == '"' || *p == '\\') *w++ = '\\';
      *w++ = *p;
    }
    *w++ = '"';
  }
  *w++ = '}';
  *w = '\0';
  return kvdbx_ascii_arg(json);
}

char *kvdbx_download_arg(const char *path, bool *invalid) {
  const char *key = "path";
  return kvdbx_ascii_json_object(&key, &path, 1, invalid);
}
