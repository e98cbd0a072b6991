// How a credential is found in a text, one rule for the library's redaction and the tool's
// output filter (both build from src/shared/, the kvdbx_shared target). Header only: the
// library's copy is inline and hidden.
//
// The rule. Letters compare without regard to ASCII case. A text is read in three forms: as it
// is, with its escapes undone once, and undone twice (an escape: %XX of either case, '+' as a
// space, the JSON escape \u00XX of an ASCII character, \/); so is a credential. The text holds
// the credential when its form as it is, or undone once, holds the credential as it is, or when
// the text undone twice holds any form of the credential. A form holds a form of a credential
// of kSecretFragment characters or more where any kSecretFragment consecutive characters of it
// occur; of one of kShortestWhole or more, where all of it occurs, inside a word too; of a
// shorter one, where all of it occurs as a word of its own (a credential of three letters
// would otherwise be found inside ordinary words).
//
// The library reads each form whole (holds_secret()); the tool's filter reads the text undone
// twice as it streams past (unescape_twice_at()) against every form of each credential, which
// is the same rule but where a stray '%' or backslash right before a credential begins an escape
// with its first characters.
#ifndef KVDBX_SHARED_SECRET_MATCH_H
#define KVDBX_SHARED_SECRET_MATCH_H

#include <cstddef>
#include <string_view>

#include "kvdbx_hex.h"

namespace kvdbx_shared {

// A run this long of a credential's characters counts as the credential.
inline constexpr std::size_t kSecretFragment = 16;
// A credential this long or longer (and shorter than kSecretFragment) is found inside words.
inline constexpr std::size_t kShortestWhole = 4;
// The most bytes of a text that one character of it undone twice takes: an escape \u00XX
// whose six characters are each one.
inline constexpr std::size_t kLongestEscape = 36;

// ASCII letters folded to lower case, every other byte as it is.
constexpr char fold(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Whether `text` and `secret`, both compared without regard to ASCII case, share a run of `run`
// consecutive characters. Walks every diagonal once: no memory, |text| x |secret| steps.
inline bool share_run(std::string_view text, std::string_view secret, std::size_t run) {
  if (run == 0 || text.size() < run || secret.size() < run) return false;
  const auto t = static_cast<std::ptrdiff_t>(text.size());
  const auto s = static_cast<std::ptrdiff_t>(secret.size());
  for (std::ptrdiff_t d = -(s - 1); d < t; d++) {
    std::size_t same = 0;
    for (std::ptrdiff_t j = d < 0 ? -d : 0; j < s && j + d < t; j++) {
      const char held = secret[static_cast<std::size_t>(j)];
      if (fold(text[static_cast<std::size_t>(j + d)]) == fold(held)) {
        if (++same >= run) return true;
      } else {
        same = 0;
      }
    }
  }
  return false;
}

// The characters of which tokens are made (RFC 3986's unreserved ones).
constexpr bool token_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '.' || ch == '_' || ch == '~';
}

// Whether `text` holds `secret` whole, compared without regard to ASCII case, as a word of its
// own: not inside a longer run of token characters.
inline bool holds_word(std::string_view text, std::string_view secret) {
  for (std::size_t at = 0; at + secret.size() <= text.size(); at++) {
    if (at > 0 && token_char(text[at - 1])) continue;
    const std::size_t end = at + secret.size();
    if (end < text.size() && token_char(text[end])) continue;
    if (share_run(std::string_view(text.data() + at, secret.size()), secret, secret.size()))
      return true;
  }
  return false;
}

// ---- Escapes ---------------------------------------------------------------------------------

// The character at p (avail bytes of the text there) with one escape undone, into out: how many
// bytes it takes, or 0 when the bytes there may begin an escape that bytes not yet given
// complete (never when `final`, which says the text ends after them).
constexpr std::size_t unescape_at(const char *p, std::size_t avail, bool final, char &out) {
  out = p[0];
  if (p[0] == '+') {
    out = ' ';
  } else if (p[0] == '%') {
    if (avail < 3) return final ? 1 : 0;
    if (hex_digit(p[1]) >= 0 && hex_digit(p[2]) >= 0) {
      out = static_cast<char>(hex_digit(p[1]) * 16 + hex_digit(p[2]));
      return 3;
    }
  } else if (p[0] == '\\') {
    if (avail < 6 && !final && (avail < 2 || p[1] == 'u')) return 0;
    if (avail >= 6 && p[1] == 'u' && p[2] == '0' && p[3] == '0' && hex_digit(p[4]) >= 0 &&
        hex_digit(p[4]) < 8 && hex_digit(p[5]) >= 0) {
      out = static_cast<char>(hex_digit(p[4]) * 16 + hex_digit(p[5]));
      return 6;
    }
    if (avail >= 2 && p[1] == '/') {
      out = '/';
      return 2;
    }
  }
  return 1;
}

// The character at p with escapes undone twice: unescape_at() over the characters that
// unescape_at() gives, so that a text read this way from its start is the text undone once,
// undone again. How many bytes it takes (at most kLongestEscape), or 0 as unescape_at().
constexpr std::size_t unescape_twice_at(const char *p, std::size_t avail, bool final,
                                        char &out) {
  char once[6] = {};
  std::size_t n = 0, used = 0, ends[6] = {};
  // The first `want` characters undone once, as far as the text goes; false when bytes not yet
  // given may change them.
  auto take = [&](std::size_t want) {
    while (n < want && used < avail) {
      const std::size_t len = unescape_at(p + used, avail - used, final, once[n]);
      if (len == 0) return false;
      used += len;
      ends[n++] = used;
    }
    return n >= want || final;
  };
  if (!take(1)) return 0;
  std::size_t chars = 0;  // how many of them are one character undone again
  if (!take(once[0] == '%' ? 3 : once[0] == '\\' ? 2 : 1)) return 0;
  if (once[0] == '\\' && n >= 2 && once[1] == 'u' && !take(6)) return 0;
  chars = unescape_at(once, n, true, out);
  return ends[chars - 1];
}

// The text with its escapes undone once (unescape_at()) into out, which has room for
// text.size() bytes: its length.
constexpr std::size_t unescape(std::string_view text, char *out) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); n++)
    at += unescape_at(text.data() + at, text.size() - at, true, out[n]);
  return n;
}

// ---- The rule ----------------------------------------------------------------------------------

// Whether one form of a text holds one form of a credential: by its length, a run of
// kSecretFragment of it, all of it anywhere, or all of it as a word.
inline bool form_holds(std::string_view form, std::string_view secret) {
  if (secret.empty()) return false;
  if (secret.size() >= kSecretFragment) return share_run(form, secret, kSecretFragment);
  if (secret.size() >= kShortestWhole) return share_run(form, secret, secret.size());
  return holds_word(form, secret);
}

// The rule above, the text at most kFormRoom bytes (its first ones are read) and the credential
// any length (the forms of a longer one than kFormRoom are read from its first kFormRoom
// bytes, which keeps every run of those).
inline constexpr std::size_t kFormRoom = 512;
inline bool holds_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return false;
  if (text.size() > kFormRoom) text = text.substr(0, kFormRoom);
  char once[kFormRoom], twice[kFormRoom], secret_once[kFormRoom], secret_twice[kFormRoom];
  const std::string_view text_once(once, unescape(text, once));
  const std::string_view text_twice(twice, unescape(text_once, twice));
  if (form_holds(text, secret) || form_holds(text_once, secret) ||
      form_holds(text_twice, secret))
    return true;
  const std::string_view head = secret.substr(0, kFormRoom);
  const std::string_view s_once(secret_once, unescape(head, secret_once));
  if (s_once != head && form_holds(text_twice, s_once)) return true;
  const std::string_view s_twice(secret_twice, unescape(s_once, secret_twice));
  return s_twice != s_once && form_holds(text_twice, s_twice);
}

}  // namespace kvdbx_shared

#endif  // KVDBX_SHARED_SECRET_MATCH_H
