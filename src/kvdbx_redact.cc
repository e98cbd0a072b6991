// Credentials kept out of messages and summaries: a text is checked raw and percent-decoded
// against every credential the client holds or held, and the credentials it replaced are kept
// (a few) for that check.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kvdbx_json.h"
#include "kvdbx_redact.h"

using kvdbx::free_secret;

namespace {

constexpr char fold(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

constexpr int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// One percent-decoding of `in` into `out` (room for in.size() bytes): %XX in either case, '+'
// as a space. The decoded length.
size_t percent_decoded(std::string_view in, char *out) {
  size_t n = 0;
  for (size_t i = 0; i < in.size(); i++) {
    char ch = in[i];
    if (ch == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 &&
        hex_digit(in[i + 2]) >= 0) {
      ch = static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
      i += 2;
    } else if (ch == '+') {
      ch = ' ';
    }
    out[n++] = ch;
  }
  return n;
}

// Whether `text` and `secret`, both compared without regard to ASCII case, share a run of `run`
// consecutive characters. Walks every diagonal once: no memory, |text| x |secret| steps.
bool share_run(std::string_view text, std::string_view secret, size_t run) {
  if (run == 0 || text.size() < run || secret.size() < run) return false;
  const auto t = static_cast<std::ptrdiff_t>(text.size());
  const auto s = static_cast<std::ptrdiff_t>(secret.size());
  for (std::ptrdiff_t d = -(s - 1); d < t; d++) {
    size_t same = 0;
    for (std::ptrdiff_t j = d < 0 ? -d : 0; j < s && j + d < t; j++) {
      if (fold(text[static_cast<size_t>(j + d)]) == fold(secret[static_cast<size_t>(j)])) {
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
bool holds_word(std::string_view text, std::string_view secret) {
  for (size_t at = 0; at + secret.size() <= text.size(); at++) {
    if (at > 0 && token_char(text[at - 1])) continue;
    const size_t end = at + secret.size();
    if (end < text.size() && token_char(text[end])) continue;
    if (share_run(std::string_view(text.data() + at, secret.size()), secret, secret.size()))
      return true;
  }
  return false;
}

// Whether one form of a text holds a credential of the client's: a run of kSecretFragment of
// its characters, or, for a credential shorter than that, the whole of it as a word (a
// credential of three letters would otherwise be found inside ordinary words).
bool form_holds_secret(const kvdbx_client *c, std::string_view form) {
  if (form.find(kTokenPrefix) != std::string_view::npos) return true;
  auto holds = [&](const char *secret) {
    if (!secret || !*secret) return false;
    std::string_view s = secret;
    return s.size() < kSecretFragment ? holds_word(form, s) : share_run(form, s, kSecretFragment);
  };
  if (holds(c->access_token) || holds(c->refresh_token) || holds(c->link_password)) return true;
  for (int32_t i = 0; i < c->former_count; i++)
    if (holds(c->former_secrets[i])) return true;
  return false;
}

}  // namespace

bool kvdbx_may_hold_secret(const kvdbx_client *c, std::string_view text) {
  char once[512];
  char twice[512];
  if (text.size() > sizeof once) text = std::string_view(text.data(), sizeof once);
  if (form_holds_secret(c, text)) return true;
  std::string_view decoded(once, percent_decoded(text, once));
  if (decoded != text && form_holds_secret(c, decoded)) return true;
  std::string_view again(twice, percent_decoded(decoded, twice));
  return again != decoded && form_holds_secret(c, again);
}

void kvdbx_forget_former_secrets(kvdbx_client *c) {
  for (int32_t i = 0; i < c->former_count; i++) {
    free_secret(c->former_secrets[i]);
    c->former_secrets[i] = nullptr;
  }
  c->former_count = 0;
}

void kvdbx_retire_secret(kvdbx_client *c, char *old) {
  if (!old || !*old) {
    std::free(old);
    return;
  }
  auto same = [old](const char *held) { return held && std::strcmp(held, old) == 0; };
  bool known = same(c->access_token) || same(c->refresh_token);
  for (int32_t i = 0; i < c->former_count && !known; i++) known = same(c->former_secrets[i]);
  if (known) {
    free_secret(old);
    return;
  }
  if (c->former_count == kMaxFormerSecrets) {
    free_secret(c->former_secrets[0]);
    std::memmove(c->former_secrets, c->former_secrets + 1,
                 sizeof c->former_secrets[0] * (kMaxFormerSecrets - 1));
    c->former_count--;
  }
  c->former_secrets[c->former_count++] = old;
}
