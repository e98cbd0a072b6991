// How a credential is found in a text, one rule for the library and the tool (both build from
// src/shared/, the kvdbx_shared target): compared without regard to ASCII case, a credential
// counts as found where kSecretFragment consecutive characters of it occur. Header only: the
// library's copy is inline and hidden.
#ifndef KVDBX_SHARED_SECRET_MATCH_H
#define KVDBX_SHARED_SECRET_MATCH_H

#include <cstddef>
#include <string_view>

namespace kvdbx_shared {

// A run this long of a credential's characters counts as the credential.
inline constexpr std::size_t kSecretFragment = 16;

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

}  // namespace kvdbx_shared

#endif  // KVDBX_SHARED_SECRET_MATCH_H
